// GNTP messages byte for byte, the password's key hash against values
// computed elsewhere, and answers read from well-formed, odd and hostile input.
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Library/Gntp.h"

namespace quillet::gntp {
namespace {

// Eight bytes, which the "Length: 8" of the NOTIFY test has to match. There are line breaks among
// them, so that test would notice if picture data were folded like header text.
const std::vector<std::uint8_t> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Counts up from 0 to 15. A fixed salt makes the key hash repeatable, and its hex form can be read
// off at a glance.
std::vector<std::uint8_t> saltBytes() {
  std::vector<std::uint8_t> salt(16);
  std::iota(salt.begin(), salt.end(), std::uint8_t{0});
  return salt;
}

// The same password and salt go through both algorithms, so only the digest differs: 64 hex digits
// for SHA-256, 128 for SHA-512. The comparison is exact, so the digits have to stay upper-case.
TEST(GntpTest, KeyHashIsTheHashOfTheSaltedPasswordsHash) {
  const std::vector<std::uint8_t> salt = saltBytes();
  const KeyHash sha256 = makeKeyHash("p\xC3\xA4ss word", salt, HashAlgorithm::kSha256);
  EXPECT_EQ(sha256.algorithm, "SHA256");
  EXPECT_EQ(sha256.keyHashHex, "7E35ED985C8008C32571C27C2262734C3F14EED54383D57AEFC53AE50FAEF39D");
  EXPECT_EQ(sha256.saltHex, "000102030405060708090A0B0C0D0E0F");
  const KeyHash sha512 = makeKeyHash("p\xC3\xA4ss word", salt, HashAlgorithm::kSha512);
  EXPECT_EQ(sha512.algorithm, "SHA512");
  EXPECT_EQ(sha512.keyHashHex,
            "0A548AEDA6CF3E26D37F0520F012F031240A94148FD97706D421588A8C792DA6777204D6B7E62ED7547D781DC920173211AAE7CEB4"
            "A992911B699AE10061270F");
}

// A raw line break in a value would end the header early and turn the rest into a line of its own.
// A CR LF pair counts as one break and becomes one space, while "\n\n" becomes two, so
// "A\n\nB\r\n" ends up as "A  B " with its trailing space kept. A byte that is not valid UTF-8 is
// replaced by U+FFFD, and valid multi-byte characters pass unchanged.
TEST(GntpTest, HeaderValuesKeepToOneLine) {
  struct Case {
    std::string text;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"A\nB", "A B"},
      {"A\r\nB", "A B"},
      {"A\rB", "A B"},
      {"A\n\nB\r\n", "A  B "},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(headerValue(c.text), c.value) << c.text;
  }
}

// The count in the first block has to agree with the number of blocks after it, and a blank line
// ends each block. The display name repeats the notification's name, and every notification is
// registered as enabled.
TEST(GntpTest, RegisterMessage) {
  EXPECT_EQ(registerMessage({.applicationName = "My\r\nApp", .notificationNames = {"Message", "Alert"}}, std::nullopt),
            "GNTP/1.0 REGISTER NONE\r\n"
            "Application-Name: My App\r\n"
            "Notifications-Count: 2\r\n"
            "\r\n"
            "Notification-Name: Message\r\n"
            "Notification-Display-Name: Message\r\n"
            "Notification-Enabled: True\r\n"
            "\r\n"
            "Notification-Name: Alert\r\n"
            "Notification-Display-Name: Alert\r\n"
            "Notification-Enabled: True\r\n"
            "\r\n");
  // With a key, the first line also carries the algorithm, the hash and the salt, joined by ":"
  // and ".". NONE stays in front of them, since the key does not make the message encrypted. An
  // empty list of names still yields a count of 0 and the closing blank line.
  const KeyHash key{.algorithm = "SHA256", .keyHashHex = "AB12", .saltHex = "CD34"};
  EXPECT_EQ(registerMessage({.applicationName = "A", .notificationNames = {}}, key),
            "GNTP/1.0 REGISTER NONE SHA256:AB12.CD34\r\n"
            "Application-Name: A\r\n"
            "Notifications-Count: 0\r\n"
            "\r\n");
}

TEST(GntpTest, NotifyMessageWithPictureAndCallback) {
  // Two of these values are changed on the way out: priority 5 is cut to 2, the top of the range,
  // and the line break in the text becomes a space.
  Notification notification{.applicationName = "App",
                            .notificationName = "Message",
                            .title = "Title",
                            .text = "Sub\nBody",
                            .id = "quillet-7",
                            .coalescingId = "record-1",
                            .sticky = true,
                            .priority = 5,
                            .iconPNG = kPng,
                            .callbackContext = "quillet-7",
                            .callbackContextType = "quillet-notification"};
  // The identifier is computed from the picture's bytes. The same string has to appear in the icon
  // header and in the Identifier line, because that is what ties the header to the data.
  const std::string id = md5Hex(kPng);
  EXPECT_EQ(id, "e9dd2797018cad79186e03e8c5aec8dc");
  // The picture follows the blank line that ends the headers, with its own Identifier and Length,
  // another blank line, the raw bytes and two line ends. Length counts the picture's bytes alone,
  // 8 here, and not the line ends after them. The messages are compared whole, so a change in the
  // order of the headers fails as well.
  const std::string expected =
      "GNTP/1.0 NOTIFY NONE\r\n"
      "Application-Name: App\r\n"
      "Notification-Name: Message\r\n"
      "Notification-Title: Title\r\n"
      "Notification-ID: quillet-7\r\n"
      "Notification-Text: Sub Body\r\n"
      "Notification-Sticky: True\r\n"
      "Notification-Priority: 2\r\n"
      "Notification-Coalescing-ID: record-1\r\n"
      "Notification-Icon: x-growl-resource://" +
      id +
      "\r\n"
      "Notification-Callback-Context: quillet-7\r\n"
      "Notification-Callback-Context-Type: quillet-notification\r\n"
      "\r\n"
      "Identifier: " +
      id +
      "\r\n"
      "Length: 8\r\n"
      "\r\n" +
      std::string(kPng.begin(), kPng.end()) + "\r\n\r\n";
  EXPECT_EQ(notifyMessage(notification, std::nullopt), expected);
}

// Fields left at their defaults for the identifier, coalescing, icon and callback produce no
// header at all, whereas an empty title and text still get theirs. Priority -9 is raised to -2,
// the bottom of the range.
TEST(GntpTest, PlainNotifyHasNoResourceNorCallback) {
  Notification plain;
  plain.applicationName = "App";
  plain.notificationName = "N";
  plain.priority = -9;
  EXPECT_EQ(notifyMessage(plain, std::nullopt),
            "GNTP/1.0 NOTIFY NONE\r\n"
            "Application-Name: App\r\n"
            "Notification-Name: N\r\n"
            "Notification-Title: \r\n"
            "Notification-Text: \r\n"
            "Notification-Sticky: False\r\n"
            "Notification-Priority: -2\r\n"
            "\r\n");
}

TEST(GntpTest, ReadsAnswers) {
  // The input runs on into the start of a second message. The parse has to stop at the first blank
  // line and report only the bytes up to there as consumed, so that the rest can be read as the
  // next message. A header with no field checked here, such as Origin-Software-Name, does not stop
  // it.
  ParseResult ok = parseResponse(
      "GNTP/1.0 -OK NONE\r\nResponse-Action: NOTIFY\r\nNotification-ID: quillet-1\r\n"
      "Origin-Software-Name: X\r\n\r\nGNTP/1.0 -CALLBACK");
  ASSERT_EQ(ok.status, ParseResult::Status::kComplete);
  EXPECT_EQ(ok.response.kind, ResponseKind::kOk);
  EXPECT_EQ(ok.response.action, "NOTIFY");
  EXPECT_EQ(ok.response.notificationId, "quillet-1");
  EXPECT_EQ(ok.consumed, std::string("GNTP/1.0 -OK NONE\r\nResponse-Action: NOTIFY\r\nNotification-ID: quillet-1\r\n"
                                     "Origin-Software-Name: X\r\n\r\n")
                             .size());

  // Header names are matched in any case, and blanks around a value are trimmed, so the
  // description loses the extra space on both sides.
  ParseResult error =
      parseResponse("GNTP/1.0 -ERROR NONE\r\nerror-code: 402\r\nERROR-DESCRIPTION:  Unknown notification \r\n\r\n");
  ASSERT_EQ(error.status, ParseResult::Status::kComplete);
  EXPECT_EQ(error.response.kind, ResponseKind::kError);
  EXPECT_EQ(error.response.errorCode, 402);
  EXPECT_EQ(error.response.errorDescription, "Unknown notification");
}

// Each known outcome is accepted in two spellings, such as "TIMEDOUT" and "TIMEOUT", and in mixed
// case. An unknown word is reported as kOther; it does not make the message invalid.
TEST(GntpTest, CallbackResults) {
  struct Case {
    std::string result;
    CallbackResult expected;
  };
  const std::vector<Case> cases = {
      {"CLICKED", CallbackResult::kClicked},   {"click", CallbackResult::kClicked},
      {"CLOSED", CallbackResult::kClosed},     {"Close", CallbackResult::kClosed},
      {"TIMEDOUT", CallbackResult::kTimedOut}, {"TIMEOUT", CallbackResult::kTimedOut},
      {"EXPLODED", CallbackResult::kOther},
  };
  for (const Case& c : cases) {
    const ParseResult parsed = parseResponse(
        "GNTP/1.0 -CALLBACK NONE\r\nResponse-Action: NOTIFY\r\n"
        "Notification-ID: n1\r\nNotification-Callback-Result: " +
        c.result +
        "\r\nNotification-Callback-Context: ctx\r\n"
        "Notification-Callback-Context-Type: t\r\n\r\n");
    // An assertion leaves the whole test, so after the first row that fails to parse the remaining
    // rows are not checked.
    ASSERT_EQ(parsed.status, ParseResult::Status::kComplete) << c.result;
    EXPECT_EQ(parsed.response.kind, ResponseKind::kCallback);
    EXPECT_EQ(parsed.response.callbackResult, c.expected) << c.result;
    EXPECT_EQ(parsed.response.callbackContext, "ctx");
    EXPECT_EQ(parsed.response.callbackContextType, "t");
  }
}

// Incomplete means that more bytes could still finish the message, as with "GNT" or a missing
// blank line. Invalid means that no further input could help, so "HTTP/1.1" is refused without
// waiting for the end of the headers. The encryption word may be left out of the first line, but
// one other than NONE is refused.
TEST(GntpTest, IncompleteAndRefusedInput) {
  // The NUL is part of the input, so the string is built with an explicit length, less one for the
  // terminator. Built from the pointer alone it would stop after "A: b" and test an incomplete
  // message instead.
  static constexpr char kWithNul[] = "GNTP/1.0 -OK NONE\r\nA: b\0c\r\n\r\n";
  struct Case {
    std::string input;
    ParseResult::Status status;
  };
  const std::vector<Case> cases = {
      {"", ParseResult::Status::kIncomplete},
      {"GNT", ParseResult::Status::kIncomplete},
      {"GNTP/1.0 -OK NONE\r\nResponse-Action: REG", ParseResult::Status::kIncomplete},
      {"GNTP/1.0 -OK NONE\r\n", ParseResult::Status::kIncomplete},
      {"GNTP/1.0 -OK\r\n\r\n", ParseResult::Status::kComplete},
      {"HTTP/1.1 200 OK\r\n", ParseResult::Status::kInvalid},
      {"\x16\x03\x01 random bytes", ParseResult::Status::kInvalid},
      {"GNTP/2.0 -OK NONE\r\n\r\n", ParseResult::Status::kInvalid},
      {"GNTP/1.0 -MAYBE NONE\r\n\r\n", ParseResult::Status::kInvalid},
      {"GNTP/1.0 -OK AES:0011\r\n\r\n", ParseResult::Status::kInvalid},
      {"GNTP/1.0 -OK NONE\r\nno colon here\r\n\r\n", ParseResult::Status::kInvalid},
      {"GNTP/1.0 -OK NONE\r\n: empty name\r\n\r\n", ParseResult::Status::kInvalid},
      {std::string(kWithNul, sizeof kWithNul - 1), ParseResult::Status::kInvalid},
      {"GNTP/1.0 -OK NONE\r\nA: b\nc\r\n\r\n", ParseResult::Status::kInvalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseResponse(c.input).status, c.status) << c.input;
  }
}

TEST(GntpTest, SizeLimit) {
  // This prefix is 30 bytes long. With 100 bytes of padding and the 4 that end the headers the
  // message has 134 and fits into 200; with twice the padding it has 234.
  const std::string header = "GNTP/1.0 -OK NONE\r\nX-Padding: ";
  const std::string padding(100, 'x');
  EXPECT_EQ(parseResponse(header + padding + "\r\n\r\n", 200).status, ParseResult::Status::kComplete);
  // Too long, whether or not the end has arrived.
  EXPECT_EQ(parseResponse(header + padding + padding + "\r\n\r\n", 200).status, ParseResult::Status::kInvalid);
  // At 230 bytes the limit is passed although the headers have not ended. If this were reported as
  // incomplete, a reader could go on collecting bytes without bound.
  EXPECT_EQ(parseResponse(header + padding + padding, 200).status, ParseResult::Status::kInvalid);
  // With no limit given, padding of kMaximumResponseSize plus the 30 bytes before it is too much.
  EXPECT_EQ(parseResponse(header + std::string(kMaximumResponseSize, 'x')).status, ParseResult::Status::kInvalid);
}

}  // namespace
}  // namespace quillet::gntp
