#include "Platform/glib/GlibApplication.h"

namespace quillet {

void GlibApplication::terminate() {
  if (terminating_) {
    return;
  }
  terminating_ = true;
  if (delegate_) {
    delegate_->applicationWillTerminate();
  }
  runLoop_.quit();
}

}  // namespace quillet
