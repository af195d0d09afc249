// The command channel on the session bus: the interface org.quillet.Host1 at
// /org/quillet/Host on the connection that holds the bundle's application
// id, with two methods: Send(s class, s id, v parameter) -> (v reply), and
// Service(s name, a{sv} pasteboard) -> (b replaced, s replacement), whose
// pasteboard holds "files" (as), "text" (s) or "url" (s). Only callers of
// the host's own user are served.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/CommandService.h"
#include "Platform/SystemLog.h"

typedef struct _GDBusConnection GDBusConnection;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet {

struct BusCommandState;

inline constexpr const char* kHostInterface = "org.quillet.Host1";
inline constexpr const char* kHostObjectPath = "/org/quillet/Host";
/// The D-Bus error of a command that failed; its message is the command's
/// error number, ": " and its message.
inline constexpr const char* kCommandErrorName = "org.quillet.Host1.Error.CommandFailed";
/// The D-Bus error of a call the host refuses to run (a caller of another
/// user, a parameter with no script value, a malformed class or ID).
inline constexpr const char* kRefusedErrorName = "org.quillet.Host1.Error.Refused";
/// The parameter ("none", "") stands for no direct parameter at all.
inline constexpr const char* kNoParameterTag = "none";

class BusCommandService final : public CommandService {
 public:
  /// Serves on `connection` (a message-bus connection; held while this
  /// lives). `userId` is the user whose programs are served: the host's own
  /// in every backend, another one only in tests.
  BusCommandService(GDBusConnection* connection, SystemLog& log, uint32_t userId);
  ~BusCommandService() override;
  BusCommandService(const BusCommandService&) = delete;
  BusCommandService& operator=(const BusCommandService&) = delete;

  void serve(Handler handler) override;
  void serveServices(ServiceHandler handler) override;

 private:
  std::shared_ptr<BusCommandState> shared_;
  GDBusConnection* connection_;
  unsigned registration_ = 0;
};

}  // namespace quillet
