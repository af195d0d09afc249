/*
 * Builds one flat map of network values by dumping links, addresses and default routes over a
 * netlink socket, then reading the resolver file and the host name. Links are read first, because
 * addresses and routes carry only an interface index that is matched against them. With a handler
 * set, Watches turns events from netlink, inotify and D-Bus into noteChange, which starts one
 * timer; when it fires, the map is read again and the handler runs. copyValue answers from the
 * stored map while fresh_ is true and reads the system again otherwise.
 */
#include "Platform/posix/NetlinkNetworkConfiguration.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <gio/gio.h>
#include <glib-unix.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <utility>
#include <vector>

#include "Platform/SystemLog.h"

namespace quillet {

namespace {

// --- Reading rtnetlink (the kernel's macros cast in the old style)

constexpr size_t align4(size_t size) { return (size + 3) & ~size_t{3}; }
// Netlink aligns headers and payloads to 4 bytes, so every offset here goes through align4: a size
// of 9 becomes 12, and 12 stays 12.
constexpr size_t kHeaderSize = align4(sizeof(nlmsghdr));
constexpr uint32_t messageLength(size_t body) { return static_cast<uint32_t>(kHeaderSize + body); }

// Returns null when the message is too short to hold a Body, so a caller must test the result
// before reading any field. The pointer refers into the receive buffer and is valid only during
// the callback.
template <typename Body>
const Body* bodyOf(const nlmsghdr& header) {
  if (header.nlmsg_len < kHeaderSize + sizeof(Body)) {
    return nullptr;
  }
  return reinterpret_cast<const Body*>(reinterpret_cast<const char*>(&header) + kHeaderSize);
}

const void* attributeData(const rtattr& attribute) {
  return reinterpret_cast<const char*>(&attribute) + align4(sizeof(rtattr));
}

// rta_len counts the attribute's own 4-byte header, so an IPv4 address has rta_len 8 and payload
// 4. The subtraction cannot wrap for attributes from forEachAttribute, which stops at an rta_len
// below the header size.
size_t attributePayload(const rtattr& attribute) { return attribute.rta_len - align4(sizeof(rtattr)); }

/// Runs one dump request of `type` for `family` and shows each answer to
/// `each`. False when the kernel refused or did not answer within a second.
bool dumpRoute(int fd, uint16_t type, uint8_t family, uint32_t sequence,
               const std::function<void(const nlmsghdr&)>& each) {
  // The request's fixed header is the largest of the three, zeroed but for
  // the family, which comes first in each.
  static_assert(sizeof(ifinfomsg) >= sizeof(ifaddrmsg) && sizeof(ifinfomsg) >= sizeof(rtmsg));
  struct {
    nlmsghdr header;
    ifinfomsg body;
  } request{};
  // The length sent must fit the request type, not the struct: with a 16-byte header a link
  // request is 32 bytes, an address request 24 and a route request 28.
  const size_t body = type == RTM_GETLINK ? sizeof(ifinfomsg) : type == RTM_GETADDR ? sizeof(ifaddrmsg) : sizeof(rtmsg);
  request.header.nlmsg_len = messageLength(body);
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.body.ifi_family = family;
  // The port id stays zero, which addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return false;
  }
  // One recv can return several messages, and a dump can span several recv calls. The buffer is
  // aligned because nlmsghdr is read from it in place.
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    const ssize_t length = recv(fd, buffer, sizeof buffer, 0);
    if (length < 0 && errno == EINTR) {
      continue;
    }
    // A receive timeout set on the socket also ends here, as a negative length with EAGAIN.
    // Messages already passed to the callback stay delivered, so a false result can follow partial
    // data.
    if (length <= 0) {
      return false;
    }
    for (size_t offset = 0; offset + sizeof(nlmsghdr) <= static_cast<size_t>(length);) {
      const auto* header = reinterpret_cast<const nlmsghdr*>(buffer + offset);
      // A length below the header size would stop the walk from advancing properly, and one past
      // the received bytes would lead reads beyond them.
      if (header->nlmsg_len < sizeof(nlmsghdr) || offset + header->nlmsg_len > static_cast<size_t>(length)) {
        return false;
      }
      // Advance before the tests below, so that their continue moves on to the next message. The
      // aligned step may pass the end after the last message, which ends the loop.
      offset += align4(header->nlmsg_len);
      // The dumps of one refresh share a socket and use sequences 1 to 4. A late answer to a dump
      // that timed out is skipped here and not taken for part of the current one.
      if (header->nlmsg_seq != sequence) {
        continue;
      }
      if (header->nlmsg_type == NLMSG_DONE) {
        return true;
      }
      if (header->nlmsg_type == NLMSG_ERROR) {
        return false;
      }
      each(*header);
    }
  }
}

/// The attributes after a message's fixed header of `fixed` bytes.
template <typename Each>
void forEachAttribute(const nlmsghdr& header, size_t fixed, Each each) {
  const auto* message = reinterpret_cast<const char*>(&header);
  // Attributes start after both aligned headers. For a link message that is 16 + 16 = 32 bytes
  // from the start of the message.
  size_t offset = kHeaderSize + align4(fixed);
  while (offset + sizeof(rtattr) <= header.nlmsg_len) {
    const auto* attribute = reinterpret_cast<const rtattr*>(message + offset);
    if (attribute->rta_len < sizeof(rtattr) || offset + attribute->rta_len > header.nlmsg_len) {
      return;
    }
    each(*attribute);
    // rta_len leaves out the padding: the name "eth0" with its NUL has length 4 + 5 = 9, and the
    // next attribute starts 12 bytes on.
    offset += align4(attribute->rta_len);
  }
}

// The caller must have checked that `bytes` holds 4 bytes for AF_INET or 16 for AF_INET6. A failed
// conversion gives an empty text, which callers treat as no address.
std::string addressText(int family, const void* bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  return inet_ntop(family, bytes, text, sizeof text) ? std::string(text) : std::string();
}

std::string maskText(unsigned prefix) {
  const uint32_t mask = prefix == 0 ? 0 : htonl(~uint32_t{0} << (32 - (prefix > 32 ? 32 : prefix)));
  return addressText(AF_INET, &mask);
}

// The address lists run in pairs: entry i of ipv4Masks or ipv6Prefixes belongs to entry i of the
// matching address list, so both must be appended together.
struct Link {
  int index = 0;
  std::string name;
  bool running = false;
  List ipv4Addresses, ipv4Masks, ipv6Addresses, ipv6Prefixes;
};

// `interface` is a kernel index, compared with Link::index later; 0 means the route named none.
// `router` stays empty for a route without a gateway.
struct DefaultRoute {
  int interface = 0;
  std::string router;
  uint32_t priority = UINT32_MAX;
  bool found = false;
};

// Appends to `links` as answers arrive, so a dump that fails midway leaves the links read so far.
void readLinks(int fd, std::vector<Link>& links) {
  dumpRoute(fd, RTM_GETLINK, AF_UNSPEC, 1, [&](const nlmsghdr& header) {
    const auto* info = bodyOf<ifinfomsg>(header);
    if (header.nlmsg_type != RTM_NEWLINK || info == nullptr) {
      return;
    }
    Link link;
    link.index = info->ifi_index;
    link.running = (info->ifi_flags & IFF_RUNNING) != 0;
    forEachAttribute(header, sizeof(ifinfomsg), [&](const rtattr& attribute) {
      if (attribute.rta_type == IFLA_IFNAME) {
        // The name is normally NUL-terminated; strnlen drops the NUL and keeps the read within the
        // payload if there is none.
        link.name.assign(static_cast<const char*>(attributeData(attribute)),
                         strnlen(static_cast<const char*>(attributeData(attribute)), attributePayload(attribute)));
      }
    });
    // The name becomes part of the keys, so a link without one could not be told apart and is
    // dropped.
    if (!link.name.empty()) {
      links.push_back(std::move(link));
    }
  });
}

// Needs the links from readLinks: an address whose interface index is not among them is left out.
void readAddresses(int fd, std::vector<Link>& links) {
  dumpRoute(fd, RTM_GETADDR, AF_UNSPEC, 2, [&](const nlmsghdr& header) {
    const auto* info = bodyOf<ifaddrmsg>(header);
    if (header.nlmsg_type != RTM_NEWADDR || info == nullptr) {
      return;
    }
    if (info->ifa_family != AF_INET && info->ifa_family != AF_INET6) {
      return;
    }
    const size_t size = info->ifa_family == AF_INET ? 4 : 16;
    std::string local, address;
    forEachAttribute(header, sizeof(ifaddrmsg), [&](const rtattr& attribute) {
      // Shorter attributes are passed over before their type is looked at, since addressText reads
      // the full `size` bytes.
      if (attributePayload(attribute) < size) {
        return;
      }
      if (attribute.rta_type == IFA_LOCAL) {
        local = addressText(info->ifa_family, attributeData(attribute));
      } else if (attribute.rta_type == IFA_ADDRESS) {
        address = addressText(info->ifa_family, attributeData(attribute));
      }
    });
    // On a point-to-point link IFA_ADDRESS is the peer's address and IFA_LOCAL the interface's
    // own, so the local one is preferred. IPv6 addresses often come with IFA_ADDRESS alone.
    const std::string& text = local.empty() ? address : local;
    for (Link& link : links) {
      if (link.index != static_cast<int>(info->ifa_index) || text.empty()) {
        continue;
      }
      if (info->ifa_family == AF_INET) {
        link.ipv4Addresses.emplace_back(text);
        link.ipv4Masks.emplace_back(maskText(info->ifa_prefixlen));
      } else {
        link.ipv6Addresses.emplace_back(text);
        link.ipv6Prefixes.emplace_back(ScriptValue::int32(info->ifa_prefixlen));
      }
    }
  });
}

// Picks the unicast route with destination length 0 in the main table that has the lowest priority
// number: of metrics 600 and 100, 100 wins. Between equal ones the first reported stays. `found`
// is false when no route qualifies.
DefaultRoute readDefaultRoute(int fd, uint8_t family, uint32_t sequence) {
  DefaultRoute best;
  dumpRoute(fd, RTM_GETROUTE, family, sequence, [&](const nlmsghdr& header) {
    const auto* route = bodyOf<rtmsg>(header);
    if (header.nlmsg_type != RTM_NEWROUTE || route == nullptr || route->rtm_family != family ||
        route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) {
      return;
    }
    // The header's table field has only 8 bits; RTA_TABLE carries the full number and replaces it
    // when present.
    uint32_t table = route->rtm_table;
    DefaultRoute candidate;
    // A route without RTA_PRIORITY has metric 0, the most preferred, not the struct's default of
    // UINT32_MAX.
    candidate.priority = 0;
    forEachAttribute(header, sizeof(rtmsg), [&](const rtattr& attribute) {
      const size_t payload = attributePayload(attribute);
      if (attribute.rta_type == RTA_TABLE && payload >= 4) {
        // The values are copied out with memcpy because the payload is raw bytes, not an object of
        // the target type.
        std::memcpy(&table, attributeData(attribute), 4);
      } else if (attribute.rta_type == RTA_OIF && payload >= 4) {
        std::memcpy(&candidate.interface, attributeData(attribute), 4);
      } else if (attribute.rta_type == RTA_PRIORITY && payload >= 4) {
        std::memcpy(&candidate.priority, attributeData(attribute), 4);
      } else if (attribute.rta_type == RTA_GATEWAY && payload >= (family == AF_INET ? 4U : 16U)) {
        candidate.router = addressText(family, attributeData(attribute));
      }
    });
    if (table != RT_TABLE_MAIN || candidate.interface == 0) {
      return;
    }
    if (!best.found || candidate.priority < best.priority) {
      best = std::move(candidate);
      best.found = true;
    }
  });
  return best;
}

// --- The resolver and the host name

void readResolver(const std::string& path, List& servers, List& domains) {
  // A file that cannot be opened yields no lines, so both lists stay as they were passed in.
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) {
      continue;
    }
    if (word == "nameserver") {
      if (words >> word) {
        servers.emplace_back(word);
      }
    } else if (word == "search" || word == "domain") {
      // The last search or domain line wins, as for the resolver.
      domains.clear();
      // A comment sign at the start of a word ends the list: "search a.example b.example # home"
      // gives two domains.
      while (words >> word) {
        if (word.front() == '#' || word.front() == ';') {
          break;
        }
        domains.emplace_back(word);
      }
    }
  }
}

// The last byte of the zeroed buffer is never offered to gethostname, so the text is terminated
// even if the name was cut short. A failure gives an empty name, and the caller then leaves out
// "Setup:/System".
std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return name;
}

Record record(std::initializer_list<std::pair<const char*, ScriptValue>> fields) {
  Record result;
  for (const auto& [key, value] : fields) {
    result.set(RecordKey(std::string(key)), value);
  }
  return result;
}

// "/etc/resolv.conf" gives "/etc", "/resolv.conf" gives "/", and a bare "resolv.conf" gives "." so
// that inotify always gets a folder to watch.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Uses a socket of its own, apart from the watching one, so change notices never mix with dump
// answers. Without a socket the interface and route keys are missing, but the resolver and host
// name are still read.
std::map<std::string, ScriptValue, std::less<>> NetlinkNetworkConfiguration::readConfiguration(
    const std::string& resolvConf) {
  std::map<std::string, ScriptValue, std::less<>> values;
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  std::vector<Link> links;
  DefaultRoute ipv4, ipv6;
  if (fd >= 0) {
    // The limit applies to each recv, not to the whole dump; without it a missing answer would
    // block the caller for good.
    const timeval timeout{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    readLinks(fd, links);
    readAddresses(fd, links);
    ipv4 = readDefaultRoute(fd, AF_INET, 3);
    ipv6 = readDefaultRoute(fd, AF_INET6, 4);
    close(fd);
  }
  List names;
  for (const Link& link : links) {
    names.emplace_back(link.name);
    const std::string prefix = "State:/Network/Interface/" + link.name;
    values.emplace(prefix + "/Link", record({{"Active", ScriptValue::boolean(link.running)}}));
    if (!link.ipv4Addresses.empty()) {
      values.emplace(prefix + "/IPv4", record({{"Addresses", link.ipv4Addresses}, {"SubnetMasks", link.ipv4Masks}}));
    }
    if (!link.ipv6Addresses.empty()) {
      values.emplace(prefix + "/IPv6",
                     record({{"Addresses", link.ipv6Addresses}, {"PrefixLength", link.ipv6Prefixes}}));
    }
  }
  if (!names.empty()) {
    values.emplace("State:/Network/Interface", record({{"Interfaces", names}}));
  }
  for (const auto& [key, route] :
       {std::pair{"State:/Network/Global/IPv4", &ipv4}, {"State:/Network/Global/IPv6", &ipv6}}) {
    if (!route->found) {
      continue;
    }
    // The route knows only an index, so the name comes from the link list. If no link has that
    // index, the key gets no value.
    for (const Link& link : links) {
      if (link.index == route->interface) {
        Record global = record({{"PrimaryInterface", link.name}});
        if (!route->router.empty()) {
          global.set(RecordKey(std::string("Router")), route->router);
        }
        values.emplace(key, std::move(global));
      }
    }
  }
  List servers, domains;
  readResolver(resolvConf, servers, domains);
  if (!servers.empty() || !domains.empty()) {
    Record dns;
    if (!servers.empty()) {
      dns.set(RecordKey(std::string("ServerAddresses")), servers);
    }
    if (!domains.empty()) {
      dns.set(RecordKey(std::string("SearchDomains")), domains);
    }
    values.emplace("State:/Network/Global/DNS", std::move(dns));
  }
  const std::string host = hostName();
  if (!host.empty()) {
    values.emplace("Setup:/System", record({{"HostName", host}}));
  }
  return values;
}

// --- Watching

struct NetlinkNetworkConfiguration::Watches {
  explicit Watches(NetlinkNetworkConfiguration& owner) : owner(owner) {}
  // The sources go before their descriptors are closed, so the main loop never polls a closed or
  // reused descriptor. Cancelling makes a g_bus_get still under way finish with an error, and
  // busReady then leaves its dangling `data` pointer alone.
  ~Watches() {
    for (guint source : sources) {
      g_source_remove(source);
    }
    for (int fd : {netlink, inotify}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    if (bus != nullptr) {
      if (subscription != 0) {
        g_dbus_connection_signal_unsubscribe(bus, subscription);
      }
      g_object_unref(bus);
    }
  }
  Watches(const Watches&) = delete;
  Watches& operator=(const Watches&) = delete;

  void start(const std::string& resolvConf) {
    netlink = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    // Both sources get `this` as a raw pointer, so the object must stay at one address until its
    // destructor removes them. A failure here is logged and the resolver is watched all the same.
    if (netlink >= 0 && bind(netlink, reinterpret_cast<sockaddr*>(&groups), sizeof groups) == 0) {
      sources.push_back(g_unix_fd_add(netlink, G_IO_IN, netlinkReadable, this));
    } else {
      owner.log_.write(std::string("Network configuration: no netlink socket: ") + std::strerror(errno));
    }
    watchResolver(resolvConf);
  }

  /// The folder of resolv.conf, and the folder of the file its link names:
  /// the resolver's managers replace the target, not the link.
  void watchResolver(const std::string& resolvConf) {
    inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) {
      return;
    }
    // Events are matched by file name alone, so a change to either name in either watched folder
    // counts.
    names.push_back(nameOf(resolvConf));
    std::vector<std::string> folders{folderOf(resolvConf)};
    if (char* target = realpath(resolvConf.c_str(), nullptr)) {
      const std::string resolved(target);
      free(target);
      names.push_back(nameOf(resolved));
      // When the link and its target share a folder, one watch covers both names.
      if (folderOf(resolved) != folders.front()) {
        folders.push_back(folderOf(resolved));
      }
    }
    constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR;
    for (const std::string& folder : folders) {
      inotify_add_watch(inotify, folder.c_str(), kEvents);
    }
    sources.push_back(g_unix_fd_add(inotify, G_IO_IN, resolverReadable, this));
  }

  void watchHostnamed() {
    cancellable = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SYSTEM, cancellable, busReady, this);
  }

  static gboolean netlinkReadable(int fd, GIOCondition, gpointer data) {
    alignas(nlmsghdr) char buffer[16384];
    // Only that something changed matters; a full queue (ENOBUFS) lost some, which says the same.
    while (recv(fd, buffer, sizeof buffer, 0) > 0 || errno == ENOBUFS || errno == EINTR) {
    }
    static_cast<Watches*>(data)->owner.noteChange();
    return G_SOURCE_CONTINUE;
  }

  static gboolean resolverReadable(int fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Watches*>(data);
    alignas(inotify_event) char buffer[8192];
    bool concerned = false;
    for (ssize_t length; (length = read(fd, buffer, sizeof buffer)) > 0;) {
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // `len` includes the NUL padding after the name, so it has to be part of the step;
        // building the text from the C string drops the padding again.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? std::string(event->name) : std::string();
        // An overflow event carries no name, but changes were lost with it, so it counts as a
        // change to the resolver's files.
        concerned = concerned || (event->mask & IN_Q_OVERFLOW) != 0 ||
                    std::find(self->names.begin(), self->names.end(), name) != self->names.end();
      }
    }
    if (concerned) {
      self->owner.noteChange();
    }
    return G_SOURCE_CONTINUE;
  }

  static void busReady(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) {
      // No system bus (or the watch ended first): the host name is read, not watched.
      g_error_free(error);
      return;
    }
    auto* self = static_cast<Watches*>(data);
    // g_bus_get_finish hands over a reference, which the destructor releases after unsubscribing.
    self->bus = bus;
    self->subscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.hostname1", "org.freedesktop.DBus.Properties", "PropertiesChanged",
        "/org/freedesktop/hostname1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, hostnameChanged, self, nullptr);
  }

  static void hostnameChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                              gpointer data) {
    static_cast<Watches*>(data)->owner.noteChange();
  }

  NetlinkNetworkConfiguration& owner;
  int netlink = -1;
  int inotify = -1;
  std::vector<std::string> names;
  std::vector<guint> sources;
  GCancellable* cancellable = nullptr;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
};

NetlinkNetworkConfiguration::NetlinkNetworkConfiguration(RunLoop& runLoop, SystemLog& log, Options options)
    : runLoop_(runLoop), log_(log), options_(std::move(options)) {}

NetlinkNetworkConfiguration::~NetlinkNetworkConfiguration() { stopWatching(); }

// Without a handler there are no watches and fresh_ stays false, so each call reads the whole
// configuration again, which can wait on the kernel's answers.
std::optional<ScriptValue> NetlinkNetworkConfiguration::copyValue(std::string_view key) {
  if (!fresh_) {
    refresh();
  }
  const auto found = values_.find(key);
  if (found == values_.end()) {
    return std::nullopt;
  }
  return found->second;
}

// Replacing one handler by another keeps the running watches; only the change between none and
// some starts or stops them.
void NetlinkNetworkConfiguration::setChangeHandler(ChangeHandler handler) {
  handler_ = std::move(handler);
  if (handler_ && !watches_) {
    startWatching();
  } else if (!handler_) {
    stopWatching();
  }
}

void NetlinkNetworkConfiguration::startWatching() {
  watches_ = std::make_unique<Watches>(*this);
  watches_->start(options_.resolvConf);
  if (options_.hostnamed) {
    watches_->watchHostnamed();
  } else {
    // The Watches destructor cancels and releases this object without a null test, so it must
    // exist even when the bus is not used.
    watches_->cancellable = g_cancellable_new();
  }
  // Read after the watches run, so no change falls between.
  refresh();
}

void NetlinkNetworkConfiguration::stopWatching() {
  // The timer's callback captures `this`, so it must be cancelled before the object goes; the
  // destructor relies on this too.
  if (timer_) {
    runLoop_.cancelTimer(*timer_);
    timer_.reset();
  }
  watches_.reset();
  fresh_ = false;
}

// Changes that arrive while the timer runs join it and do not extend it: with 0.1 seconds, events
// at 0, 0.05 and 0.09 lead to one call at about 0.1.
void NetlinkNetworkConfiguration::noteChange() {
  fresh_ = false;
  if (timer_) {
    return;
  }
  timer_ = runLoop_.performAfterDelay(options_.coalesceSeconds, [this] {
    // Cleared before refresh, which marks the values fresh only when no timer is pending.
    timer_.reset();
    refresh();
    if (handler_) {
      // The copy keeps the function alive if the handler calls setChangeHandler and so replaces or
      // empties handler_ while it runs.
      const ChangeHandler handler = handler_;
      handler();
    }
  });
}

// Replaces the whole map, so keys whose part of the configuration has gone disappear. While a
// timer is pending fresh_ stays false, and copyValue keeps reading the system until it fires.
void NetlinkNetworkConfiguration::refresh() {
  values_ = readConfiguration(options_.resolvConf);
  // Without watches every read goes to the system.
  fresh_ = watches_ != nullptr && !timer_;
}

}  // namespace quillet
