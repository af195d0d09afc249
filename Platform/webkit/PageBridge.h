// The host's end of the page bridge: a private D-Bus server (a socket in a
// folder only this user can enter, peers authenticated as this user and by
// the token handed to the web-process extension) that serves the
// extension's calls on the host's main loop.
//
// A page that calls Quillet.runHandler waits, blocked, until its call is
// answered, and with it its whole web process (the extension calls from the
// process's main thread); the bridge knows which pages and which processes
// wait, so that no JavaScript is evaluated in such a page before then (its
// web process would not answer before the call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Library/ScriptValue.h"
#include "Platform/SystemLog.h"

typedef struct _GDBusServer GDBusServer;          // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GDBusConnection GDBusConnection;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
// NOLINTNEXTLINE(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GDBusAuthObserver GDBusAuthObserver;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GVariant GVariant;                    // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::webkit {

class PageBridge;

/// One page call waiting for its answer. Answer it once, now or later from
/// the main loop; one dropped unanswered is refused. Its page stays blocked
/// until then.
class PendingPageCall {
 public:
  ~PendingPageCall();
  PendingPageCall(const PendingPageCall&) = delete;
  PendingPageCall& operator=(const PendingPageCall&) = delete;

  /// The page receives `value` (see PageValues.h for how it converts; a
  /// value nested too deep is refused instead).
  void answer(const ScriptValue& value);
  /// The page's call throws an error with `message`.
  void refuse(const std::string& message);
  /// The answer to a navigation question: whether the page may go on.
  void allow(bool yes);
  bool answered() const { return invocation_ == nullptr; }

 private:
  friend class PageBridge;
  PendingPageCall(std::weak_ptr<PageBridge*> bridge, GDBusMethodInvocation* invocation, uint64_t page, uint64_t process)
      : bridge_(std::move(bridge)), invocation_(invocation), page_(page), process_(process) {}
  void finish();

  std::weak_ptr<PageBridge*> bridge_;
  GDBusMethodInvocation* invocation_;
  uint64_t page_;
  uint64_t process_;
};

struct PageCall {
  /// The WebKit page id (webkit_web_view_get_page_id of its view).
  uint64_t page = 0;
  std::string handler;
  /// The page's value; none when runHandler was given only a name.
  std::optional<ScriptValue> value;
};

class PageBridge {
 public:
  /// Calls from main frames; calls from other frames are refused by the
  /// bridge with a log line and never come here.
  using CallHandler = std::function<void(const PageCall& call, std::shared_ptr<PendingPageCall> reply)>;
  /// Sub-resource requests the extension cancelled (host schemes, and
  /// "file:" for the pages set with setFileUrlsToHost).
  using UrlHandler = std::function<void(uint64_t page, const std::string& url)>;
  /// The main frame of `page` is about to load `url`: answer with
  /// PendingPageCall::allow, now or later (the page waits; a question
  /// dropped unanswered refuses the navigation).
  using NavigationHandler =
      std::function<void(uint64_t page, const std::string& url, std::shared_ptr<PendingPageCall> reply)>;
  /// Whether a page id is one the host serves; calls of other pages are
  /// refused with a log line before they reach the handlers.
  using PageFilter = std::function<bool(uint64_t page)>;

  /// Starts serving on the default main context. Null, with `why` set, when
  /// no server can be made. `callTimeoutMs` is how long the extension waits
  /// for one call before the page's call fails.
  static std::unique_ptr<PageBridge> start(SystemLog& log, std::string& why, int callTimeoutMs = 30000);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  void onCall(CallHandler handler) { callHandler_ = std::move(handler); }
  void onUrl(UrlHandler handler) { urlHandler_ = std::move(handler); }
  void onNavigate(NavigationHandler handler) { navigationHandler_ = std::move(handler); }
  /// Without a filter every page id is served.
  void servePagesWhere(PageFilter filter) { pageFilter_ = std::move(filter); }
  /// Runs when a blocked page's last call has been answered.
  void onUnblocked(std::function<void(uint64_t page)> unblocked) { unblocked_ = std::move(unblocked); }

  const std::string& address() const { return address_; }
  const std::string& token() const { return token_; }
  /// The extension's initialization data (a new floating variant):
  /// address, token, call time-out.
  GVariant* initializationData() const;

  /// Whether `page` waits in a call now.
  bool isBlocked(uint64_t page) const { return blocked_.count(page) != 0; }
  /// Whether the web process that serves `page` (the one that last
  /// announced it or spoke for it) waits in a call of one of its pages now,
  /// `page` itself among them; false for a page no process announced.
  bool isProcessBlocked(uint64_t page) const;
  /// Whether `a` and `b` last spoke over the same web process's connection.
  bool shareProcess(uint64_t a, uint64_t b) const;
  /// The page has gone: what the bridge knows of its process goes too.
  void forgetPage(uint64_t page) { pageProcess_.erase(page); }
  /// Whether the "file:" requests of `page` go to the host (cancelled and
  /// reported) instead of loading; every connected web process is told.
  void setFileUrlsToHost(uint64_t page, bool toHost);
  /// Connections that passed the token check.
  size_t authenticatedPeers() const;

 private:
  struct Peer {
    GDBusConnection* connection = nullptr;
    unsigned registration = 0;
    unsigned long closedHandler = 0;
    bool authenticated = false;
    /// Names the connection (so its web process) in pageProcess_.
    uint64_t id = 0;
  };

  PageBridge(SystemLog& log, int callTimeoutMs) : log_(log), callTimeoutMs_(callTimeoutMs) {}
  bool listen(std::string& why);
  void addPeer(GDBusConnection* connection);
  void dropPeer(GDBusConnection* connection, const std::string& why);
  void forgetPeer(GDBusConnection* connection);
  void serve(GDBusConnection* connection, const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
  void runHandler(const Peer& peer, GVariant* parameters, GDBusMethodInvocation* invocation);
  void navigate(const Peer& peer, GVariant* parameters, GDBusMethodInvocation* invocation);
  /// A blocking call of `page` over `peer` starts.
  std::shared_ptr<PendingPageCall> block(const Peer& peer, uint64_t page, GDBusMethodInvocation* invocation);
  /// Whether `page` passes the filter; one log line naming `what` when not.
  bool served(uint64_t page, const std::string& what);
  void callFinished(uint64_t page, uint64_t process);

  static int onNewConnection(GDBusServer* server, GDBusConnection* connection, void* self);
  static void onMethodCall(GDBusConnection* connection, const char* sender, const char* path, const char* interface,
                           const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, void* self);
  static void onClosed(GDBusConnection* connection, int remotePeerVanished, void* error, void* self);

  friend class PendingPageCall;

  SystemLog& log_;
  int callTimeoutMs_;
  std::string folder_;
  std::string address_;
  std::string token_;
  GDBusServer* server_ = nullptr;
  GDBusAuthObserver* observer_ = nullptr;
  std::map<GDBusConnection*, Peer> peers_;
  std::map<uint64_t, int> blocked_;
  /// Calls waiting, by connection id.
  std::map<uint64_t, int> blockedProcesses_;
  /// The connection id each page last spoke over.
  std::map<uint64_t, uint64_t> pageProcess_;
  uint64_t lastPeerId_ = 0;
  std::set<uint64_t> fileUrlPages_;
  CallHandler callHandler_;
  UrlHandler urlHandler_;
  NavigationHandler navigationHandler_;
  PageFilter pageFilter_;
  std::function<void(uint64_t)> unblocked_;
  // Pending calls reach the bridge through this; it is emptied when the
  // bridge goes away.
  std::shared_ptr<PageBridge*> self_ = std::make_shared<PageBridge*>(this);
};

}  // namespace quillet::webkit
