/*
 * Loads real shared libraries through loadModule and checks both outcomes: a usable module whose
 * entries can be called, or null with a single log line. The fixture catches the module log in
 * lines_, so a test can tell a quiet success from a reported failure. Answers are remembered
 * between calls, which is why the tests load the same name twice.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Modules.h"

namespace quillet {
namespace {

class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setModuleLog([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // The log callback holds the fixture's `this`, so it is taken out before the fixture goes.
  void TearDown() override { setModuleLog({}); }

  std::vector<std::string> lines_;
};

using Answer = int (*)();

TEST_F(ModulesTest, LoadsAProjectModuleBesideTheExecutableOnceAndResolvesItsEntries) {
  const Module* module = loadModule("quillet_test_module", {"quillet_test_module_answer"});
  ASSERT_NE(module, nullptr);
  auto answer = reinterpret_cast<Answer>(module->symbol("quillet_test_module_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(module->symbol("quillet_no_such_entry"), nullptr);
  EXPECT_NE(module->origin().find("/lib/quillet/quillet_test_module.so"), std::string::npos) << module->origin();
  // The same pointer comes back although this call names no entries.
  EXPECT_EQ(loadModule("quillet_test_module"), module);  // loaded once
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ModulesTest, LoadsASystemLibraryBySoname) {
  const Module* module = loadModule("libm.so.6", {"cos"});
  ASSERT_NE(module, nullptr);
  using Cosine = double (*)(double);
  EXPECT_EQ(reinterpret_cast<Cosine>(module->symbol("cos"))(0.0), 1.0);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ModulesTest, AnAbsentLibraryIsOneLogLineAndNullEveryTime) {
  struct Case {
    const char* name;
    std::vector<const char*> entries;
    const char* inTheLine;
  };
  const Case cases[] = {
      {"quillet_absent_module", {}, "quillet_absent_module.so is in none of"},
      {"libquillet-absent.so.9", {}, "libquillet-absent.so.9"},
      // Present, but without the entry the caller needs.
      {"libz.so.1", {"quillet_no_such_entry"}, "has no entry quillet_no_such_entry"},
  };
  for (const Case& c : cases) {
    // Each case starts with an empty log, so the one line found after two loads belongs to it.
    lines_.clear();
    const auto load = [&] { return c.entries.empty() ? loadModule(c.name) : loadModule(c.name, {c.entries.front()}); };
    EXPECT_EQ(load(), nullptr) << c.name;
    EXPECT_EQ(load(), nullptr) << c.name;
    ASSERT_EQ(lines_.size(), 1U) << c.name;
    EXPECT_NE(lines_[0].find(std::string("The library ") + c.name + " is absent"), std::string::npos) << lines_[0];
    EXPECT_NE(lines_[0].find(c.inTheLine), std::string::npos) << lines_[0];
  }
}

TEST_F(ModulesTest, ModulesAreLookedForBesideTheExecutable) {
  const std::vector<std::string> folders = moduleFolders();
  ASSERT_GE(folders.size(), 2U);
  EXPECT_NE(folders[1].find("/lib/quillet"), std::string::npos);
  // The parent of folders[0] must be a prefix of folders[1]: with /a/bin and /a/lib/quillet the
  // prefix is /a.
  EXPECT_EQ(folders[1].rfind(folders[0].substr(0, folders[0].rfind('/')), 0), 0U) << folders[1];
}

}  // namespace
}  // namespace quillet
