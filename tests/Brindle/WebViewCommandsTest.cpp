// The page commands: JavaScript and text search in a window's page, hiding
// and showing the named windows, rendering a page to a file and the media
// style it renders with.
#include <string>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/WebViewCommands.h"
#include "Library/PathUtilities.h"
#include "tests/support/WebViewHost.h"

namespace quillet {
namespace {

using test::n;
using test::t;
using test::textRecord;
using test::texts;
using ::testing::ElementsAre;

// The tests send page commands to a launched host and read what the simulated windows recorded.
// The two helpers only shorten the render command: one keeps output files inside the fixture's
// directory, the other wraps the items as the command's argument.
class WebViewCommandsTest : public test::WebViewHost {
 protected:
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  // Gives back the bare reply value. It is optional because a command may reply nothing, which a
  // test must tell apart from an empty text, the reply of a successful render.
  std::optional<ScriptValue> pdf(const List& items) { return send("PGFD", "sPDF", ScriptValue(items)).value; }
};

TEST_F(WebViewCommandsTest, JavaScriptRepliesItsResultAsText) {
  // The simulated page answers only the script "2+2" and gives empty text for others, so the test
  // can tell an empty result from a command that reached no window.
  open("w")->javaScript = [](const std::string& script) {
    return JavaScriptResult{script == "2+2" ? "4" : "", false, {}};
  };
  EXPECT_EQ(send("WebV", "JS__", ScriptValue(texts({"w", "2+2"}))).value, t("4"));
  EXPECT_EQ(send("WebV", "JS__", ScriptValue(texts({"w", "void 0"}))).value, t(""));
  // An unknown window and a list without a script both reply the missing value, not the empty text
  // of a script that ran without a result.
  EXPECT_EQ(send("WebV", "JS__", ScriptValue(texts({"nowhere", "2+2"}))).value, ScriptValue::missing());
  EXPECT_EQ(send("WebV", "JS__", ScriptValue(texts({"w"}))).value, ScriptValue::missing());
  EXPECT_THAT(calls_, ::testing::IsEmpty()) << "no handler gets the result";
}

TEST_F(WebViewCommandsTest, FindWrapsAroundTheEnd) {
  sim::SimWebViewWindow* w = open("w");
  w->pageText = "a cat and a cat";
  // In "a cat and a cat" the word starts at offsets 2 and 12. Each search goes on from the
  // previous selection, so the third one passes the end and selects offset 2 again.
  for (size_t expected : {2U, 12U, 2U}) {
    EXPECT_EQ(send("WebV", "Find", ScriptValue(texts({"w", "cat"}))).value, ScriptValue::int32(1));
    EXPECT_EQ(w->selectionStart, expected);
  }
  EXPECT_EQ(send("WebV", "Find", ScriptValue(texts({"w", "Cat"}))).value, ScriptValue::int32(0)) << "case-sensitive";
  EXPECT_EQ(send("WebV", "Find", ScriptValue(texts({"x", "cat"}))).value, ScriptValue::missing());
}

TEST_F(WebViewCommandsTest, HideAndShowTheNamedWindows) {
  sim::SimWebViewWindow* a = open("A", textRecord({{"visible", n(1)}}));
  sim::SimWebViewWindow* b = open("B");
  // The saved record maps each window name to its own record with a "visible" flag. Show follows
  // that flag, so A comes back and B, saved as 0, stays hidden.
  const Record saved = textRecord({{"A", ScriptValue(textRecord({{"visible", ScriptValue::int32(1)}}))},
                                   {"B", ScriptValue(textRecord({{"visible", ScriptValue::int32(0)}}))}});
  send("Win_", "Hide", std::nullopt);
  EXPECT_FALSE(a->visible);
  send("Win_", "Show", ScriptValue(saved));
  EXPECT_TRUE(a->visible);
  EXPECT_FALSE(b->visible);
  // Without a saved record, Show brings up both windows, even B, which had not been shown at any
  // point before.
  send("Win_", "Hide", std::nullopt);
  send("Win_", "Show", std::nullopt);
  EXPECT_TRUE(a->visible);
  EXPECT_TRUE(b->visible) << "also the windows hidden before";
}

TEST_F(WebViewCommandsTest, ARenderWithOneTextTakesTheKeyWindowAndTheDefaults) {
  open("first");
  // A bare path names no window, so the second window is made key to prove that it is chosen over
  // the one opened first.
  sim::SimWebViewWindow* key = open("key", textRecord({{"activate", n(1)}}));
  // The folder has to exist first, because a render into a missing folder replies an error. Home
  // is taken from the same function that the check below uses to find the file behind "~".
  mkdir((paths::homeDirectory() + "/Pictures").c_str(), 0700);
  EXPECT_EQ(send("PGFD", "sPDF", t("~/Pictures/page.png")).value, t(""));
  ASSERT_EQ(key->renders.size(), 1U);
  EXPECT_EQ(key->renders[0].format, RenderFormat::Png);
  EXPECT_TRUE(key->renders[0].printBackgrounds);
  EXPECT_EQ(key->renders[0].media, MediaStyle::Screen);
  EXPECT_EQ(key->renders[0].rect, test::rect(0, 0, 800, 600));
  EXPECT_EQ(test::readFile(paths::homeDirectory() + "/Pictures/page.png"), "PNG 800x600");
}

// One render command and its expected outcome. The items go in command order: file, media style,
// backgrounds word, window name, width limit or rectangle, height ratio. The first item is a bare
// file name that the test turns into a full path.
struct RenderCase {
  const char* name;
  List items;
  Size document;
  Rect rect;
  RenderFormat format;
  bool backgrounds;
};

// Googletest finds this overload through the type's namespace and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const RenderCase& c, std::ostream* out) { *out << c.name; }

// A width limit of 600 cuts 800 to 600 and keeps the height of 3000. A limit of 0 means none, so
// the ratio 1.5 gives 800 * 1.5 = 1200. A rectangle text makes the later ratio of 0.1 irrelevant.
// The backgrounds word matches without case, and other words turn backgrounds off. The extension
// "jpeg" is not recognised as "jpg" is, so it yields a PDF.
const RenderCase kRenderCases[] = {
    {"WidthLimitWithoutBackgrounds",
     List{t("out.pdf"), t(""), t("none"), t("w"), n(600)},
     {800, 3000},
     test::rect(0, 0, 600, 3000),
     RenderFormat::Pdf,
     false},
    {"HeightRatio",
     List{t("out.jpg"), t("screen"), t("PrintBackgrounds"), t("w"), n(0), n(1.5)},
     {800, 3000},
     test::rect(0, 0, 800, 1200),
     RenderFormat::Jpeg,
     true},
    {"RectangleReplacesLimits",
     List{t("out.tiff"), t("print"), t("x"), t("w"), t("{{10, 20}, {300, 400.5}}"), n(0.1)},
     {800, 3000},
     test::rect(10, 20, 300, 400.5),
     RenderFormat::Tiff,
     false},
    {"OtherExtensionsArePdf",
     List{t("out.jpeg"), t(""), t("printbackgrounds"), t("w")},
     {800, 3000},
     test::rect(0, 0, 800, 3000),
     RenderFormat::Pdf,
     true},
};

class RenderTest : public WebViewCommandsTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(RenderTest, RendersTheAskedPart) {
  const RenderCase& c = GetParam();
  sim::SimWebViewWindow* w = open("w");
  // Another window is made key, so a render that ignored the window name in the items would go to
  // the wrong page.
  open("other", textRecord({{"activate", n(1)}}));
  w->documentSize = c.document;
  List items = c.items;
  // The case table is constant, hence the copy. The dereference requires the first item of each
  // case to be text.
  items[0] = t(path(*items[0].textIf()));
  EXPECT_EQ(pdf(items), t(""));
  ASSERT_EQ(w->renders.size(), 1U);
  EXPECT_EQ(w->renders[0].rect, c.rect);
  EXPECT_EQ(w->renders[0].format, c.format);
  EXPECT_EQ(w->renders[0].printBackgrounds, c.backgrounds);
  EXPECT_EQ(delegate_->webViewCommands().printsBackgrounds(), c.backgrounds) << "shared by later renders";
  EXPECT_TRUE(paths::fileExists(*items[0].textIf()));
}

INSTANTIATE_TEST_SUITE_P(Items, RenderTest, ::testing::ValuesIn(kRenderCases),
                         [](const ::testing::TestParamInfo<RenderCase>& param) { return param.param.name; });

TEST_F(WebViewCommandsTest, RenderFailuresReplyAnError) {
  EXPECT_EQ(send("PGFD", "sPDF", t(path("none.pdf"))).value, t("Error : WebView not found"));
  sim::SimWebViewWindow* w = open("w");
  // A name that matches no window is an error even though "w" is open. The renders below that give
  // no name do reach "w".
  EXPECT_EQ(pdf(List{t(path("x.pdf")), t(""), t(""), t("missing")}), t("Error : WebView not found"));
  // Only the start of the reply is compared. A missing reply becomes empty text, which lacks the
  // prefix and fails the check instead of dereferencing an empty optional.
  EXPECT_EQ(pdf(List{t(path("no/such/folder/x.pdf"))}).value_or(t("")).textIf()->rfind("Error : ", 0), 0U);
  w->documentSize = {0, 0};
  EXPECT_EQ(pdf(List{t(path("empty.pdf"))}), t("Error : the rectangle to render is empty"));
  w->documentSize = {800, 600};
  // A rectangle text without numbers counts as an empty rectangle. It does not fall back to the
  // whole page, which has a size again by now.
  EXPECT_EQ(pdf(List{t(path("bad.pdf")), t(""), t(""), t("w"), t("{{a, b}}")}),
            t("Error : the rectangle to render is empty"));
  EXPECT_FALSE(paths::fileExists(path("empty.pdf")));
  // Five renders fail in this test, but just two of them leave this line in the log.
  EXPECT_EQ(sim_.log.linesContaining("not rendered").size(), 2U);
}

TEST_F(WebViewCommandsTest, TheMediaStyleIsKeptPerWindow) {
  sim::SimWebViewWindow* w = open("w");
  EXPECT_EQ(send("PGFD", "Medi", ScriptValue(texts({"w", "Print"}))).value, t(""));
  EXPECT_EQ(send("PGFD", "Medi", ScriptValue(texts({"x", "print"}))).value, t("Error : WebView not found"));
  // A refused style leaves the earlier one in place: the first render below still uses Print.
  EXPECT_EQ(send("PGFD", "Medi", ScriptValue(texts({"w", "tv"}))).value, t("Error : media style not known: tv"));
  // The empty second item means that no style is asked for, so the window's kept style applies.
  pdf(List{t(path("a.pdf")), t("")});
  pdf(List{t(path("b.pdf")), t("screen")});
  ASSERT_EQ(w->renders.size(), 2U);
  EXPECT_EQ(w->renders[0].media, MediaStyle::Print);
  EXPECT_EQ(w->renders[1].media, MediaStyle::Screen) << "a render's own style wins";
}

}  // namespace
}  // namespace quillet
