// The desktop entry written from a bundle's Info.plist: its text for a table
// of Info.plists, and the quoting of its Exec lines.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <string>

#include <gtest/gtest.h>

#include "Library/PropertyList.h"
#include "Platform/glib/GioDesktopIntegration.h"

namespace quillet {
namespace {

// Checks how an Info.plist becomes a desktop entry and whether desktop integration is switched on.
// A table row gives only the keys; this helper wraps them in a plist document, parses it with the
// library's own reader and hands the record to the function under test. The entry is compared as
// one whole text, so the order of its keys counts too, and the Exec line is also read back through
// GLib to prove that the quoting can be undone. A body that does not parse fails the test and
// gives an empty record, so the caller can go on.
Record infoFrom(const std::string& body) {
  const std::optional<ScriptValue> info = propertyListFromData(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>");
  EXPECT_TRUE(info && info->recordIf()) << body;
  return info && info->recordIf() ? *info->recordIf() : Record();
}

struct EntryCase {
  // This becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits, as GoogleTest requires.
  const char* name;
  const char* info;        // the Info.plist's keys
  const char* bundlePath;  // the bundle's path
  const char* entry;       // the whole entry
};

class DesktopEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(DesktopEntryTest, IsWrittenFromTheInfoPlist) {
  const EntryCase& c = GetParam();
  const DesktopEntryFields fields =
      desktopEntryFields(infoFrom(c.info), c.bundlePath, "/opt/q/bin/quillet", "org.example.Bars");
  EXPECT_EQ(desktopEntryText(fields), c.entry);
}

// Without a CFBundleName the name comes from the bundle's file name without .app. Schemes are
// written in lower case, text/plain stands once although the extension TXT and the content type
// both lead to it, and nosuchext42 and public.data leave no trace. The second service has no menu
// item and so gets no action. In the last row a percent sign is doubled in Exec but not in Name.
INSTANTIATE_TEST_SUITE_P(
    Entries, DesktopEntryTest,
    ::testing::Values(
        EntryCase{"Plain", "", "/home/u/Bars.app",
                  "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Bars\nNoDisplay=true\n"
                  "Exec=/opt/q/bin/quillet /home/u/Bars.app %U\n"},
        EntryCase{"SchemesDocumentsAndServices",
                  "<key>CFBundleName</key><string>Bar Tools</string>"
                  "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key>"
                  "<array><string>BarsTest</string><string>bars2</string></array></dict></array>"
                  "<key>CFBundleDocumentTypes</key><array><dict>"
                  "<key>CFBundleTypeExtensions</key><array><string>TXT</string><string>nosuchext42</string></array>"
                  "<key>CFBundleTypeMIMETypes</key><array><string>text/x-bars</string></array>"
                  "<key>LSItemContentTypes</key><array><string>public.data</string><string>text/plain</string>"
                  "</array></dict></array>"
                  "<key>NSServices</key><array><dict><key>NSMenuItem</key><dict><key>default</key>"
                  "<string>Upper Case</string></dict><key>NSMessage</key><string>doService</string></dict>"
                  "<dict><key>NSMessage</key><string>doService</string></dict></array>",
                  "/home/u/Bars.app",
                  "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Bar Tools\nNoDisplay=true\n"
                  "Exec=/opt/q/bin/quillet /home/u/Bars.app %U\n"
                  "MimeType=x-scheme-handler/barstest;x-scheme-handler/bars2;text/x-bars;text/plain;\n"
                  "Actions=service1;\n\n"
                  "[Desktop Action service1]\nName=Upper Case\n"
                  "Exec=/opt/q/bin/quillet-service --service \"Upper Case\" org.example.Bars --selection\n"},
        EntryCase{"PathWithSpacesPercentAndQuotes", "", "/home/u/My 100% \"Bars\".app",
                  "[Desktop Entry]\nType=Application\nVersion=1.0\nName=My 100% \"Bars\"\nNoDisplay=true\n"
                  "Exec=/opt/q/bin/quillet \"/home/u/My 100%% \\\\\"Bars\\\\\".app\" %U\n"}),
    [](const ::testing::TestParamInfo<EntryCase>& row) { return std::string(row.param.name); });

// The paths hold the characters that are special inside double quotes: the quote itself, the
// dollar sign, the backquote and the backslash. Three layers lie over them in the entry, namely
// the key file's escapes, the doubled percent signs and the shell quoting, and the test removes
// them in that order.
TEST(DesktopEntryTest, GLibStartsTheBundlePathAsItStands) {
  // GLib's own reading of the Exec line gives back the arguments unchanged.
  for (const std::string path : {"/home/u/Bars.app", "/home/u/My 100% \"Bars\".app", "/a/$HOME`x`\\b c.app"}) {
    DesktopEntryFields fields;
    fields.name = "Bars";
    fields.bundlePath = path;
    // GLib takes only entries whose program exists.
    fields.executable = "/bin/true";
    GKeyFile* file = g_key_file_new();
    const std::string text = desktopEntryText(fields);
    ASSERT_TRUE(g_key_file_load_from_data(file, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr)) << text;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(file);
    ASSERT_NE(info, nullptr) << text;
    // The commandline with %U dropped and %% made %, as GLib runs it.
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    // g_key_file_get_string has already undone the key file's escapes: two backslashes before a
    // quote in the entry's text are one backslash here.
    std::string line(exec);
    g_free(exec);
    // Cuts off the three characters of " %U" at the end, the place where the files or URLs to open
    // would go.
    line = line.substr(0, line.size() - 3);
    std::string unescaped;
    for (size_t i = 0; i < line.size(); ++i) {
      unescaped += line[i];
      // Keeps the first percent sign of a pair and skips the second, so 100%% becomes 100%. A
      // single percent sign would pass through unchanged.
      if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') {
        ++i;
      }
    }
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(unescaped.c_str(), &argc, &argv, nullptr)) << unescaped;
    // Two arguments, the program and the path: a space that was not quoted would split the path
    // and raise the count.
    ASSERT_EQ(argc, 2) << unescaped;
    EXPECT_EQ(std::string(argv[1]), path);
    g_strfreev(argv);
    g_object_unref(info);
    g_key_file_free(file);
  }
}

struct SwitchCase {
  const char* name;
  const char* info;
  bool enabled;
};

class DesktopIntegrationSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(DesktopIntegrationSwitchTest, TheInfoPlistKeyTurnsItOff) {
  EXPECT_EQ(desktopIntegrationEnabled(infoFrom(GetParam().info)), GetParam().enabled);
}

// A missing key leaves the integration on, so a bundle has to turn it off explicitly. Besides a
// real false, the text NO and the integer 0 count as off, since property lists are often written
// with those.
INSTANTIATE_TEST_SUITE_P(
    Keys, DesktopIntegrationSwitchTest,
    ::testing::Values(SwitchCase{"Absent", "", true},
                      SwitchCase{"False", "<key>QuilletDesktopIntegration</key><false/>", false},
                      SwitchCase{"True", "<key>QuilletDesktopIntegration</key><true/>", true},
                      SwitchCase{"TextNo", "<key>QuilletDesktopIntegration</key><string>NO</string>", false},
                      SwitchCase{"Zero", "<key>QuilletDesktopIntegration</key><integer>0</integer>", false}),
    [](const ::testing::TestParamInfo<SwitchCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace quillet
