/*
 * Checks how HTTP dates are read and for how long a response counts as fresh, judged by its
 * headers. Date rows pair a text with seconds since 1970, or with no value where the text is
 * refused. The freshness rows are built on the same instant, kNov1994, with a second date ten
 * minutes later, so that the expected lifetimes can be worked out by hand. A response with no time
 * left yields no value, not a lifetime of zero.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Library/HttpCaching.h"

namespace quillet::http {
namespace {

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr int64_t kNov1994 = 784111777;

// Case and surrounding white space are forgiven, but the shape of each form is not. Times before
// 1970 are valid and negative, so -1 is a real result and a refusal needs the empty optional. The
// leap second 23:59:60 counts as the first second of the next day. 29 February exists in 2000 but
// not in 1900, which is divisible by 100 and not by 400.
TEST(HttpDateTest, ReadsTheThreeFormsAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kNov1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kNov1994},
      {"Sun Nov  6 08:49:37 1994", kNov1994},
      {"Sun Nov 06 08:49:37 1994", kNov1994},
      {"  sun, 06 NOV 1994 08:49:37 gmt\r\n", kNov1994},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
      {"Monday, 01-Jan-01 00:00:00 GMT", 978307200},  // a two-digit year below 70 is in this century
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Thu, 30 Jun 2016 23:59:60 GMT", 1467331200},  // a leap second
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 29 Feb 1900 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nox 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},  // the two-digit form names the day in full
      {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseHttpDate(c.text), c.seconds) << c.text;
  }
}

// A max-age outranks Expires, and Age is taken off either one. Expires is measured from Date:
// 08:59:37 less 08:49:37 is 600 seconds, and an Age of 60 leaves 540. Without a readable Date the
// time received is used, 100 seconds later, which leaves 500. Bad values are not treated alike: a
// malformed max-age or Expires makes the response stale, while a malformed Age is ignored.
TEST(HttpFreshnessTest, LifetimesFromTheCachingHeaders) {
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  const std::string inTenMinutes = "Sun, 06 Nov 1994 08:59:37 GMT";
  struct Case {
    const char* what;
    HeaderFields headers;
    std::optional<double> lifetime;
  };
  const Case cases[] = {
      {"no caching header: the default", {{"Content-Type", "image/png"}}, kDefaultFreshnessSeconds},
      {"max-age", {{"Cache-Control", "max-age=120"}}, 120},
      {"max-age among others, any case", {{"cache-control", "public, MAX-AGE=90 , immutable"}}, 90},
      {"a quoted max-age", {{"Cache-Control", "max-age=\"45\""}}, 45},
      {"the first max-age counts", {{"Cache-Control", "max-age=10"}, {"Cache-Control", "max-age=20"}}, 10},
      {"max-age wins over Expires", {{"Date", date}, {"Expires", inTenMinutes}, {"Cache-Control", "max-age=5"}}, 5},
      {"max-age=0", {{"Cache-Control", "max-age=0"}}, std::nullopt},
      {"a malformed max-age is stale", {{"Cache-Control", "max-age=soon"}}, std::nullopt},
      {"a negative max-age is stale", {{"Cache-Control", "max-age=-5"}}, std::nullopt},
      {"a huge max-age is saturated",
       {{"Cache-Control", "max-age=99999999999999999999"}},
       static_cast<double>(kMaxDeltaSeconds)},
      {"no-store", {{"Cache-Control", "max-age=600, no-store"}}, std::nullopt},
      {"no-cache", {{"Cache-Control", "no-cache"}}, std::nullopt},
      {"no-cache naming fields", {{"Cache-Control", "no-cache=\"Set-Cookie\", max-age=60"}}, std::nullopt},
      {"no-cache in a second field", {{"Cache-Control", "max-age=60"}, {"Cache-Control", "no-cache"}}, std::nullopt},
      {"Pragma no-cache without Cache-Control", {{"Pragma", "no-cache"}}, std::nullopt},
      {"Pragma no-cache beside Cache-Control", {{"Pragma", "no-cache"}, {"Cache-Control", "max-age=30"}}, 30},
      {"Expires against Date", {{"Date", date}, {"Expires", inTenMinutes}}, 600},
      {"Expires in the past", {{"Date", inTenMinutes}, {"Expires", date}}, std::nullopt},
      {"Expires equal to Date", {{"Date", date}, {"Expires", date}}, std::nullopt},
      {"an Expires that is no date", {{"Date", date}, {"Expires", "0"}}, std::nullopt},
      {"Expires without Date: against the time received", {{"Expires", inTenMinutes}}, 600 - 100},
      {"Expires with a bad Date: against the time received",
       {{"Date", "yesterday"}, {"Expires", inTenMinutes}},
       600 - 100},
      {"Age is taken off", {{"Cache-Control", "max-age=100"}, {"Age", "30"}}, 70},
      {"Age off Expires", {{"Date", date}, {"Expires", inTenMinutes}, {"Age", "60"}}, 540},
      {"Age beyond the lifetime", {{"Cache-Control", "max-age=100"}, {"Age", "100"}}, std::nullopt},
      {"a malformed Age is ignored", {{"Cache-Control", "max-age=100"}, {"Age", "old"}}, 100},
  };
  for (const Case& c : cases) {
    // The second argument is the time received, in seconds since 1970. It affects only the rows
    // where Expires has no usable Date to be measured from.
    EXPECT_EQ(freshnessLifetime(c.headers, kNov1994 + 100), c.lifetime) << c.what;
  }
  // With no header to set a lifetime, the third argument is used in place of
  // kDefaultFreshnessSeconds.
  EXPECT_EQ(freshnessLifetime({}, 0, 42), 42);
}

// The first matching field wins, so "eTaG" is taken although the later "ETag" is there too. The
// value keeps its quotes, and a missing field gives no value, which differs from an empty one.
TEST(HttpFreshnessTest, HeaderNamesAreMatchedWithoutRegardToCase) {
  const HeaderFields headers{{"X-Other", "1"}, {"eTaG", "\"a\""}, {"ETag", "\"b\""}};
  EXPECT_EQ(headerValue(headers, "etag"), "\"a\"");
  EXPECT_EQ(headerValue(headers, "Expires"), std::nullopt);
}

}  // namespace
}  // namespace quillet::http
