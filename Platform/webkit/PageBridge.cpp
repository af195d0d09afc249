/*
 * Serves web processes over a private D-Bus socket and passes their pages' calls to handlers in
 * the host. A connection goes from listen to addPeer, must present the token in its first call,
 * and from then on serve sorts its calls by method. Calls that make a page wait get a
 * PendingPageCall from block, and its one answer comes back through finish to callFinished, which
 * lowers the wait counts. Pages are tied to peers by the peer's id, so the counts per page and per
 * process can be kept apart and a lost connection clears its own entries.
 */
#include "Platform/webkit/PageBridge.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gio/gio.h>
#include <optional>
#include <sys/random.h>
#include <utility>

#include <glib/gstdio.h>

#include "Platform/webkit/BridgeProtocol.h"
#include "Platform/webkit/PageValues.h"

namespace quillet::webkit {

namespace {

constexpr const char* kRefusedError = "org.quillet.PageBridge.Refused";

// A token of 24 random bytes in hex; none when the system gives no
// randomness (the bridge then does not start).
std::optional<std::string> newToken() {
  // getrandom may return fewer bytes than asked for, so the loop goes on from what is filled:
  // after 10 bytes the next call asks for the other 14. An interrupted call is repeated and does
  // not count as a failure.
  unsigned char bytes[24] = {};
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return std::nullopt;
    }
    filled += static_cast<size_t>(got);
  }
  std::string token;
  // Two digits and the terminating null. The format pads with a zero, so byte 10 gives "0a" and
  // the token always has 48 characters.
  char hex[3];
  for (unsigned char byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    token += hex;
  }
  return token;
}

// Compares in a time that does not depend on where the texts differ.
bool sameToken(const std::string& a, const char* b) {
  const std::string other(b);
  if (a.size() != other.size()) {
    return false;
  }
  // Gathers the differing bits of every pair of bytes and is looked at only after the loop.
  // Leaving the loop at the first mismatch would make the time depend on its position.
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ other[i]);
  }
  return difference == 0;
}

GDBusNodeInfo* bridgeNode() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kBridgeIntrospection, nullptr);  // kept for the process
  return node;
}

// EXTERNAL is the D-Bus mechanism that rests on the peer's operating-system credentials, which
// authorizePeer then compares. Every other mechanism is turned down.
gboolean allowMechanism(GDBusAuthObserver* /*observer*/, const char* mechanism, gpointer /*data*/) {
  return g_strcmp0(mechanism, "EXTERNAL") == 0 ? TRUE : FALSE;
}

gboolean authorizePeer(GDBusAuthObserver* /*observer*/, GIOStream* /*stream*/, GCredentials* credentials,
                       gpointer /*data*/) {
  if (credentials == nullptr) {
    return FALSE;
  }
  GError* error = nullptr;
  const uid_t user = g_credentials_get_unix_user(credentials, &error);
  // The error decides, not the returned number: on failure the call still returns a value of type
  // uid_t.
  if (error != nullptr) {
    g_error_free(error);
    return FALSE;
  }
  return user == getuid() ? TRUE : FALSE;
}

void refuse(GDBusMethodInvocation* invocation, const std::string& message) {
  g_dbus_method_invocation_return_dbus_error(invocation, kRefusedError, message.c_str());
}

}  // namespace

// PendingPageCall

PendingPageCall::~PendingPageCall() {
  // A handler that lets go of its last reference without answering still ends the page's wait,
  // with an error. After an answer invocation_ is null and nothing more is sent.
  if (invocation_ != nullptr) {
    refuse("the host gave no answer");
  }
}

// Only the first of answer, refuse and allow has an effect, since finish clears invocation_ and
// the later ones return at once. A value that cannot be converted becomes a refusal, so the page
// gets a reply either way.
void PendingPageCall::answer(const ScriptValue& value) {
  if (invocation_ == nullptr) {
    return;
  }
  std::string why;
  GVariant* converted = variantFromScriptValue(value, why);
  if (converted == nullptr) {
    refuse("the handler's result cannot be given to the page: " + why);
    return;
  }
  g_dbus_method_invocation_return_value(invocation_, g_variant_new("(v)", converted));
  finish();
}

void PendingPageCall::refuse(const std::string& message) {
  if (invocation_ == nullptr) {
    return;
  }
  // The qualified name reaches the free function above; unqualified, the call would find this
  // method and recurse.
  webkit::refuse(invocation_, message);
  finish();
}

void PendingPageCall::allow(bool yes) {
  if (invocation_ == nullptr) {
    return;
  }
  g_dbus_method_invocation_return_value(invocation_, g_variant_new("(b)", static_cast<gboolean>(yes)));
  finish();
}

void PendingPageCall::finish() {
  invocation_ = nullptr;  // the return took the invocation's reference
  // The bridge may be gone before a handler answers. bridge_ leads to a shared slot that holds the
  // bridge's pointer, and the bridge's destructor sets that slot to null, so a late answer goes
  // out without touching the destroyed bridge.
  if (auto bridge = bridge_.lock(); bridge && *bridge != nullptr) {
    (*bridge)->callFinished(page_, process_);
  }
}

// PageBridge

std::unique_ptr<PageBridge> PageBridge::start(SystemLog& log, std::string& why, int callTimeoutMs) {
  std::unique_ptr<PageBridge> bridge(new PageBridge(log, callTimeoutMs));
  // When listen fails half-way, the unique_ptr destroys the bridge, and the destructor releases
  // just what had been set up by then.
  if (!bridge->listen(why)) {
    return nullptr;
  }
  return bridge;
}

bool PageBridge::listen(std::string& why) {
  // A folder of our own (mode 0700) in the user's runtime folder holds the
  // socket: no other user can reach it, whatever the socket's mode.
  // A socket's path holds at most 107 bytes: a deep runtime folder gives way
  // to the temporary folder.
  constexpr size_t kLongestFolder = 90;
  std::string pattern = std::string(g_get_user_runtime_dir()) + "/quillet-pages-XXXXXX";
  // The limit leaves room for what is appended: 90 bytes of folder and the 7 of "/bridge" make 97,
  // below the 107 allowed. g_mkdtemp_full replaces the X's in the string itself, so pattern then
  // holds the real folder name.
  if (pattern.size() > kLongestFolder || g_mkdtemp_full(pattern.data(), 0700) == nullptr) {
    pattern = std::string(g_get_tmp_dir()) + "/quillet-pages-XXXXXX";
    if (g_mkdtemp_full(pattern.data(), 0700) == nullptr) {
      why = "no private folder for the page bridge's socket";
      return false;
    }
  }
  // Set only once the folder exists, because the destructor takes a non-empty folder_ as one to
  // remove. The steps below can then fail without leaving the folder behind.
  folder_ = pattern;
  char* escaped = g_dbus_address_escape_value((folder_ + "/bridge").c_str());
  address_ = std::string("unix:path=") + escaped;
  g_free(escaped);
  std::optional<std::string> token = newToken();
  if (!token) {
    why = std::string("no random token for the page bridge: ") + std::strerror(errno);
    return false;
  }
  token_ = std::move(*token);

  observer_ = g_dbus_auth_observer_new();
  g_signal_connect(observer_, "allow-mechanism", G_CALLBACK(allowMechanism), nullptr);
  g_signal_connect(observer_, "authorize-authenticated-peer", G_CALLBACK(authorizePeer), nullptr);
  char* guid = g_dbus_generate_guid();
  GError* error = nullptr;
  server_ = g_dbus_server_new_sync(address_.c_str(), G_DBUS_SERVER_FLAGS_NONE, guid, observer_, nullptr, &error);
  g_free(guid);
  if (server_ == nullptr) {
    why = std::string("the page bridge cannot listen: ") + error->message;
    g_error_free(error);
    return false;
  }
  // The server starts only after this handler is connected, so that no connection arrives unheard.
  g_signal_connect(server_, "new-connection", G_CALLBACK(onNewConnection), this);
  g_dbus_server_start(server_);
  return true;
}

// The slot behind self_ is cleared first, so pending calls answered during or after destruction do
// not call back into the bridge. Each pass of the loop ends because forgetPeer erases the entry it
// was given. The socket file has to go before the folder, since rmdir removes only an empty one.
PageBridge::~PageBridge() {
  *self_ = nullptr;
  while (!peers_.empty()) {
    GDBusConnection* connection = peers_.begin()->first;
    g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
    forgetPeer(connection);
  }
  if (server_ != nullptr) {
    g_dbus_server_stop(server_);
    g_object_unref(server_);
  }
  if (observer_ != nullptr) {
    g_object_unref(observer_);
  }
  if (!folder_.empty()) {
    g_unlink((folder_ + "/bridge").c_str());
    g_rmdir(folder_.c_str());
  }
}

GVariant* PageBridge::initializationData() const {
  return g_variant_new(kInitializationDataType, address_.c_str(), token_.c_str(), callTimeoutMs_);
}

size_t PageBridge::authenticatedPeers() const {
  size_t count = 0;
  for (const auto& [connection, peer] : peers_) {
    count += peer.authenticated ? 1 : 0;
  }
  return count;
}

// Peers that have not yet presented the token get no signal. They miss nothing: the reply to their
// first call carries the whole set as it stands then, so the set is changed before the signals go
// out.
void PageBridge::setFileUrlsToHost(uint64_t page, bool toHost) {
  if (toHost) {
    fileUrlPages_.insert(page);
  } else {
    fileUrlPages_.erase(page);
  }
  for (const auto& [connection, peer] : peers_) {
    if (peer.authenticated) {
      g_dbus_connection_emit_signal(connection, nullptr, kBridgeObjectPath, kBridgeInterface, kFileUrlsSignal,
                                    g_variant_new("(tb)", static_cast<guint64>(page), static_cast<gboolean>(toHost)),
                                    nullptr);
    }
  }
}

int PageBridge::onNewConnection(GDBusServer* /*server*/, GDBusConnection* connection, void* self) {
  static_cast<PageBridge*>(self)->addPeer(connection);
  // TRUE claims the connection for the bridge. It stays open through the reference that addPeer
  // takes.
  return TRUE;
}

void PageBridge::addPeer(GDBusConnection* connection) {
  static const GDBusInterfaceVTable vtable = {
      reinterpret_cast<GDBusInterfaceMethodCallFunc>(onMethodCall), nullptr, nullptr, {}};
  Peer peer;
  peer.connection = static_cast<GDBusConnection*>(g_object_ref(connection));
  // Ids only count up and are not reused, unlike a connection's address. An answer that comes
  // after its peer was forgotten therefore cannot lower the count of a newer peer.
  peer.id = ++lastPeerId_;
  GError* error = nullptr;
  peer.registration = g_dbus_connection_register_object(connection, kBridgeObjectPath, bridgeNode()->interfaces[0],
                                                        &vtable, this, nullptr, &error);
  if (peer.registration == 0) {
    log_.write(std::string("page bridge: cannot serve a web process: ") + error->message);
    g_error_free(error);
    g_object_unref(connection);
    return;
  }
  peer.closedHandler = g_signal_connect(connection, "closed", G_CALLBACK(onClosed), this);
  peers_[connection] = peer;
}

void PageBridge::forgetPeer(GDBusConnection* connection) {
  auto found = peers_.find(connection);
  if (found == peers_.end()) {
    return;
  }
  // Copied because erasing the entry would destroy the peer while its id, signal handler and
  // registration are still needed below. With the entry gone first, a second call for the same
  // connection finds nothing and returns.
  Peer peer = found->second;
  peers_.erase(found);
  // Its process is gone, or no longer heard: nothing of it waits.
  blockedProcesses_.erase(peer.id);
  // Drops the peer's pages too, so isProcessBlocked and shareProcess no longer relate them to it.
  // The counts in blocked_ stay, and go down as the pending calls are answered or destroyed.
  std::erase_if(pageProcess_, [&](const auto& entry) { return entry.second == peer.id; });
  g_signal_handler_disconnect(connection, peer.closedHandler);
  g_dbus_connection_unregister_object(connection, peer.registration);
  g_object_unref(connection);
}

void PageBridge::dropPeer(GDBusConnection* connection, const std::string& why) {
  log_.write("page bridge: a web process was disconnected: " + why);
  g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
  forgetPeer(connection);
}

void PageBridge::onClosed(GDBusConnection* connection, int /*remotePeerVanished*/, void* /*error*/, void* self) {
  static_cast<PageBridge*>(self)->forgetPeer(connection);
}

void PageBridge::onMethodCall(GDBusConnection* connection, const char* /*sender*/, const char* /*path*/,
                              const char* /*interface*/, const char* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, void* self) {
  static_cast<PageBridge*>(self)->serve(connection, method, parameters, invocation);
}

void PageBridge::serve(GDBusConnection* connection, const char* method, GVariant* parameters,
                       GDBusMethodInvocation* invocation) {
  auto found = peers_.find(connection);
  if (found == peers_.end()) {
    refuse(invocation, "not connected");
    return;
  }
  Peer& peer = found->second;
  // Until the token has been accepted, any other method or a wrong token gets an error and costs
  // the peer its connection. dropPeer erases the map entry that `peer` refers to, so both branches
  // return right after it.
  if (!peer.authenticated) {
    const char* token = nullptr;
    if (g_strcmp0(method, kHelloMethod) != 0) {
      refuse(invocation, "the first call must present the token");
      dropPeer(connection, "its first call did not present the token");
      return;
    }
    g_variant_get(parameters, "(&s)", &token);
    if (!sameToken(token_, token)) {
      refuse(invocation, "wrong token");
      dropPeer(connection, "it presented a wrong token");
      return;
    }
    peer.authenticated = true;
    GVariantBuilder pages;
    g_variant_builder_init(&pages, G_VARIANT_TYPE("at"));
    for (uint64_t page : fileUrlPages_) {
      g_variant_builder_add(&pages, "t", static_cast<guint64>(page));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(at)", &pages));
    return;
  }
  if (g_strcmp0(method, kRunHandlerMethod) == 0) {
    runHandler(peer, parameters, invocation);
  } else if (g_strcmp0(method, kNavigateMethod) == 0) {
    navigate(peer, parameters, invocation);
  } else if (g_strcmp0(method, kUrlRequestedMethod) == 0) {
    guint64 page = 0;
    const char* url = nullptr;
    g_variant_get(parameters, "(t&s)", &page, &url);
    // The "&s" format only borrows the string from parameters, which belong to the invocation.
    // Returning the value gives the invocation up, so the text is copied before that.
    std::string text(url);
    pageProcess_[page] = peer.id;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The reply has already gone out, so the page does not wait for the host here; the check only
    // decides whether the handler hears of the request.
    if (urlHandler_ && served(page, "a request of " + text)) {
      urlHandler_(page, text);
    }
  } else if (g_strcmp0(method, kPageCreatedMethod) == 0) {
    guint64 page = 0;
    g_variant_get(parameters, "(t)", &page);
    pageProcess_[page] = peer.id;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);  // a repeated Hello
  }
}

void PageBridge::runHandler(const Peer& peer, GVariant* parameters, GDBusMethodInvocation* invocation) {
  guint64 page = 0;
  gboolean mainFrame = FALSE;
  const char* handler = nullptr;
  gboolean hasValue = FALSE;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(tb&sbv)", &page, &mainFrame, &handler, &hasValue, &value);
  // Recorded before any refusal, and replaced by each later call, so the map names the peer that
  // last spoke for the page.
  pageProcess_[page] = peer.id;
  PageCall call;
  call.page = page;
  call.handler = handler;
  std::string why;
  ScriptValue converted;
  const bool convertedOk = scriptValueFromVariant(value, converted, why);
  // The "v" format hands over a reference of its own. It is released here, once, ahead of all the
  // returns below; a failed conversion is reported only after the frame check.
  g_variant_unref(value);
  if (!mainFrame) {
    log_.write("page bridge: runHandler(\"" + call.handler + "\") from a frame that is not the page's main frame " +
               "was refused");
    refuse(invocation, "runHandler is served in the page's main frame only");
    return;
  }
  if (!convertedOk) {
    log_.write("page bridge: runHandler(\"" + call.handler + "\") was refused: " + why);
    refuse(invocation, why);
    return;
  }
  if (hasValue) {
    call.value = std::move(converted);
  }
  if (!served(page, "runHandler(\"" + call.handler + "\")")) {
    refuse(invocation, "this page belongs to no window");
    return;
  }
  // The call is counted before the handler runs, so a handler may answer at once or keep the reply
  // and answer later. Without a handler the page gets a missing value and no error.
  std::shared_ptr<PendingPageCall> reply = block(peer, page, invocation);
  if (callHandler_) {
    callHandler_(call, reply);
  } else {
    reply->answer(ScriptValue::missing());
  }
}

void PageBridge::navigate(const Peer& peer, GVariant* parameters, GDBusMethodInvocation* invocation) {
  guint64 page = 0;
  const char* url = nullptr;
  g_variant_get(parameters, "(t&s)", &page, &url);
  pageProcess_[page] = peer.id;
  const std::string text(url);
  if (!served(page, "a navigation to " + text)) {
    // A page without a window gets the ordinary answer "no" here, where runHandler would return an
    // error.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    return;
  }
  std::shared_ptr<PendingPageCall> reply = block(peer, page, invocation);
  if (navigationHandler_) {
    navigationHandler_(page, text, reply);
  } else {
    reply->allow(true);
  }
}

bool PageBridge::served(uint64_t page, const std::string& what) {
  // Without a filter every page is served.
  if (!pageFilter_ || pageFilter_(page)) {
    return true;
  }
  log_.write("page bridge: " + what + " from page " + std::to_string(page) + ", which no window shows, was refused");
  return false;
}

// Each count raised here is lowered by the one finish of the returned object, which its destructor
// brings about if nobody answers. The process id is copied into it, so it does not depend on the
// peer's entry lasting.
std::shared_ptr<PendingPageCall> PageBridge::block(const Peer& peer, uint64_t page, GDBusMethodInvocation* invocation) {
  ++blocked_[page];
  ++blockedProcesses_[peer.id];
  return std::shared_ptr<PendingPageCall>(new PendingPageCall(self_, invocation, page, peer.id));
}

// A page also counts as blocked when another page of its process waits. If pages 5 and 6 both
// belong to peer 2 and only 5 waits, blockedProcesses_ has an entry for 2 and the result for 6 is
// true.
bool PageBridge::isProcessBlocked(uint64_t page) const {
  if (isBlocked(page)) {
    return true;
  }
  const auto process = pageProcess_.find(page);
  return process != pageProcess_.end() && blockedProcesses_.count(process->second) != 0;
}

// Two pages whose process is not known do not count as sharing one.
bool PageBridge::shareProcess(uint64_t a, uint64_t b) const {
  const auto first = pageProcess_.find(a);
  const auto second = pageProcess_.find(b);
  return first != pageProcess_.end() && second != pageProcess_.end() && first->second == second->second;
}

void PageBridge::callFinished(uint64_t page, uint64_t process) {
  // The process count goes down first, so the unblocked_ callback already sees the new state. If
  // the peer was forgotten meanwhile there is no entry, and none is created.
  if (auto waiting = blockedProcesses_.find(process); waiting != blockedProcesses_.end() && --waiting->second <= 0) {
    blockedProcesses_.erase(waiting);
  }
  auto found = blocked_.find(page);
  if (found == blocked_.end()) {
    return;
  }
  // With two calls waiting for a page, the first answer takes the count from 2 to 1 and stops
  // here; the second takes it to 0, removes the entry and reports the page as unblocked.
  if (--found->second > 0) {
    return;
  }
  blocked_.erase(found);
  if (unblocked_) {
    unblocked_(page);
  }
}

}  // namespace quillet::webkit
