// How long a response fetched over HTTP may be reused, read from its caching
// headers, for a private cache that never revalidates: a response is either
// fresh for a number of seconds or not stored at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::http {

/// The header fields of one response, in the order received; names as sent
/// (they are compared without regard to case), values without the line end.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

/// How long a response without Cache-Control max-age and without Expires
/// stays fresh: five minutes, so that an image the server changes shows
/// within minutes while a menu rebuilt every few seconds reuses it.
inline constexpr double kDefaultFreshnessSeconds = 300;

/// The largest lifetime a header can give (the delta-seconds limit of HTTP
/// caching: a larger number counts as this one).
inline constexpr int64_t kMaxDeltaSeconds = 2147483648;

/// Seconds since 1970-01-01 UTC of an HTTP-date in any of its three forms:
/// "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" and
/// "Sun Nov  6 08:49:37 1994". Names of days and months are matched without
/// regard to case; a two-digit year is read as the one within 50 years of
/// 2000 that is closest (70 to 99 are 1970s to 1990s). None for anything
/// else, including impossible dates such as 31 February.
std::optional<int64_t> parseHttpDate(std::string_view text);

/// The value of the first field named `name` (without regard to case); none
/// when there is no such field.
std::optional<std::string> headerValue(const HeaderFields& headers, std::string_view name);

/// How many seconds a response with `headers` stays fresh in a private
/// cache; none when it must not be stored:
/// - Cache-Control "no-store" or "no-cache" (revalidation is never done, so
///   a response that needs it is not kept), or, without Cache-Control,
///   Pragma "no-cache";
/// - Cache-Control "max-age=N" gives N (it wins over Expires); a malformed
///   max-age counts as stale;
/// - otherwise Expires gives its distance from the response's Date (from
///   `receivedAt`, seconds since 1970, when there is no valid Date); an
///   Expires that is not a date counts as already passed;
/// - otherwise `defaultSeconds`.
/// An Age field is taken off the lifetime. A lifetime of zero or less is
/// none.
std::optional<double> freshnessLifetime(const HeaderFields& headers, int64_t receivedAt,
                                        double defaultSeconds = kDefaultFreshnessSeconds);

}  // namespace quillet::http
