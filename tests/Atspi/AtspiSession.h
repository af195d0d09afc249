// The session the accessibility tests share: a private X server and session
// bus (the accessibility bus starts on demand in it), the environment that
// lets GTK's accessibility bridge reach it, and the GTK test application of
// programs/atspi_test_app.cpp started in it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/session/PrivateSession.h"

namespace quillet::test {

class AtspiSession {
 public:
  /// Starts the server, the bus and the application with `arguments`;
  /// empty when all is up, else why not.
  std::string start(const std::vector<std::string>& arguments = {});
  session::Child& application() { return *application_; }
  /// Waits for the application to print `line`.
  bool printed(const std::string& line);

 private:
  std::unique_ptr<session::PrivateDisplay> display_;
  std::unique_ptr<session::PrivateBus> bus_;
  std::unique_ptr<session::Child> application_;
};

}  // namespace quillet::test
