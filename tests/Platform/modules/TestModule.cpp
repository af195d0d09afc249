// A tiny module for the loader's tests: one entry that answers a number.
extern "C" __attribute__((visibility("default"))) int quillet_test_module_answer() { return 42; }
