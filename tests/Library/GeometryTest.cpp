/*
 * Checks the conversion from coordinates that grow upwards to a distance measured down from the
 * primary rectangle's top edge.
 */
#include <gtest/gtest.h>

#include "Library/Geometry.h"
#include "tests/support/TestValues.h"

namespace quillet {
namespace {

using test::rect;

TEST(GeometryTest, TopLeftYIsTheDistanceFromThePrimaryTop) {
  const Rect primary = rect(0, 0, 1440, 900);
  EXPECT_EQ(topLeftY(primary, rect(0, 0, 1440, 900)), 0.0);
  // The top edge lies at 500 + 200 = 700, and 900 - 700 = 200. A rectangle above the primary's top
  // gives a negative result.
  EXPECT_EQ(topLeftY(primary, rect(10, 500, 300, 200)), 200.0);
  EXPECT_EQ(topLeftY(primary, rect(0, 900, 100, 100)), -100.0);
  EXPECT_EQ(topLeftY(rect(0, 0, 0, 0), rect(0, 5, 10, 20)), -25.0);
}

}  // namespace
}  // namespace quillet
