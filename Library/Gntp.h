// GNTP 1.0, the network protocol of Growl-compatible notification servers:
// the REGISTER and NOTIFY messages a client sends and the answers it reads.
// Pure text and bytes; the connection is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::gntp {

/// The hash of a password as the first line of a message carries it: the
/// password itself never leaves the client.
struct KeyHash {
  std::string algorithm;  // "SHA256" or "SHA512"
  std::string keyHashHex;
  std::string saltHex;
};

enum class HashAlgorithm { kSha256, kSha512 };

/// key = H(password ‖ salt), keyHash = hex(H(key)), in upper-case hex as
/// servers print it.
KeyHash makeKeyHash(std::string_view password, std::span<const std::uint8_t> salt,
                    HashAlgorithm algorithm = HashAlgorithm::kSha256);

/// A header value: valid UTF-8 (bad bytes replaced), every line break (CR,
/// LF or CRLF) turned into one space, so the value stays on its line.
std::string headerValue(std::string_view text);

/// The MD5 of the bytes in lower-case hex, the identifier of a resource.
std::string md5Hex(std::span<const std::uint8_t> bytes);

struct Registration {
  std::string applicationName;
  std::vector<std::string> notificationNames;  // all registered enabled
};

struct Notification {
  std::string applicationName;
  std::string notificationName;
  std::string title;
  std::string text;
  /// The client's own identifier of this notification, echoed by the server.
  std::string id;
  /// Notifications with the same coalescing id replace one another.
  std::optional<std::string> coalescingId;
  bool sticky = false;
  int priority = 0;  // clamped to -2 … 2
  /// The picture as PNG bytes, sent as a binary resource; empty for none.
  std::vector<std::uint8_t> iconPNG;
  /// Asks the server for a -CALLBACK on this connection; empty for none.
  std::string callbackContext;
  std::string callbackContextType;
};

std::string registerMessage(const Registration& registration, const std::optional<KeyHash>& key);
std::string notifyMessage(const Notification& notification, const std::optional<KeyHash>& key);

enum class ResponseKind { kOk, kError, kCallback };
enum class CallbackResult { kClicked, kClosed, kTimedOut, kOther };

struct Response {
  ResponseKind kind = ResponseKind::kOk;
  std::string action;  // Response-Action
  std::string notificationId;
  int errorCode = 0;
  std::string errorDescription;
  CallbackResult callbackResult = CallbackResult::kOther;
  std::string callbackContext;
  std::string callbackContextType;
};

struct ParseResult {
  enum class Status { kIncomplete, kComplete, kInvalid };
  Status status = Status::kIncomplete;
  Response response;
  /// Bytes of the input the complete response took.
  std::size_t consumed = 0;
  /// Why the input was refused (kInvalid).
  std::string error;
};

/// The largest answer read; a longer one is refused as garbage.
inline constexpr std::size_t kMaximumResponseSize = 64 * 1024;

/// Reads the first response in `input` (which may hold more after it).
ParseResult parseResponse(std::string_view input, std::size_t limit = kMaximumResponseSize);

}  // namespace quillet::gntp
