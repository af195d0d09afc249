/*
 * Checks how HTML turns into a flat list of styled text runs. Table entries pair a piece of HTML
 * with the runs it must give; a parameterised test parses each entry and compares whole lists, so
 * where runs split matters as much as what they say. Expected runs are written with a small
 * chaining builder that converts to TextRun, and the describe functions spell out both lists when
 * they differ. A second parameterised test resolves links against a base URL, and single tests
 * cover extreme nesting, large input, broken UTF-8, control bytes and the joined plain text.
 */
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Library/StyledText.h"

namespace quillet {
namespace {

// Builds an expected run: R("text").bold().size(16) ...
struct R {
  explicit R(std::string text) { run.text = std::move(text); }
  // Like the other setters, this returns the same object so that calls chain. A property that no
  // call names keeps the default TextRun gives it.
  R& bold() {
    run.bold = true;
    return *this;
  }
  R& italic() {
    run.italic = true;
    return *this;
  }
  R& underline() {
    run.underline = true;
    return *this;
  }
  R& strike() {
    run.strikethrough = true;
    return *this;
  }
  // Channels run from 0 to 1, not 0 to 255, and alpha defaults to opaque.
  R& color(double r, double g, double b, double a = 1) {
    run.color = TextColor{r, g, b, a};
    return *this;
  }
  R& background(double r, double g, double b, double a = 1) {
    run.backgroundColor = TextColor{r, g, b, a};
    return *this;
  }
  // Despite the parameter's name the cases count CSS pixels: font-size:20px expects 20 and 12pt
  // expects 16. Leaving the size out is not the same as 16: plain text and an h4 expect no size,
  // while font size=3 expects an explicit 16.
  R& size(double points) {
    run.fontSize = points;
    return *this;
  }
  R& family(std::string name) {
    run.fontFamily = std::move(name);
    return *this;
  }
  // Sets the target alone and leaves underline and colour untouched. Cases that override the link
  // look start from here: a red link with text-decoration:none expects link() and color(1, 0, 0),
  // without underline.
  R& link(std::string target) {
    run.link = std::move(target);
    return *this;
  }
  // The browsers' link look, which every link gets unless told otherwise.
  R& linked(std::string target) { return link(std::move(target)).underline().color(0, 0, 238 / 255.0); }
  // Copies the run out, so the temporary builder may die at the end of the expression. This is
  // what lets a braced list of R values initialise a vector of TextRun.
  operator TextRun() const { return run; }  // NOLINT: lets a case list its runs plainly
  TextRun run;
};

// For failure messages only. Four significant digits are kept, so 238 / 255.0 shows as 0.9333, and
// colours that differ further along print alike.
std::string describe(const TextColor& c) {
  char text[96];
  std::snprintf(text, sizeof text, "(%.4g %.4g %.4g %.4g)", c.red, c.green, c.blue, c.alpha);
  return text;
}

// Gives each run its own line, with brackets that make blanks at either end visible. An optional
// property is printed only when set, which separates an unset size from a size of 16.
std::string describe(const std::vector<TextRun>& runs) {
  std::ostringstream out;
  for (const TextRun& r : runs) {
    out << "\n  [";
    for (char c : r.text) {
      out << (c == '\n' ? std::string("\\n") : std::string(1, c));
    }
    out << "]";
    if (r.bold) out << " bold";
    if (r.italic) out << " italic";
    if (r.underline) out << " underline";
    if (r.strikethrough) out << " strike";
    if (r.color) out << " color" << describe(*r.color);
    if (r.backgroundColor) out << " background" << describe(*r.backgroundColor);
    if (r.fontSize) out << " size " << *r.fontSize;
    if (r.fontFamily) out << " family '" << *r.fontFamily << "'";
    if (r.link) out << " link " << *r.link;
  }
  return out.str();
}

struct Case {
  // Becomes the last part of the GoogleTest name, so it must be unique within its table and hold
  // only ASCII letters, digits and underscores.
  const char* name;
  std::string html;
  // Neighbouring text of one style must be a single entry: three bold elements holding a, b and c
  // expect one "abc". Input without visible text expects an empty list, not a run with empty text.
  std::vector<TextRun> runs;
};

// GoogleTest finds this overload through the argument's namespace; without it a failing parameter
// would be dumped as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string caseName(const testing::TestParamInfo<Case>& param) { return param.param.name; }

class StyledTextCases : public testing::TestWithParam<Case> {};

TEST_P(StyledTextCases, GivesTheExpectedRuns) {
  const Case& c = GetParam();
  // No base URL is passed, so a relative href keeps its wording apart from the blanks around it: "
  // page.html " expects the link "page.html".
  const StyledText text = styledTextFromHTML(c.html);
  // Compares text, styles and run boundaries together. When a bold "a " is followed by a plain "
  // b", the two blanks collapse into one that keeps the first one's style, so a bold "a " and a
  // plain "b" pass, while a bold "a" and a plain " b" would fail with the same text.
  EXPECT_EQ(text.runs, c.runs) << "html: " << c.html << "\nactual:" << describe(text.runs)
                               << "\nexpected:" << describe(c.runs);
}

// A double, so that 128 / k255 is about 0.502; with an integer 255 the division would give 0.
const double k255 = 255.0;

// clang-format off
const Case kElementCases[] = {
  {"PlainText", "Hello world", {R("Hello world")}},
  {"TextThatIsNotMarkup", "a < b && c > d", {R("a < b && c > d")}},
  {"Empty", "", {}},
  {"OnlyWhitespace", " \n\t ", {}},
  {"Bold", "<b>b</b> <strong>s</strong>", {R("b").bold(), R(" "), R("s").bold()}},
  {"Italic", "<i>i</i><em>e</em><cite>c</cite><var>v</var>", {R("iecv").italic()}},
  {"Underline", "<u>u</u><ins>i</ins>", {R("ui").underline()}},
  {"Strikethrough", "<s>s</s><strike>t</strike><del>d</del>", {R("std").strike()}},
  {"NestedStylesAddUp", "<b>a<i>b<u>c</u></i></b>d",
   {R("a").bold(), R("b").bold().italic(), R("c").bold().italic().underline(), R("d")}},
  {"AdjacentRunsOfOneStyleMerge", "<b>a</b><strong>b</strong><b><span>c</span></b>", {R("abc").bold()}},
  {"EmptyElementsGiveNoRuns", "<b></b>a<i></i><u> </u>", {R("a")}},
  {"MonospaceElements", "x <code>c</code> <tt>t</tt>",
   {R("x "), R("c").family("monospace"), R(" "), R("t").family("monospace")}},
  {"Entities", "&lt;tag&gt; &amp; &quot;q&quot; &eacute; &#x263A; &#233;",
   {R("<tag> & \"q\" \xC3\xA9 \xE2\x98\xBA \xC3\xA9")}},
  {"NonBreakingSpacesStay", "a&nbsp;&nbsp;b&nbsp;", {R("a\xC2\xA0\xC2\xA0" "b\xC2\xA0")}},
  {"UnknownEntityStaysText", "a &bogus; b", {R("a &bogus; b")}},
  {"ScriptStyleHeadTitleDropped",
   "<html><head><title>T</title><style>b{color:red}</style><script>var x='<b>';</script></head>"
   "<body>shown<script>alert(1)</script></body></html>", {R("shown")}},
  {"StyleSheetsAreNotApplied", "<style>p{font-weight:bold}</style><p>p</p>", {R("p")}},
  {"ImagesAndControlsGiveNoText", "a<img src=x alt=pic>b<input value=v><textarea>t</textarea>", {R("ab")}},
  {"DisplayNoneHides", "a<span style=\"display: none\">hidden<b>x</b></span>b", {R("ab")}},
  {"CommentsDropped", "a<!-- <b>not</b> -->b", {R("ab")}},
  {"UnclosedAndStrayTags", "<b>unclosed <i>tags</b> and </p></div> stray",
   {R("unclosed ").bold(), R("tags").bold().italic(), R(" and stray")}},

  // Whitespace collapses as in a browser.
  {"SpacesCollapse", "  a \n\t b  ", {R("a b")}},
  {"CollapsedSpaceKeepsItsFirstStyle", "<b>a </b> b", {R("a ").bold(), R("b")}},
  {"SpaceInsideAnElement", "a<b> </b>b", {R("a"), R(" ").bold(), R("b")}},
  {"NoSpaceAtTheStartOfABlock", "<p>a</p> <p> b </p>", {R("a\nb")}},
  {"PreKeepsWhitespace", "<pre>\n  x  y\n z</pre>after",
   {R("  x  y\n z").family("monospace"), R("\nafter")}},

  // Blocks and line breaks.
  {"BlocksBreakLines", "<div>a<div>b</div>c</div>", {R("a\nb\nc")}},
  {"ListItems", "<ul><li>one</li> <li>two</li></ul>", {R("one\ntwo")}},
  {"ImpliedParagraphs", "<p>a<p>b", {R("a\nb")}},
  {"NoBreaksAtTheEnds", "<p></p><div><p>a</p></div><p></p>", {R("a")}},
  {"EmptyBlockBetweenBreaksOnce", "a<p></p>b", {R("a\nb")}},
  {"LineBreak", "a<br>b", {R("a\nb")}},
  {"LineBreaksCount", "a<br><br>b", {R("a\n\nb")}},
  {"SpacesAroundALineBreakGo", "a <br> b", {R("a\nb")}},
  {"TrailingLineBreakShowsNothing", "a<br>", {R("a")}},
  {"LeadingLineBreakStays", "<br>a", {R("\na")}},
  {"LineBreakThenBlockBreaksOnce", "a<br><p>b</p>", {R("a\nb")}},
  {"TableCellsAndRows", "<table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>", {R("a b\nc")}},
  {"BreakTakesTheStyleAroundIt", "<b>a<br>b</b><p><i>c</i></p>", {R("a\nb").bold(), R("\n"), R("c").italic()}},

  // Headings: bold, with the browsers' default sizes.
  {"Headings", "<h1>1</h1><h2>2</h2><h3>3</h3><h4>4</h4><h5>5</h5><h6>6</h6>",
   {R("1").bold().size(32), R("\n"), R("2").bold().size(24), R("\n"), R("3").bold().size(16 * 1.17), R("\n"),
    R("4").bold(), R("\n"), R("5").bold().size(16 * 0.83), R("\n"), R("6").bold().size(16 * 0.67)}},
  {"HeadingSizeFollowsItsParent", "<span style=\"font-size:20px\"><h1>x</h1></span>", {R("x").bold().size(40)}},

  // <font>.
  {"FontSizes", "<font size=1>1</font><font size=2>2</font><font size=3>3</font><font size=4>4</font>"
                "<font size=5>5</font><font size=6>6</font><font size=7>7</font>",
   {R("1").size(10), R("2").size(13), R("3").size(16), R("4").size(18), R("5").size(24), R("6").size(32),
    R("7").size(48)}},
  {"FontSizesRelativeAndClamped", "<font size=+2>a</font><font size=-1>b</font><font size=9>c</font>"
                                  "<font size=0>d</font><font size=big>e</font>",
   {R("a").size(24), R("b").size(13), R("c").size(48), R("d").size(10), R("e")}},
  {"FontColor", "<font color=red>a</font><font color=\"#00ff00\">b</font><font color=0000ff>c</font>"
                "<font color=nonsense>d</font>",
   {R("a").color(1, 0, 0), R("b").color(0, 1, 0), R("c").color(0, 0, 1), R("d")}},
  {"FontFaceFirstFamily", "<font face=\"Helvetica Neue, Arial\">a</font>", {R("a").family("Helvetica Neue")}},

  // The style attribute.
  {"FontWeight", "<span style=\"font-weight:bold\">a</span><span style=\"font-weight: 700\">b</span>"
                 "<span style=\"font-weight:600\">c</span><span style=\"font-weight:500\">d</span>"
                 "<b style=\"font-weight:normal\">e</b><b style=\"font-weight:400\">f</b>",
   {R("abc").bold(), R("def")}},
  {"FontStyle", "<span style=\"font-style:italic\">a</span><span style=\"font-style:oblique 10deg\">b</span>"
                "<i style=\"font-style:normal\">c</i>",
   {R("ab").italic(), R("c")}},
  {"TextDecoration", "<span style=\"text-decoration:underline\">a</span>"
                     "<span style=\"text-decoration: line-through\">b</span>"
                     "<span style=\"text-decoration:underline line-through red\">c</span>"
                     "<u style=\"text-decoration:none\">d</u>",
   {R("a").underline(), R("b").strike(), R("c").underline().strike(), R("d")}},
  {"ColorForms", "<span style=\"color:#f00\">a</span><span style=\"color:#00FF00\">b</span>"
                 "<span style=\"color:rgb(0, 0, 255)\">c</span><span style=\"color:rgba(255,0,0,0.5)\">d</span>"
                 "<span style=\"color:rgb(100% 0% 0% / 25%)\">e</span><span style=\"color:Navy\">f</span>"
                 "<span style=\"color:#11223344\">g</span><span style=\"color:rgb(300,-5,0)\">h</span>",
   {R("a").color(1, 0, 0), R("b").color(0, 1, 0), R("c").color(0, 0, 1), R("d").color(1, 0, 0, 0.5),
    R("e").color(1, 0, 0, 0.25), R("f").color(0, 0, 128 / k255), R("g").color(0x11 / k255, 0x22 / k255, 0x33 / k255,
    0x44 / k255), R("h").color(1, 0, 0)}},
  {"BadColorsIgnored", "<span style=\"color:#12345\">a</span><span style=\"color:rgb(1,2)\">b</span>"
                       "<span style=\"color:blurple\">c</span><span style=\"color:ff0000\">d</span>",
   {R("abcd")}},
  {"BasicColorNames", "<span style=\"color:black\">a</span><span style=\"color:silver\">b</span>"
                      "<span style=\"color:gray\">c</span><span style=\"color:white\">d</span>"
                      "<span style=\"color:maroon\">e</span><span style=\"color:purple\">f</span>"
                      "<span style=\"color:fuchsia\">g</span><span style=\"color:green\">h</span>"
                      "<span style=\"color:lime\">i</span><span style=\"color:olive\">j</span>"
                      "<span style=\"color:yellow\">k</span><span style=\"color:teal\">l</span>"
                      "<span style=\"color:aqua\">m</span>",
   {R("a").color(0, 0, 0), R("b").color(192 / k255, 192 / k255, 192 / k255),
    R("c").color(128 / k255, 128 / k255, 128 / k255), R("d").color(1, 1, 1), R("e").color(128 / k255, 0, 0),
    R("f").color(128 / k255, 0, 128 / k255), R("g").color(1, 0, 1), R("h").color(0, 128 / k255, 0),
    R("i").color(0, 1, 0), R("j").color(128 / k255, 128 / k255, 0), R("k").color(1, 1, 0),
    R("l").color(0, 128 / k255, 128 / k255), R("m").color(0, 1, 1)}},
  {"BackgroundColor", "<span style=\"background-color:yellow\">a</span><span style=\"background:#000\">b</span>"
                      "<mark>c</mark>",
   {R("a").background(1, 1, 0), R("b").background(0, 0, 0), R("c").background(1, 1, 0)}},
  {"FontSizeUnits", "<span style=\"font-size:20px\">a<span style=\"font-size:1.5em\">b</span>"
                    "<span style=\"font-size:50%\">c</span></span><span style=\"font-size:12pt\">d</span>"
                    "<span style=\"font-size:2rem\">e</span><span style=\"font-size:x-large\">f</span>",
   {R("a").size(20), R("b").size(30), R("c").size(10), R("d").size(16), R("e").size(32), R("f").size(24)}},
  {"BadFontSizesIgnored", "<span style=\"font-size:-3px\">a</span><span style=\"font-size:12\">b</span>"
                          "<span style=\"font-size:px\">c</span><span style=\"font-size:0px\">d</span>",
   {R("abcd")}},
  {"FontFamily", "<span style=\"font-family: 'Times New Roman', serif\">a</span>"
                 "<span style=\"font-family:Helvetica   Neue ,Arial\">b</span>"
                 "<span style=\"font-family:&quot;A;B&quot;; color:red\">c</span>",
   {R("a").family("Times New Roman"), R("b").family("Helvetica Neue"), R("c").family("A;B").color(1, 0, 0)}},
  {"ImportantAndCaseAndJunk", "<span style=\"COLOR: red !important; ; junk; font-weight\">a</span>",
   {R("a").color(1, 0, 0)}},
  {"StyleOverridesTheElement", "<b style=\"color:blue\">a</b>", {R("a").bold().color(0, 0, 1)}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Elements, StyledTextCases, testing::ValuesIn(kElementCases), caseName);

// clang-format off
const Case kLinkCases[] = {
  {"LinkLooksLikeABrowsersLink", "<a href=\"http://a.example/x\">go</a>", {R("go").linked("http://a.example/x")}},
  {"LinkColorCanBeChanged", "<a href=\"http://a.example/\" style=\"color:red;text-decoration:none\">go</a>",
   {R("go").link("http://a.example/").color(1, 0, 0)}},
  {"LinkContentStylesStay", "<a href=\"http://a.example/\"><b>go</b> <font color=green>on</font></a>",
   {R("go").linked("http://a.example/").bold(), R(" ").linked("http://a.example/"),
    R("on").link("http://a.example/").underline().color(0, 128 / k255, 0)}},
  {"AnchorWithoutHrefIsPlain", "<a name=\"top\">top</a>", {R("top")}},
  {"EmptyHrefIsNoLink", "<a href=\"  \">x</a>", {R("x")}},
  {"ScriptURLIsNoLink", "<a href=\" JavaScript:alert(1)\">x</a>", {R("x")}},
  {"RelativeLinkWithoutBaseStaysAsWritten", "<a href=\" page.html \">p</a>", {R("p").linked("page.html")}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Links, StyledTextCases, testing::ValuesIn(kLinkCases), caseName);

struct LinkCase {
  // An absent base and an empty one are separate inputs, though both expect the href back as
  // written.
  std::optional<std::string> base;
  std::string href;
  std::string link;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.base.value_or("(no base)") << " + " << c.href; }

class StyledTextBaseURL : public testing::TestWithParam<LinkCase> {};

TEST_P(StyledTextBaseURL, ResolvesTheLink) {
  const LinkCase& c = GetParam();
  // The href goes into a double-quoted attribute unescaped, so a case has to write a quote as an
  // entity; a bare one would end the attribute early.
  const StyledText text = styledTextFromHTML("<a href=\"" + c.href + "\">x</a>", c.base);
  // ASSERT rather than EXPECT, because the next check indexes the first run.
  ASSERT_EQ(text.runs.size(), 1u) << describe(text.runs);
  // The link is optional, and an empty optional never equals a string, so a dropped link fails
  // here too.
  EXPECT_EQ(text.runs[0].link, c.link) << "base " << c.base.value_or("(none)") << ", href " << c.href;
}

INSTANTIATE_TEST_SUITE_P(
    Resolution, StyledTextBaseURL,
    testing::Values(LinkCase{"http://example.com/dir/index.html", "page.html", "http://example.com/dir/page.html"},
                    LinkCase{"http://example.com/dir/sub/", "../up.html", "http://example.com/dir/up.html"},
                    LinkCase{"http://example.com/dir/index.html", "/root?q=1", "http://example.com/root?q=1"},
                    LinkCase{"http://example.com/dir/index.html?old", "?new", "http://example.com/dir/index.html?new"},
                    LinkCase{"http://example.com/dir/index.html", "#frag", "http://example.com/dir/index.html#frag"},
                    LinkCase{"http://example.com/dir/", "//other.example/x", "http://other.example/x"},
                    LinkCase{"http://example.com/dir/", "https://other.example/a b", "https://other.example/a%20b"},
                    LinkCase{"http://example.com/dir/", "a%20b%2Fc.html", "http://example.com/dir/a%20b%2Fc.html"},
                    LinkCase{"file:///Users/me/Menu/", "icons/x.png", "file:///Users/me/Menu/icons/x.png"},
                    LinkCase{"http://example.com/", "mailto:me@example.com", "mailto:me@example.com"},
                    // A base that is not absolute cannot resolve anything.
                    LinkCase{"dir/index.html", "page.html", "page.html"}, LinkCase{"", "page.html", "page.html"},
                    LinkCase{std::nullopt, "../page.html", "../page.html"}));

// Checks only what holds wherever the parser stops: text ahead of the nesting survives with its
// style, and no tag leaks into the text. Whether "deep" or "after" comes through is left open.
TEST(StyledTextInput, DeepNestingKeepsTheTextBeforeTheParserLimit) {
  // Far beyond any title: the parser gives up at its nesting limit, keeping
  // the text it had, and never recurses on the stack.
  std::string html = "<b>before</b> ";
  // Two elements a turn, so 400,000 start tags come before "deep".
  for (int i = 0; i < 200000; ++i) {
    html += "<span><i>";
  }
  html += "deep";
  for (int i = 0; i < 200000; ++i) {
    html += "</i></b></span>";  // stray end tags too
  }
  html += "after";
  const StyledText text = styledTextFromHTML(html);
  // ASSERT, because front() on an empty run list is undefined.
  ASSERT_FALSE(text.empty());
  // The blank after the bold element lies outside it, so the first run ends at "before".
  EXPECT_EQ(text.runs.front(), TextRun(R("before").bold()));
  EXPECT_EQ(text.plainText().find("<"), std::string::npos);
}

// A style not undone at its end tag would show on "after", which must come out plain. Nothing
// precedes "deep", so the 60 opening blocks add no line break, and the 60 closing ones add a
// single break between them.
TEST(StyledTextInput, NestingWithinTheLimitBalancesEveryStyle) {
  std::string html;
  for (int i = 0; i < 60; ++i) {
    html += "<div><i><span style=\"color:red\">";
  }
  html += "deep";
  for (int i = 0; i < 60; ++i) {
    html += "</span></i></div>";
  }
  html += "after";
  const StyledText text = styledTextFromHTML(html);
  // The first line break is inside the next level out, which is still red and italic.
  EXPECT_EQ(text.runs, (std::vector<TextRun>{R("deep\n").italic().color(1, 0, 0), R("after")})) << describe(text.runs);
}

TEST(StyledTextInput, HugeInputGivesAllItsText) {
  std::string html;
  std::string expected;
  const std::string word = "w\xC3\xB6rd ";
  // Each turn adds 26 bytes, so the loop ends after 161,320 turns. Bold and italic alternate,
  // which keeps neighbours from merging and gives two runs a turn.
  while (html.size() < 4 * 1024 * 1024) {
    html += "<b>" + word + "</b><i>" + word + "</i>";
    expected += word + word;
  }
  expected.pop_back();  // the trailing space collapses away
  const StyledText text = styledTextFromHTML(html);
  EXPECT_EQ(text.plainText(), expected);
  EXPECT_TRUE(text.runs.front().bold);
  EXPECT_TRUE(text.runs.back().italic);
}

// Bad bytes are replaced one by one: the lone C3 gives one U+FFFD, the encoded surrogate ED A0 80
// gives three, and the euro sign after it survives. The literal is split after \xFF because the b
// that follows is a hex digit and would be read as part of the escape.
TEST(StyledTextInput, InvalidUTF8BecomesReplacementCharacters) {
  // A bad byte must not turn the rest of the text into Latin-1.
  const StyledText text = styledTextFromHTML(
      "<b>a\xFF"
      "b</b> \xC3 caf\xC3\xA9 \xED\xA0\x80 \xE2\x82\xAC");
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(text.runs, (std::vector<TextRun>{R("a" + fffd + "b").bold(),
                                             R(" " + fffd + " caf\xC3\xA9 " + fffd + fffd + fffd + " \xE2\x82\xAC")}))
      << describe(text.runs);
}

TEST(StyledTextInput, NulBytesAndCarriageReturns) {
  // The length is passed because a C string would end at the NUL, leaving only "a". It has to
  // match the literal's 20 bytes whenever that is edited.
  const StyledText text = styledTextFromHTML(std::string("a\0b<pre>x\r\ny\rz</pre>", 20));
  // The NUL vanishes, and CR LF and a lone CR each become one line break. The break ahead of the
  // pre block lies outside it, so it joins the "ab" run and is not monospace.
  EXPECT_EQ(text.runs, (std::vector<TextRun>{R("ab\n"), R("x\ny\nz").family("monospace")})) << describe(text.runs);
}

// Read as Latin-1, the bytes C3 A9 would become two characters. The input counts as UTF-8 whatever
// its meta tag says, so they stay one é.
TEST(StyledTextInput, DeclaredCharsetIsIgnored) {
  const StyledText text = styledTextFromHTML("<meta charset=\"iso-8859-1\"><p>caf\xC3\xA9</p>");
  EXPECT_EQ(text.plainText(), "caf\xC3\xA9");
}

// Runs are joined with nothing in between; line breaks come from the run text itself. In the last
// check parsing supplies the break between the two paragraphs.
TEST(StyledTextPlainText, JoinsTheRuns) {
  StyledText text;
  EXPECT_EQ(text.plainText(), "");
  text.runs = {R("a"), R(" b\n").bold(), R("c")};
  EXPECT_EQ(text.plainText(), "a b\nc");
  EXPECT_EQ(styledTextFromHTML("<p>One <b>two</b></p><p><a href=\"x\">three</a></p>").plainText(), "One two\nthree");
}

}  // namespace
}  // namespace quillet
