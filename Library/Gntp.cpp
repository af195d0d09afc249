/*
 * Builds GNTP requests as complete byte strings and reads answers from a buffer, without doing any
 * I/O. Header values pass through headerValue on their way into a message, so a line break in one
 * cannot split its header. For reading, parseResponse keeps no state between calls: the caller
 * calls it again with a longer buffer while it reports kIncomplete, and drops `consumed` bytes
 * after a complete answer. A password takes part only through makeKeyHash, whose result goes into
 * a message's first line.
 */
#include "Library/Gntp.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "Library/TextCase.h"
#include "Library/Utf8.h"

namespace quillet::gntp {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string hexOf(std::span<const std::uint8_t> bytes, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0xF]);
  }
  return hex;
}

// Hashes `first` followed by `second` as one run of bytes, which spares callers a joined buffer;
// the default empty `second` adds nothing.
std::vector<std::uint8_t> digestOf(GChecksumType type, std::span<const std::uint8_t> first,
                                   std::span<const std::uint8_t> second = {}) {
  GChecksum* checksum = g_checksum_new(type);
  g_checksum_update(checksum, first.data(), static_cast<gssize>(first.size()));
  g_checksum_update(checksum, second.data(), static_cast<gssize>(second.size()));
  std::vector<std::uint8_t> digest(static_cast<std::size_t>(g_checksum_type_get_length(type)));
  gsize length = digest.size();
  // `length` goes in as the room in the buffer and comes back as the bytes written. Reading the
  // digest closes the checksum, so no update may follow.
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  digest.resize(length);
  return digest;
}

// The span borrows the text's bytes, so the text must outlive it.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Only the value goes through headerValue; the name is written as given, and the callers pass
// literals.
void appendHeader(std::string& message, std::string_view name, std::string_view value) {
  message.append(name).append(": ").append(headerValue(value)).append(kLineEnd);
}

// NONE is the encryption word: the message is plain text even when a key hash follows, as in
// "GNTP/1.0 NOTIFY NONE SHA256:hash.salt".
std::string firstLine(std::string_view type, const std::optional<KeyHash>& key) {
  std::string line = "GNTP/1.0 ";
  line.append(type).append(" NONE");
  if (key) {
    line.append(" ").append(key->algorithm).append(":").append(key->keyHashHex).append(".").append(key->saltHex);
  }
  return line.append(kLineEnd);
}

std::string asciiUppercase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    // Changes ASCII letters only, whatever the locale, so the comparisons with protocol words stay
    // stable.
    c = g_ascii_toupper(c);
  }
  return upper;
}

std::string_view trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Takes two forms of each word in any case; an unknown word becomes kOther and does not make the
// answer invalid.
CallbackResult callbackResultOf(std::string_view text) {
  const std::string upper = asciiUppercase(text);
  if (upper == "CLICKED" || upper == "CLICK") {
    return CallbackResult::kClicked;
  }
  if (upper == "CLOSED" || upper == "CLOSE") {
    return CallbackResult::kClosed;
  }
  if (upper == "TIMEDOUT" || upper == "TIMEOUT") {
    return CallbackResult::kTimedOut;
  }
  return CallbackResult::kOther;
}

ParseResult invalid(std::string error) {
  ParseResult result;
  result.status = ParseResult::Status::kInvalid;
  result.error = std::move(error);
  return result;
}

/// Reads "GNTP/1.0 <directive> NONE" into the response's kind.
std::optional<std::string> readFirstLine(std::string_view line, Response& response) {
  // An empty result means the line was accepted; a string is the error to report.
  const size_t firstSpace = line.find(' ');
  if (firstSpace == std::string_view::npos || line.substr(0, firstSpace) != "GNTP/1.0") {
    return "not a GNTP/1.0 answer";
  }
  std::string_view rest = trimmed(line.substr(firstSpace + 1));
  const size_t secondSpace = rest.find(' ');
  // Without a second space the length is npos, and the directive is all of the rest.
  const std::string directive = asciiUppercase(rest.substr(0, secondSpace));
  const std::string encryption =
      secondSpace == std::string_view::npos ? std::string() : asciiUppercase(trimmed(rest.substr(secondSpace + 1)));
  if (directive == "-OK") {
    response.kind = ResponseKind::kOk;
  } else if (directive == "-ERROR") {
    response.kind = ResponseKind::kError;
  } else if (directive == "-CALLBACK") {
    response.kind = ResponseKind::kCallback;
  } else {
    return "unknown answer type";
  }
  // An answer without the encryption word is read as plain text; an
  // encrypted one cannot be read without a key the client never set up.
  if (!encryption.empty() && encryption != "NONE") {
    return "encrypted answer";
  }
  return std::nullopt;
}

// Names match in any case and unknown headers are skipped. When a header comes twice, the later
// one overwrites the earlier.
void readHeader(std::string_view name, std::string_view value, Response& response) {
  const std::string key = asciiLowercase(name);
  if (key == "response-action") {
    response.action = asciiUppercase(value);
  } else if (key == "notification-id") {
    response.notificationId = value;
  } else if (key == "error-code") {
    int code = 0;
    // from_chars leaves `code` alone when it finds no number or one too large for an int, so such
    // a value reads as 0.
    std::from_chars(value.data(), value.data() + value.size(), code);
    response.errorCode = code;
  } else if (key == "error-description") {
    response.errorDescription = value;
  } else if (key == "notification-callback-result") {
    response.callbackResult = callbackResultOf(value);
  } else if (key == "notification-callback-context") {
    response.callbackContext = value;
  } else if (key == "notification-callback-context-type") {
    response.callbackContextType = value;
  }
}

}  // namespace

// The key is hashed a second time because only its hash may appear on the wire. The salt is sent
// beside it, so a server that knows the password can repeat both steps.
KeyHash makeKeyHash(std::string_view password, std::span<const std::uint8_t> salt, HashAlgorithm algorithm) {
  const GChecksumType type = algorithm == HashAlgorithm::kSha512 ? G_CHECKSUM_SHA512 : G_CHECKSUM_SHA256;
  const std::vector<std::uint8_t> key = digestOf(type, bytesOf(password), salt);
  return KeyHash{.algorithm = algorithm == HashAlgorithm::kSha512 ? "SHA512" : "SHA256",
                 .keyHashHex = hexOf(digestOf(type, key), true),
                 .saltHex = hexOf(salt, true)};
}

std::string headerValue(std::string_view text) {
  // In valid UTF-8 the bytes CR and LF never occur inside a longer character, so the loop can go
  // byte by byte.
  const std::string valid = makeValidUtf8(text);
  std::string value;
  value.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    if (c == '\r' || c == '\n') {
      // Skipping the LF makes CRLF one break: "a\r\nb" becomes "a b", while "a\n\nb" gets two
      // spaces.
      if (c == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n') {
        ++i;
      }
      value.push_back(' ');
    } else {
      value.push_back(c);
    }
  }
  return value;
}

std::string md5Hex(std::span<const std::uint8_t> bytes) { return hexOf(digestOf(G_CHECKSUM_MD5, bytes), false); }

// Each name gets a block of its own, closed by a blank line, and the count in the first block has
// to match the number of blocks that follow.
std::string registerMessage(const Registration& registration, const std::optional<KeyHash>& key) {
  std::string message = firstLine("REGISTER", key);
  appendHeader(message, "Application-Name", registration.applicationName);
  appendHeader(message, "Notifications-Count", std::to_string(registration.notificationNames.size()));
  message.append(kLineEnd);
  for (const std::string& name : registration.notificationNames) {
    appendHeader(message, "Notification-Name", name);
    appendHeader(message, "Notification-Display-Name", name);
    appendHeader(message, "Notification-Enabled", "True");
    message.append(kLineEnd);
  }
  return message;
}

std::string notifyMessage(const Notification& notification, const std::optional<KeyHash>& key) {
  std::string message = firstLine("NOTIFY", key);
  appendHeader(message, "Application-Name", notification.applicationName);
  appendHeader(message, "Notification-Name", notification.notificationName);
  appendHeader(message, "Notification-Title", notification.title);
  if (!notification.id.empty()) {
    appendHeader(message, "Notification-ID", notification.id);
  }
  appendHeader(message, "Notification-Text", notification.text);
  appendHeader(message, "Notification-Sticky", notification.sticky ? "True" : "False");
  // A priority of 5 goes out as 2, and -7 as -2.
  appendHeader(message, "Notification-Priority", std::to_string(std::clamp(notification.priority, -2, 2)));
  if (notification.coalescingId) {
    appendHeader(message, "Notification-Coalescing-ID", *notification.coalescingId);
  }
  // The icon travels in two parts tied by its MD5: a header refers to it, and a block after the
  // headers carries it under the same identifier. An empty iconId later means there is no such
  // block to write.
  std::string iconId;
  if (!notification.iconPNG.empty()) {
    iconId = md5Hex(notification.iconPNG);
    appendHeader(message, "Notification-Icon", "x-growl-resource://" + iconId);
  }
  // Context and type go together or not at all: either alone is an
  // invalid request.
  if (!notification.callbackContext.empty()) {
    appendHeader(message, "Notification-Callback-Context", notification.callbackContext);
    appendHeader(message, "Notification-Callback-Context-Type",
                 notification.callbackContextType.empty() ? "string" : notification.callbackContextType);
  }
  message.append(kLineEnd);
  if (!iconId.empty()) {
    appendHeader(message, "Identifier", iconId);
    // The picture may itself contain CRLF, so a reader needs the byte count to find its end.
    appendHeader(message, "Length", std::to_string(notification.iconPNG.size()));
    message.append(kLineEnd);
    // Appended raw: headerValue would alter binary data.
    message.append(reinterpret_cast<const char*>(notification.iconPNG.data()), notification.iconPNG.size());
    message.append(kLineEnd).append(kLineEnd);
  }
  return message;
}

ParseResult parseResponse(std::string_view input, std::size_t limit) {
  const size_t end = input.find("\r\n\r\n");
  // The limit counts the answer with its blank line, not what follows it. With a limit of 100, a
  // blank line found at 96 ends at 100 and passes; at 97 the answer is refused. While none is
  // found, the whole input is held to the limit.
  if (end == std::string_view::npos || end + 4 > limit) {
    if (input.size() > limit || end != std::string_view::npos) {
      return invalid("answer longer than " + std::to_string(limit) + " bytes");
    }
    // A first line that cannot become GNTP is refused at once, without
    // waiting for the rest (or a time-out).
    constexpr std::string_view kVersion = "GNTP/1.0 ";
    // Compares only as many characters as have arrived: "GNT" or an empty input keeps waiting,
    // "HTTP" is refused.
    if (input.substr(0, std::min(input.size(), kVersion.size())) !=
        kVersion.substr(0, std::min(input.size(), kVersion.size()))) {
      return invalid("not a GNTP/1.0 answer");
    }
    return {};
  }
  ParseResult result;
  // Keeps the CRLF of the last header line and drops the blank line, so each line in `rest` ends
  // in CRLF and the search in the loop always finds one.
  std::string_view rest = input.substr(0, end + 2);
  bool first = true;
  while (!rest.empty()) {
    const size_t lineEnd = rest.find(kLineEnd);
    const std::string_view line = rest.substr(0, lineEnd);
    rest.remove_prefix(lineEnd + kLineEnd.size());
    // Lines are split at CRLF only, so an LF still inside one stands alone and is refused rather
    // than kept in a value.
    if (line.find('\0') != std::string_view::npos || line.find('\n') != std::string_view::npos) {
      return invalid("control characters in the answer");
    }
    if (first) {
      if (std::optional<std::string> error = readFirstLine(line, result.response)) {
        return invalid(*error);
      }
      first = false;
      continue;
    }
    // Splitting at the first colon leaves later ones in the value, as in "Notification-ID: a:b".
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || trimmed(line.substr(0, colon)).empty()) {
      return invalid("a header line without a name");
    }
    readHeader(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)), result.response);
  }
  result.status = ParseResult::Status::kComplete;
  // The 4 is the length of "\r\n\r\n". Bytes after it, such as a -CALLBACK that follows an -OK,
  // stay for the next call.
  result.consumed = end + 4;
  return result;
}

}  // namespace quillet::gntp
