// A StatusNotifierWatcher of the tests' own on the private session bus, and a client that plays the panel:
// it sees items register, reads their properties, calls their methods, walks their dbusmenu layout and sends
// menu events. Everything is asynchronous and waits by running GLib's default main context, so the items
// under test may live in the same process (their calls are served by that same context).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GVariant GVariant;                // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GDBusMethodInvocation
    GDBusMethodInvocation;      // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GError GError;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::test {

/// One node of a dbusmenu layout, with the protocol's defaults for properties left out.
struct MenuNode {
  int id = 0;
  std::string label;
  std::string type;        ///< "" (standard) or "separator"
  std::string toggleType;  ///< "" or "checkmark"
  std::optional<int> toggleState;
  std::string childrenDisplay;  ///< "" or "submenu"
  bool enabled = true;
  bool visible = true;
  bool hasIcon = false;
  std::vector<MenuNode> children;
};

class TestWatcher {
 public:
  /// A registered item: the bus name to call and the object path there.
  struct Item {
    std::string service;
    std::string path;
  };

  /// Connects to the session bus of DBUS_SESSION_BUS_ADDRESS and exports the watcher object; the watcher name
  /// is owned only by start().
  TestWatcher();
  ~TestWatcher();
  TestWatcher(const TestWatcher&) = delete;
  TestWatcher& operator=(const TestWatcher&) = delete;

  /// Whether the connection is up.
  bool connected() const { return connection_ != nullptr; }
  /// Owns org.kde.StatusNotifierWatcher; true once the name is ours.
  bool start();
  /// Releases the name and forgets the registered items (a watcher that exits); start() again restarts it.
  void stop();

  /// Items registered since the last start().
  const std::vector<Item>& items() const { return items_; }
  /// Registrations received in all, over restarts.
  size_t registrationCount() const { return registrationCount_; }
  /// Waits until registrationCount() reaches `count`.
  bool waitForRegistrations(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  /// The item's property (org.kde.StatusNotifierItem), to be freed with g_variant_unref; none on an error.
  GVariant* property(const Item& item, const std::string& name);
  /// The names GetAll answers for org.kde.StatusNotifierItem; none on an error.
  std::optional<std::vector<std::string>> propertyNames(const Item& item);
  /// Calls a method of org.kde.StatusNotifierItem with `arguments` (floating, consumed; none for no
  /// arguments); true when it returned without an error.
  bool call(const Item& item, const std::string& method, GVariant* arguments);
  /// com.canonical.dbusmenu.GetLayout(0, -1, []) at `menuPath` of the item's service, as a tree.
  std::optional<MenuNode> layout(const Item& item, const std::string& menuPath);
  /// com.canonical.dbusmenu.Event(id, event, <0>, 0): event is "clicked", "opened" or "closed".
  bool sendEvent(const Item& item, const std::string& menuPath, int id, const std::string& event);
  /// Whether some connection owns `name` on the bus.
  bool nameHasOwner(const std::string& name);

  /// Signals of org.kde.StatusNotifierItem (NewTitle, NewIcon, ...) and com.canonical.dbusmenu
  /// (LayoutUpdated) received so far, by member name.
  int signalCount(const std::string& member) const;
  /// The arguments of each such signal received so far, as GVariant text ("(uint32 4, 0)").
  std::vector<std::string> signalArguments(const std::string& member) const;
  /// Waits until signalCount(member) exceeds `before`.
  bool waitForSignal(const std::string& member, int before,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

  /// The last error message of a failed call.
  const std::string& lastError() const { return lastError_; }

 private:
  GVariant* callAndWait(const std::string& service, const std::string& path, const char* interface, const char* method,
                        GVariant* arguments, const char* replyType);
  static void onMethodCall(GDBusConnection* connection, const char* sender, const char* path, const char* interface,
                           const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, void* self);
  static GVariant* onGetProperty(GDBusConnection* connection, const char* sender, const char* path,
                                 const char* interface, const char* name, GError** error, void* self);

  GDBusConnection* connection_ = nullptr;
  unsigned registrationId_ = 0;
  unsigned ownerId_ = 0;
  bool owned_ = false;
  std::vector<unsigned> subscriptions_;
  std::vector<Item> items_;
  size_t registrationCount_ = 0;
  std::vector<std::pair<std::string, std::string>> signals_;  // member, arguments
  std::string lastError_;
};

}  // namespace quillet::test
