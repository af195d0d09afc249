// The network configuration keys from the kernel, in a network namespace of
// the test's own (a child process that unshares its network as root):
// addresses and routes added and removed on the namespace's loopback link,
// and the resolver file replaced, each told once and read back.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/glib/GlibRunLoop.h"
#include "Platform/posix/NetlinkNetworkConfiguration.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/support/TestFiles.h"

namespace quillet {
namespace {

constexpr int kSkip = 77;

/// Runs `body` in a child process with a network namespace of its own and
/// answers what it wrote (empty when all went well); skips the test where
/// namespaces cannot be made.
std::string runInNetworkNamespace(const std::function<void(std::string& problems)>& body) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    return "no pipe";
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (unshare(CLONE_NEWNET) != 0) {
      _exit(kSkip);
    }
    std::string problems;
    body(problems);
    if (write(out[1], problems.data(), problems.size()) < 0) {
      _exit(2);
    }
    _exit(problems.empty() ? 0 : 1);
  }
  close(out[1]);
  std::string problems;
  char buffer[4096];
  pollfd ready{out[0], POLLIN, 0};
  // The child's own waits are bounded; this bounds the whole.
  while (poll(&ready, 1, 60000) > 0) {
    const ssize_t length = read(out[0], buffer, sizeof buffer);
    if (length <= 0) {
      break;
    }
    problems.append(buffer, static_cast<size_t>(length));
  }
  close(out[0]);
  int status = 0;
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return problems + "the child did not finish";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSkip) {
    return "skip";
  }
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && problems.empty())) {
    return "the child failed";
  }
  return problems;
}

bool run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

/// The texts of the list under `field` of the record, or none.
std::optional<std::vector<std::string>> texts(const std::optional<ScriptValue>& value, const char* field) {
  const Record* record = value ? value->recordIf() : nullptr;
  const ScriptValue* entry = record ? record->find(std::string_view(field)) : nullptr;
  const List* list = entry ? entry->listIf() : nullptr;
  if (!list) {
    return std::nullopt;
  }
  std::vector<std::string> result;
  for (const ScriptValue& item : *list) {
    result.push_back(item.textIf() ? *item.textIf() : std::string("?"));
  }
  return result;
}

std::optional<std::string> text(const std::optional<ScriptValue>& value, const char* field) {
  const Record* record = value ? value->recordIf() : nullptr;
  const ScriptValue* entry = record ? record->find(std::string_view(field)) : nullptr;
  return entry && entry->textIf() ? std::optional<std::string>(*entry->textIf()) : std::nullopt;
}

bool contains(const std::optional<std::vector<std::string>>& list, const std::string& item) {
  return list && std::find(list->begin(), list->end(), item) != list->end();
}

TEST(NetlinkNetworkConfigurationTest, AddressesRoutesAndTheResolverAreReadAndEachChangeToldOnce) {
  test::TempDir dir;
  const std::string resolvConf = dir.path() + "/resolv.conf";
  test::writeFile(resolvConf, "nameserver 192.0.2.53\n");
  const std::string outcome = runInNetworkNamespace([&](std::string& problems) {
    const auto check = [&](bool ok, const std::string& what) {
      if (!ok) {
        problems += what + "\n";
      }
    };
    if (!run("ip link set lo up")) {
      problems += "ip link set lo up failed\n";
      return;
    }
    GlibRunLoop loop;
    sim::SimSystemLog log;
    NetlinkNetworkConfiguration configuration(loop, log, {resolvConf, 0.1, false});
    int changes = 0;
    configuration.setChangeHandler([&] {
      ++changes;
      loop.quit();
    });
    // Waits for one change (up to two seconds), then a little more, so that
    // a second telling of the same change would be counted.
    const auto waitForChange = [&](const std::string& what) {
      changes = 0;
      const RunLoop::TimerId limit = loop.addTimer(2.0, false, [&] { loop.quit(); });
      loop.run();
      loop.cancelTimer(limit);
      loop.addTimer(0.3, false, [&] { loop.quit(); });
      loop.run();
      check(changes == 1, what + ": told " + std::to_string(changes) + " times");
    };

    check(contains(texts(configuration.copyValue("State:/Network/Interface"), "Interfaces"), "lo"), "lo is listed");
    check(contains(texts(configuration.copyValue("State:/Network/Interface/lo/IPv4"), "Addresses"), "127.0.0.1"),
          "lo has 127.0.0.1");
    const std::optional<ScriptValue> link = configuration.copyValue("State:/Network/Interface/lo/Link");
    const ScriptValue* active = link && link->recordIf() ? link->recordIf()->find(std::string_view("Active")) : nullptr;
    check(active && *active == ScriptValue::boolean(true), "lo is active");
    check(!configuration.copyValue("State:/Network/Global/IPv4"), "no default route yet");
    check(!configuration.copyValue("State:/Network/Interface/nothing0/IPv4"), "no such interface");
    check(texts(configuration.copyValue("State:/Network/Global/DNS"), "ServerAddresses") ==
              std::vector<std::string>{"192.0.2.53"},
          "the name server");

    check(run("ip addr add 10.9.8.7/24 dev lo"), "ip addr add");
    waitForChange("address added");
    const std::optional<ScriptValue> ipv4 = configuration.copyValue("State:/Network/Interface/lo/IPv4");
    check(texts(ipv4, "Addresses") == std::vector<std::string>{"127.0.0.1", "10.9.8.7"}, "both addresses");
    check(texts(ipv4, "SubnetMasks") == std::vector<std::string>{"255.0.0.0", "255.255.255.0"}, "both masks");

    // The loopback link takes no gateway: a default route through the link itself.
    check(run("ip route add default dev lo"), "ip route add default");
    waitForChange("default route added");
    const std::optional<ScriptValue> global = configuration.copyValue("State:/Network/Global/IPv4");
    check(text(global, "PrimaryInterface") == "lo", "primary interface");
    check(!text(global, "Router"), "no router");

    check(run("ip addr del 10.9.8.7/24 dev lo"), "ip addr del");
    waitForChange("address removed");
    check(texts(configuration.copyValue("State:/Network/Interface/lo/IPv4"), "Addresses") ==
              std::vector<std::string>{"127.0.0.1"},
          "the address went");
    check(run("ip route del default"), "ip route del default");
    waitForChange("default route removed");
    check(!configuration.copyValue("State:/Network/Global/IPv4"), "the default route went");

    // Replaced as resolver managers do: a new file renamed over the old.
    test::writeFile(resolvConf + ".new", "nameserver 192.0.2.1\nnameserver 192.0.2.2\nsearch example.org lan\n");
    check(std::rename((resolvConf + ".new").c_str(), resolvConf.c_str()) == 0, "rename");
    waitForChange("resolver replaced");
    const std::optional<ScriptValue> dns = configuration.copyValue("State:/Network/Global/DNS");
    check(texts(dns, "ServerAddresses") == std::vector<std::string>{"192.0.2.1", "192.0.2.2"}, "new servers");
    check(texts(dns, "SearchDomains") == std::vector<std::string>{"example.org", "lan"}, "search domains");

    // A dummy link, where this kernel can make one.
    if (run("ip link add quillet0 type dummy")) {
      waitForChange("link added");
      check(contains(texts(configuration.copyValue("State:/Network/Interface"), "Interfaces"), "quillet0"),
            "the dummy link is listed");
      check(run("ip link set quillet0 up && ip addr add 10.7.0.2/24 dev quillet0 && "
                "ip route add default via 10.7.0.1 dev quillet0"),
            "the dummy link's route");
      waitForChange("a route through the dummy link");
      const std::optional<ScriptValue> routed = configuration.copyValue("State:/Network/Global/IPv4");
      check(text(routed, "PrimaryInterface") == "quillet0", "the dummy link is primary");
      check(text(routed, "Router") == "10.7.0.1", "its router");
    }
    check(log.lines.empty(), "no log lines");
  });
  if (outcome == "skip") {
    GTEST_SKIP() << "no network namespace can be made here (needs root and namespaces)";
  }
  EXPECT_EQ(outcome, "");
}

}  // namespace
}  // namespace quillet
