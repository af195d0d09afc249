/*
 * Works out from a response's header fields for how many seconds it stays fresh, and reads the
 * three HTTP date forms this needs. freshnessLifetime takes max-age, else Expires, else the
 * caller's default, and subtracts Age; an empty result covers both a ban on reuse and a lifetime
 * already used up. Dates go through Cursor, whose failure flag sticks, so that parseHttpDate can
 * read a whole form and check it at the end. The calendar arithmetic that follows uses neither
 * locale nor time zone data.
 */
#include "Library/HttpCaching.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace quillet::http {

namespace {

constexpr std::array<std::string_view, 7> kShortDays{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<std::string_view, 7> kLongDays{"monday", "tuesday",  "wednesday", "thursday",
                                                    "friday", "saturday", "sunday"};
// A month's position gives its number, so the order matters here; the day names are only searched.
constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};

// ASCII only, unlike std::tolower, so the locale has no say in how names compare.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

/// Reads the date's parts from left to right; every read fails once one has.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool ok() const { return ok_; }
  bool atEnd() const { return ok_ && text_.empty(); }

  /// Exactly `count` digits (or 1 to `count` when `upTo`).
  int digits(size_t count, bool upTo = false) {
    // With `upTo`, a longer run of digits is no error here: reading stops after `count` and the
    // next read meets the rest. A lone "6" with a count of 2 fails unless `upTo` is set.
    size_t taken = 0;
    int value = 0;
    while (ok_ && taken < count && taken < text_.size() && isDigit(text_[taken])) {
      value = value * 10 + (text_[taken] - '0');
      ++taken;
    }
    if (taken == 0 || (!upTo && taken != count)) {
      ok_ = false;
      return 0;
    }
    text_.remove_prefix(taken);
    return value;
  }
  std::string_view letters() {
    // This may still take letters after an earlier failure, which does not matter because nothing
    // sets ok_ back to true.
    size_t taken = 0;
    while (taken < text_.size() &&
           ((text_[taken] >= 'a' && text_[taken] <= 'z') || (text_[taken] >= 'A' && text_[taken] <= 'Z'))) {
      ++taken;
    }
    if (taken == 0) {
      ok_ = false;
    }
    std::string_view word = text_.substr(0, taken);
    text_.remove_prefix(taken);
    return word;
  }
  void expect(char c) {
    if (ok_ && !text_.empty() && text_.front() == c) {
      text_.remove_prefix(1);
    } else {
      ok_ = false;
    }
  }
  bool next(char c) const { return ok_ && !text_.empty() && text_.front() == c; }
  /// One or more spaces.
  void spaces() {
    expect(' ');
    while (next(' ')) {
      text_.remove_prefix(1);
    }
  }
  /// A month name; its number from 1.
  int month() {
    std::string_view word = letters();
    for (size_t i = 0; ok_ && i < kMonths.size(); ++i) {
      if (equalsIgnoringCase(word, kMonths[i])) {
        return static_cast<int>(i) + 1;
      }
    }
    ok_ = false;
    return 0;
  }
  /// "HH:MM:SS", as seconds of the day.
  int64_t timeOfDay() {
    // A failed read gives 0, so the range check and the sum still work on defined values; the
    // caller learns of the failure from ok_.
    const int hours = digits(2);
    expect(':');
    const int minutes = digits(2);
    expect(':');
    const int seconds = digits(2);
    // 60 is a leap second.
    if (hours > 23 || minutes > 59 || seconds > 60) {
      ok_ = false;
    }
    return int64_t{hours} * 3600 + minutes * 60 + seconds;
  }
  void fail() { ok_ = false; }

 private:
  std::string_view text_;
  bool ok_ = true;
};

// A century is a leap year only when 400 divides it: 2000 is one, 1900 is not.
bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int64_t year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<size_t>(month - 1)];
}

/// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Months count from March as 0 to February as 11, and (153 * m + 2) / 5 is the number of days
  // before month m: 31 for April (m = 1), 61 for May (m = 2).
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days. For 1970-01-01 the year is 1969, the era 4 and the day of
  // the era 135080; 584388 + 135080 - 719468 gives 0.
  return era * 146097 + dayOfEra - 719468;
}

std::optional<int64_t> secondsSinceEpoch(int64_t year, int month, int day, int64_t timeOfDay) {
  // The month has to be checked before daysInMonth, which uses it as a table index.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
    return std::nullopt;
  }
  return daysFromCivil(year, month, day) * 86400 + timeOfDay;
}

// Tells only whether the word is a day's name; it is not compared with the date.
bool isDayName(std::string_view word, const std::array<std::string_view, 7>& names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return equalsIgnoringCase(word, name); });
}

/// A delta-seconds value (digits only), saturated at kMaxDeltaSeconds.
std::optional<int64_t> deltaSeconds(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) {
    return std::nullopt;
  }
  int64_t value = 0;
  for (char c : text) {
    // Clamping at each digit, not after the loop, bounds the value that the next step multiplies
    // by ten, however long the text is.
    value = std::min(kMaxDeltaSeconds, value * 10 + (c - '0'));
  }
  return value;
}

// `value` is a view into the header field, so a Directive must not outlive the headers it was read
// from.
struct Directive {
  std::string name;  // lower case
  std::string_view value;
};

/// The directives of every Cache-Control field, in order.
std::vector<Directive> cacheControlDirectives(const HeaderFields& headers, bool& present) {
  std::vector<Directive> directives;
  present = false;
  for (const auto& [name, value] : headers) {
    if (!equalsIgnoringCase(name, "cache-control")) {
      continue;
    }
    present = true;
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      std::string_view part = trimmed(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (part.empty()) {
        continue;
      }
      // For example, Max-Age = "60" gives the name max-age and the value 60 without its quotes; a
      // part without "=" is all name and has an empty value.
      const size_t equals = part.find('=');
      Directive directive;
      for (char c : trimmed(part.substr(0, equals))) {
        directive.name += lower(c);
      }
      if (equals != std::string_view::npos) {
        directive.value = trimmed(part.substr(equals + 1));
        if (directive.value.size() >= 2 && directive.value.front() == '"' && directive.value.back() == '"') {
          directive.value = directive.value.substr(1, directive.value.size() - 2);
        }
      }
      directives.push_back(std::move(directive));
    }
  }
  return directives;
}

// Compares whole list items, so "x, No-Cache" holds "no-cache" but "no-cache-x" does not.
bool listHolds(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (equalsIgnoringCase(trimmed(list.substr(0, comma)), token)) {
      return true;
    }
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<int64_t> parseHttpDate(std::string_view text) {
  Cursor in(trimmed(text));
  const std::string_view dayName = in.letters();
  if (!in.ok()) {
    return std::nullopt;
  }
  int64_t year = 0;
  int month = 0;
  int day = 0;
  int64_t timeOfDay = 0;
  // A comma after the day name leads to the two GMT forms, which the "-" after the day then tells
  // apart; no comma means the form that ends with the year.
  if (in.next(',')) {
    in.expect(',');
    in.spaces();
    day = in.digits(2);
    if (in.next('-')) {  // "Sunday, 06-Nov-94 08:49:37 GMT"
      if (!isDayName(dayName, kLongDays)) {
        return std::nullopt;
      }
      in.expect('-');
      month = in.month();
      in.expect('-');
      const int twoDigits = in.digits(2);
      // 94 becomes 1994, 70 becomes 1970 and 69 becomes 2069.
      year = twoDigits < 70 ? 2000 + twoDigits : 1900 + twoDigits;
    } else {  // "Sun, 06 Nov 1994 08:49:37 GMT"
      if (!isDayName(dayName, kShortDays)) {
        return std::nullopt;
      }
      in.spaces();
      month = in.month();
      in.spaces();
      year = in.digits(4);
    }
    in.spaces();
    timeOfDay = in.timeOfDay();
    in.spaces();
    if (!equalsIgnoringCase(in.letters(), "gmt")) {
      // Another zone word is still a successful read of letters, so the failure has to be recorded
      // by hand.
      in.fail();
    }
  } else {  // "Sun Nov  6 08:49:37 1994"
    if (!isDayName(dayName, kShortDays)) {
      return std::nullopt;
    }
    in.spaces();
    month = in.month();
    in.spaces();
    // A one-digit day is padded with a second space here, which spaces() has already taken.
    day = in.digits(2, true);
    in.spaces();
    timeOfDay = in.timeOfDay();
    in.spaces();
    year = in.digits(4);
  }
  // False after a failed read as well as on leftover text, so this one test guards all the values
  // above.
  if (!in.atEnd()) {
    return std::nullopt;
  }
  return secondsSinceEpoch(year, month, day, timeOfDay);
}

// Returns a copy of the first field with this name, in any case; later ones are ignored.
std::optional<std::string> headerValue(const HeaderFields& headers, std::string_view name) {
  for (const auto& [field, value] : headers) {
    if (equalsIgnoringCase(field, name)) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<double> freshnessLifetime(const HeaderFields& headers, int64_t receivedAt, double defaultSeconds) {
  bool hasCacheControl = false;
  const std::vector<Directive> directives = cacheControlDirectives(headers, hasCacheControl);
  std::optional<std::string_view> maxAge;
  for (const Directive& directive : directives) {
    // Either directive settles it wherever it stands in the list, and whatever value it carries.
    if (directive.name == "no-store" || directive.name == "no-cache") {
      return std::nullopt;
    }
    // The first max-age wins: "max-age=60, max-age=10" gives 60.
    if (directive.name == "max-age" && !maxAge) {
      maxAge = directive.value;
    }
  }
  if (!hasCacheControl) {
    if (std::optional<std::string> pragma = headerValue(headers, "pragma"); pragma && listHolds(*pragma, "no-cache")) {
      return std::nullopt;
    }
  }

  double lifetime = defaultSeconds;
  if (maxAge) {
    std::optional<int64_t> seconds = deltaSeconds(*maxAge);
    // A max-age that is empty or not a plain number ends reuse; it does not fall through to
    // Expires.
    if (!seconds) {
      return std::nullopt;
    }
    lifetime = static_cast<double>(*seconds);
  } else if (std::optional<std::string> expiresText = headerValue(headers, "expires")) {
    std::optional<int64_t> expires = parseHttpDate(*expiresText);
    // An unreadable date such as "0" counts as already expired instead of giving the default
    // lifetime.
    if (!expires) {
      return std::nullopt;
    }
    std::optional<int64_t> date;
    if (std::optional<std::string> dateText = headerValue(headers, "date")) {
      date = parseHttpDate(*dateText);
    }
    // Both times come from the server where possible, so a wrong local clock does not matter:
    // Expires 1000 and Date 400 give 600 seconds. receivedAt steps in when Date is absent or
    // unreadable.
    lifetime = static_cast<double>(std::min(*expires - date.value_or(receivedAt), kMaxDeltaSeconds));
  }
  // Age is time the response has already spent in caches: max-age=60 with Age 45 leaves 15. It is
  // taken off the default lifetime too, and an unreadable Age is ignored.
  if (std::optional<std::string> ageText = headerValue(headers, "age")) {
    if (std::optional<int64_t> age = deltaSeconds(trimmed(*ageText))) {
      lifetime -= static_cast<double>(*age);
    }
  }
  // Negated so that a NaN from the caller's default is refused along with zero and negative
  // lifetimes.
  if (!(lifetime > 0)) {
    return std::nullopt;
  }
  return lifetime;
}

}  // namespace quillet::http
