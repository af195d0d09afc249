#include "Library/Comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Library/DecimalArithmetic.h"
#include "Library/TextForm.h"

namespace quillet {

namespace {

// Collators are built once, for the user's locale as the process found it.
const icu::Collator* collator(bool numeric) {
  static const auto make = [](bool withNumbers) -> std::unique_ptr<icu::Collator> {
    UErrorCode status = U_ZERO_ERROR;
    // ICU reads the C and POSIX locales as en_US_POSIX, whose collation is
    // plain ASCII order with capitals first: it would ignore neither case
    // nor anything else. Such a user has chosen no language, so take the
    // language-neutral root collation.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") {
      locale = icu::Locale::getRoot();
    }
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !c) {
      status = U_ZERO_ERROR;
      c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
      if (U_FAILURE(status)) {
        return nullptr;
      }
    }
    c->setStrength(icu::Collator::SECONDARY);
    if (withNumbers) {
      c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    return c;
  };
  static const std::unique_ptr<icu::Collator> plain = make(false);
  static const std::unique_ptr<icu::Collator> numbers = make(true);
  return numeric ? numbers.get() : plain.get();
}

int sign(int v) { return (v > 0) - (v < 0); }

int compareTexts(const std::string& a, const std::string& b, Comparison comparison) {
  switch (comparison) {
    case Comparison::Compare:
      // UTF-8 byte order is code-point order.
      return sign(a.compare(b));
    case Comparison::CaseInsensitiveCompare: {
      icu::UnicodeString ua = icu::UnicodeString::fromUTF8(a);
      return sign(ua.caseCompare(icu::UnicodeString::fromUTF8(b), U_FOLD_CASE_DEFAULT));
    }
    case Comparison::LocalizedCaseInsensitiveCompare:
    case Comparison::LocalizedStandardCompare: {
      const icu::Collator* c = collator(comparison == Comparison::LocalizedStandardCompare);
      if (!c) {
        return sign(a.compare(b));
      }
      UErrorCode status = U_ZERO_ERROR;
      UCollationResult r = c->compareUTF8(a, b, status);
      if (U_FAILURE(status)) {
        return sign(a.compare(b));
      }
      return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
    }
  }
  return 0;
}

/// An integer against a real (not NaN), exactly: the integer as a double
/// would round above 2^53, making unequal values equal and the order
/// intransitive.
int compareIntegerWithReal(const Number& integer, double real) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  constexpr double kTwoTo64 = 18446744073709551616.0;
  const double whole = std::trunc(real);
  // Ties on the whole part go to the fraction: 2 < 2.5, -2 > -2.5.
  const int fraction = real > whole ? -1 : (real < whole ? 1 : 0);
  if (integer.isUnsigned64()) {
    if (real < 0) {
      return 1;
    }
    if (real >= kTwoTo64) {
      return -1;
    }
    const uint64_t u = integer.toUInt64();
    const auto w = static_cast<uint64_t>(whole);
    return u != w ? (u > w ? 1 : -1) : fraction;
  }
  if (real >= kTwoTo63) {
    return -1;
  }
  if (real < -kTwoTo63) {
    return 1;
  }
  const int64_t i = integer.toInt64();
  const auto w = static_cast<int64_t>(whole);
  return i != w ? (i > w ? 1 : -1) : fraction;
}

/// A decimal against any number, exactly. Rounding to the nearest double
/// never reverses an order, so approximations that differ decide at once;
/// only equal ones need the decimal values. A real counts as the decimal it
/// reads as (its shortest text), so the real 0.1 equals the decimal 0.1.
int compareWithDecimal(const Number& a, const Number& b) {
  const double da = a.toDouble();
  const double db = b.toDouble();
  // NaN sorts first, as among reals.
  if (std::isnan(da) || std::isnan(db)) {
    return std::isnan(da) == std::isnan(db) ? 0 : (std::isnan(da) ? -1 : 1);
  }
  if (da != db) {
    return da < db ? -1 : 1;
  }
  std::optional<Decimal> x = Decimal::fromNumber(a);
  std::optional<Decimal> y = Decimal::fromNumber(b);
  return x && y ? x->compare(*y) : 0;
}

int rank(const ScriptValue& v) {
  if (v.isNumber()) {
    return 0;
  }
  if (v.isText()) {
    return 1;
  }
  return 2;
}

}  // namespace

std::optional<Comparison> comparisonNamed(std::string_view name) {
  if (name == "compare") {
    return Comparison::Compare;
  }
  if (name == "caseInsensitiveCompare") {
    return Comparison::CaseInsensitiveCompare;
  }
  if (name == "localizedCaseInsensitiveCompare") {
    return Comparison::LocalizedCaseInsensitiveCompare;
  }
  if (name == "localizedStandardCompare") {
    return Comparison::LocalizedStandardCompare;
  }
  return std::nullopt;
}

int compareValues(const ScriptValue& a, const ScriptValue& b, Comparison comparison) {
  int ra = rank(a);
  int rb = rank(b);
  if (ra != rb) {
    return ra < rb ? -1 : 1;
  }
  if (ra == 0) {
    const Number& na = *a.numberIf();
    const Number& nb = *b.numberIf();
    if (na.isDecimal() || nb.isDecimal()) {
      return compareWithDecimal(na, nb);
    }
    if (!na.isReal() && !nb.isReal()) {
      if (na.isUnsigned64() || nb.isUnsigned64()) {
        uint64_t ua = na.toUInt64();
        uint64_t ub = nb.toUInt64();
        // A negative signed value is below every unsigned one.
        if (!na.isUnsigned64() && na.toInt64() < 0) {
          return -1;
        }
        if (!nb.isUnsigned64() && nb.toInt64() < 0) {
          return 1;
        }
        return (ua > ub) - (ua < ub);
      }
      int64_t ia = na.toInt64();
      int64_t ib = nb.toInt64();
      return (ia > ib) - (ia < ib);
    }
    double da = na.toDouble();
    double db = nb.toDouble();
    // NaN sorts first, so the order stays strict and sorting stays safe.
    if (std::isnan(da) || std::isnan(db)) {
      return std::isnan(da) == std::isnan(db) ? 0 : (std::isnan(da) ? -1 : 1);
    }
    if (!na.isReal()) {
      return compareIntegerWithReal(na, db);
    }
    if (!nb.isReal()) {
      return -compareIntegerWithReal(nb, da);
    }
    return (da > db) - (da < db);
  }
  if (ra == 1) {
    return compareTexts(*a.textIf(), *b.textIf(), comparison);
  }
  return compareTexts(textForm(a), textForm(b), comparison);
}

void sortValues(List& values, Comparison comparison) {
  std::stable_sort(values.begin(), values.end(), [comparison](const ScriptValue& a, const ScriptValue& b) {
    return compareValues(a, b, comparison) < 0;
  });
}

}  // namespace quillet
