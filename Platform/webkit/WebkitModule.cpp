// The entry of the WebKit module.
#include <gtk/gtk.h>
#include <memory>
#include <string>

#include "Platform/webkit/GtkWebViews.h"
#include "Platform/webkit/WebPages.h"
#include "Platform/webkit/WebkitPart.h"

namespace {

class ModulePart final : public quillet::webkit::WebkitPart {
 public:
  ModulePart(std::unique_ptr<quillet::webkit::WebPages> pages, quillet::SystemLog& log)
      : pages_(std::move(pages)), webViews_(*pages_, log) {}
  quillet::webkit::WebPages& pages() override { return *pages_; }
  quillet::WebViews& webViews() override { return webViews_; }
  std::string bridgeAddress() const override { return pages_->bridge().address(); }
  std::string extensionFolder() const override { return pages_->extensionFolder(); }
  bool isPageBlocked(uint64_t page) const override { return pages_->bridge().isBlocked(page); }

 private:
  // Declared before `webViews_` because members are built in this order and the constructor makes
  // the views from `*pages_`. Destruction runs in reverse, so the views go while the pages still
  // exist.
  std::unique_ptr<quillet::webkit::WebPages> pages_;
  quillet::webkit::GtkWebViews webViews_;
};

}  // namespace

extern "C" QUILLET_WEBKIT_EXPORT quillet::webkit::WebkitPart* quillet_new_webkit_part(quillet::SystemLog* log,
                                                                                      std::string* why) {
  // A default display means GTK is already running in this process, so its setup is skipped.
  if (gdk_display_get_default() == nullptr) {
    // As the GTK module starts it: X11 only, the process's locale unchanged.
    gdk_set_allowed_backends("x11");
    // Like the backend choice, this takes effect only ahead of gtk_init_check.
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) {
      // Null when the variable is unset, and a null pointer must not be appended to a std::string.
      const char* display = g_getenv("DISPLAY");
      *why = std::string("GTK cannot open the display ") + (display != nullptr ? display : "");
      return nullptr;
    }
  }
  auto pages = quillet::webkit::WebPages::start(*log, quillet::webkit::WebPagesOptions{}, *why);
  if (!pages) {
    return nullptr;
  }
  // Ownership passes to the caller as a raw pointer.
  return std::make_unique<ModulePart>(std::move(pages), *log).release();
}
