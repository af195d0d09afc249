/*
 * Lets the kernel choose a free port for a test server, and changes the proxy variables through a
 * ScopedEnvironment, which puts them back.
 */
#include "tests/support/Loopback.h"

#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

namespace quillet::test {

int listenOnLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
    if (fd >= 0) {
      close(fd);
    }
    return -1;
  }
  // Port 0 asked for any free port, so the number is known only after bind; getsockname returns it
  // in network byte order.
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

NoProxyEnvironment::NoProxyEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env_.set(name, std::nullopt);
  }
  // Set in both spellings, since clients differ in which one they read.
  env_.set("no_proxy", "*");
  env_.set("NO_PROXY", "*");
}

}  // namespace quillet::test
