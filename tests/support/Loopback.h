// Servers on 127.0.0.1 for tests that fetch: a listening socket, and an
// environment in which no proxy stands between a client and it.
#pragma once

#include "tests/support/TestFiles.h"

namespace quillet::test {

/// A socket listening on 127.0.0.1 at a free port, the port in `port`; -1
/// (and a test failure) when none can be made. A socket that is never
/// accepted from is a server that never answers: the kernel completes the
/// connections, and the requests wait.
int listenOnLoopback(int& port);

/// No proxy variables for the object's lifetime, and "no_proxy" for every
/// host, so requests (this process's and its children's) go straight to
/// 127.0.0.1.
class NoProxyEnvironment {
 public:
  NoProxyEnvironment();

 private:
  ScopedEnvironment env_;
};

}  // namespace quillet::test
