/*
 * Sets up a bundle on the simulated backend and wakes a host delegate over it.
 */
#include "tests/support/FakeHost.h"

namespace quillet::test {

FakeHostTest::FakeHostTest(const std::string& bundleName, const std::optional<std::string>& mainScript)
    : bundle_(makeBundle(dir_.path(), bundleName)), sim_(bundle_) {
  if (mainScript) {
    writeFile(scriptPath(bundle_), *mainScript);
  }
  launch();
}

void FakeHostTest::launch() {
  // Destroys the old delegate before the new one is constructed, so two never share the backend,
  // engine and events.
  delegate_.reset();
  delegate_ = std::make_unique<BrindleAppDelegate>(sim_.view(), engine_, events_);
  delegate_->awakeFromNib();
}

}  // namespace quillet::test
