// NetworkConfiguration on Linux: links, addresses and default routes read
// from rtnetlink, the resolver's servers and search domains from
// resolv.conf, the host name from the kernel. Changes come from a netlink
// socket (links, IPv4 and IPv6 addresses and routes), from inotify on the
// folders of resolv.conf and of its symbolic link's target, and from
// hostnamed's PropertiesChanged on the system bus when there is one; all on
// the GLib main loop, gathered for a short interval and told once.
//
// The keys and their values (records with text keys; a key whose part of
// the configuration is absent has no value):
//   "State:/Network/Interface"              Interfaces: names, in index order
//   "State:/Network/Interface/<name>/Link"  Active: boolean (the link is running)
//   "State:/Network/Interface/<name>/IPv4"  Addresses, SubnetMasks: texts
//   "State:/Network/Interface/<name>/IPv6"  Addresses: texts, PrefixLength: integers
//   "State:/Network/Global/IPv4"            PrimaryInterface, Router (when the
//   "State:/Network/Global/IPv6"              default route has a gateway): texts
//   "State:/Network/Global/DNS"             ServerAddresses, SearchDomains: texts
//   "Setup:/System"                         HostName: text
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/NetworkConfiguration.h"
#include "Platform/RunLoop.h"

namespace quillet {

class SystemLog;

class NetlinkNetworkConfiguration final : public NetworkConfiguration {
 public:
  struct Options {
    std::string resolvConf = "/etc/resolv.conf";
    /// How long changes are gathered before they are told.
    double coalesceSeconds = 0.1;
    /// Listen for hostnamed's changes on the system bus.
    bool hostnamed = true;
  };

  NetlinkNetworkConfiguration(RunLoop& runLoop, SystemLog& log) : NetlinkNetworkConfiguration(runLoop, log, {}) {}
  NetlinkNetworkConfiguration(RunLoop& runLoop, SystemLog& log, Options options);
  ~NetlinkNetworkConfiguration() override;
  NetlinkNetworkConfiguration(const NetlinkNetworkConfiguration&) = delete;
  NetlinkNetworkConfiguration& operator=(const NetlinkNetworkConfiguration&) = delete;

  std::optional<ScriptValue> copyValue(std::string_view key) override;
  /// The first handler opens the sockets and watches; an empty one closes them.
  void setChangeHandler(ChangeHandler handler) override;

  /// Every key with a value, read now.
  static std::map<std::string, ScriptValue, std::less<>> readConfiguration(const std::string& resolvConf);

 private:
  struct Watches;

  void startWatching();
  void stopWatching();
  /// Something may have changed: tell the handler after the interval.
  void noteChange();
  void refresh();

  RunLoop& runLoop_;
  SystemLog& log_;
  Options options_;
  ChangeHandler handler_;
  std::map<std::string, ScriptValue, std::less<>> values_;
  /// values_ follows the system: the watches run and it was read since.
  bool fresh_ = false;
  std::optional<RunLoop::TimerId> timer_;
  std::unique_ptr<Watches> watches_;
};

}  // namespace quillet
