/*
 * Passes opened items between copies of the application and ends the program in order. A later
 * start sends its items through handOverToRunningCopy, openedItemsOf turns GFile objects back into
 * text, and open gives such items to the delegate until terminate has begun.
 */
#include "Platform/glib/GlibApplication.h"

#include <algorithm>
#include <gio/gio.h>

namespace quillet {

void GlibApplication::terminate() {
  if (terminating_) {
    return;
  }
  // Set before the delegate is told, so a terminate or open it makes from there does nothing.
  terminating_ = true;
  if (delegate_) {
    delegate_->applicationWillTerminate();
  }
  runLoop_.quit();
}

void handOverToRunningCopy(GApplication* application, const std::vector<std::string>& items) {
  if (items.empty()) {
    g_application_activate(application);
  } else {
    std::vector<GFile*> files;
    files.reserve(items.size());
    for (const std::string& item : items) {
      files.push_back(g_file_new_for_commandline_arg(item.c_str()));
    }
    g_application_open(application, files.data(), static_cast<int>(files.size()), "");
    for (GFile* file : files) {
      g_object_unref(file);
    }
  }
  // The calls above may only queue the message, and a process that exits right afterwards would
  // lose it.
  if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
}

std::vector<std::string> openedItemsOf(GFile** files, int count) {
  std::vector<std::string> items;
  items.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    char* path = g_file_get_path(files[i]);
    char* text = path != nullptr ? path : g_file_get_uri(files[i]);
    items.emplace_back(text);
    g_free(text);
  }
  return items;
}

void GlibApplication::open(const std::vector<std::string>& items) {
  if (delegate_ != nullptr && !terminating_ && !items.empty()) {
    delegate_->applicationOpenItems(items);
  }
}

}  // namespace quillet
