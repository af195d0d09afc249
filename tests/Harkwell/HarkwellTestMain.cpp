// harkwell_tests' entry: settles the environment before GTK or GDBus start any thread.
#include <cstdlib>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The same list as lsan.supp, which the tests give to the harkwell processes they start.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

int main(int argc, char** argv) {
  // The window tests run GTK in this process: keep its accessibility bridge off whatever bus is around,
  // and keep settings in memory rather than in the user's dconf.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
