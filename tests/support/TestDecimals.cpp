/*
 * Parses a text as a Decimal and wraps its number as a script value; unreadable text fails the
 * test and gives a default ScriptValue.
 */
#include "tests/support/TestDecimals.h"

#include <optional>

#include <gtest/gtest.h>

#include "Library/DecimalArithmetic.h"

namespace quillet::test {

ScriptValue decimal(const char* text) {
  std::optional<Decimal> d = Decimal::fromText(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d ? ScriptValue(d->toNumber()) : ScriptValue();
}

}  // namespace quillet::test
