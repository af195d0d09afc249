// The decimal kind of number on its way to the engine and back.
#include <optional>

#include <gtest/gtest.h>

#include "Library/DecimalArithmetic.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/TestDecimals.h"

namespace quillet {
namespace {

using test::decimal;

// Pins what becomes of a decimal on its way through the engine's descriptors: it turns into a
// 64-bit float, so a real and not a decimal comes back, both for a bare number and for one inside
// a list.
TEST(ScriptValueDecimalTest, GoesToTheEngineAsARealAndComesBackAsOne) {
  std::optional<ae::Descriptor> descriptor = descriptorFromScriptValue(decimal("1000"));
  ASSERT_TRUE(descriptor.has_value());
  EXPECT_EQ(descriptor->type(), ae::typeIEEE64BitFloatingPoint);
  EXPECT_EQ(descriptor->realIf(), std::optional<double>(1000.0));
  std::optional<ScriptValue> back = scriptValueFromDescriptor(*descriptor);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, ScriptValue::real(1000.0));

  // 0.1 has no exact binary form, so this holds only if the decimal is turned into the same double
  // as the C++ literal 0.1.
  descriptor = descriptorFromScriptValue(ScriptValue(List{decimal("0.1")}));
  ASSERT_TRUE(descriptor.has_value());
  back = scriptValueFromDescriptor(*descriptor);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, ScriptValue(List{ScriptValue::real(0.1)}));
}

}  // namespace
}  // namespace quillet
