// The integers of the desktop's XSETTINGS, read from the property's bytes.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/desktop/XSettings.h"

namespace quillet::desktop {
namespace {

// Builds a settings property in either byte order.
class Property {
 public:
  // The header is 12 bytes: a byte-order mark (1 for most significant first, 0 for least) with
  // three zero bytes, the serial, and the entry count at offset 8. counted() patches that offset
  // in place, so the two must stay in step.
  explicit Property(bool msbFirst) : msbFirst_(msbFirst) {
    bytes_ = {static_cast<uint8_t>(msbFirst ? 1 : 0), 0, 0, 0};
    card(7, 4);  // serial
    card(0, 4);  // count, set by each entry
  }
  Property& integer(const std::string& name, int32_t value) {
    header(0, name);
    card(static_cast<uint32_t>(value), 4);
    return counted();
  }
  Property& text(const std::string& name, const std::string& value) {
    header(1, name);
    card(static_cast<uint32_t>(value.size()), 4);
    padded(value);
    return counted();
  }
  Property& color(const std::string& name) {
    header(2, name);
    for (int i = 0; i < 4; ++i) {
      card(0xffff, 2);
    }
    return counted();
  }
  // A cut leaves the count in the header as it was, so the property still promises all its
  // entries. With a cut of 2, the last integer of kMixed keeps two of its four bytes. The cut must
  // not exceed the bytes built so far.
  std::vector<uint8_t> bytes(size_t cut = 0) const {
    return {bytes_.begin(), bytes_.end() - static_cast<std::ptrdiff_t>(cut)};
  }

 private:
  // For a size of 4, the first byte written is the value shifted by 24 when msbFirst_ is set, and
  // by 0 otherwise.
  void card(uint32_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      const size_t shift = 8 * (msbFirst_ ? size - 1 - i : i);
      bytes_.push_back(static_cast<uint8_t>(value >> shift));
    }
  }
  // Pads the whole buffer to a multiple of 4, which pads the text correctly only because each text
  // starts on such a boundary. "Net/ThemeName" has 13 bytes and gets 3 zeros; a 4-byte name gets
  // none.
  void padded(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    while (bytes_.size() % 4 != 0) {
      bytes_.push_back(0);
    }
  }
  void header(uint8_t type, const std::string& name) {
    bytes_.push_back(type);
    bytes_.push_back(0);
    card(static_cast<uint32_t>(name.size()), 2);
    padded(name);
    card(3, 4);  // last-change serial
  }
  Property& counted() {
    ++count_;
    for (size_t i = 0; i < 4; ++i) {
      const size_t shift = 8 * (msbFirst_ ? 3 - i : i);
      bytes_[8 + i] = static_cast<uint8_t>(count_ >> shift);
    }
    return *this;
  }

  bool msbFirst_;
  uint32_t count_ = 0;
  std::vector<uint8_t> bytes_;
};

struct SettingsCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::map<std::string, int> expected;
};

class XSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(XSettingsTest, ReadsTheIntegers) {
  const SettingsCase& c = GetParam();
  EXPECT_EQ(parseXSettingsIntegers(c.bytes.data(), c.bytes.size()), c.expected);
}

// The text and the color have to be stepped over by their own sizes to reach the integers behind
// them. The -1 is written as 0xffffffff and must come back signed.
const Property kMixed = Property(false)
                            .text("Net/ThemeName", "Adwaita")
                            .integer("Net/DoubleClickTime", 250)
                            .color("Gtk/Color")
                            .integer("Gdk/WindowScalingFactor", 2)
                            .integer("Xft/DPI", -1);

INSTANTIATE_TEST_SUITE_P(
    Properties, XSettingsTest,
    ::testing::Values(
        SettingsCase{"LeastSignificantFirstWithEveryType",
                     kMixed.bytes(),
                     {{"Net/DoubleClickTime", 250}, {"Gdk/WindowScalingFactor", 2}, {"Xft/DPI", -1}}},
        SettingsCase{"MostSignificantFirst",
                     Property(true).integer("Net/DoubleClickTime", 400).text("A", "xyz").integer("B", 70000).bytes(),
                     {{"Net/DoubleClickTime", 400}, {"B", 70000}}},
        // A cut entry ends the reading; what came before stays.
        SettingsCase{
            "CutInTheLastValue", kMixed.bytes(2), {{"Net/DoubleClickTime", 250}, {"Gdk/WindowScalingFactor", 2}}},
        SettingsCase{"UnknownTypeEndsTheReading",
                     [] {
                       std::vector<uint8_t> bytes = Property(false).integer("A", 1).integer("B", 2).bytes();
                       // The header takes 12 bytes and the first entry 16: type and name length,
                       // padded name, serial and value, 4 bytes each. Offset 28 is therefore where
                       // the second entry begins.
                       bytes[12 + 16] = 9;  // the second entry's type
                       return bytes;
                     }(),
                     {{"A", 1}}},
        SettingsCase{"HeaderOnly", Property(false).bytes(), {}},
        SettingsCase{"TooShort", std::vector<uint8_t>{0, 0, 0}, {}}),
    [](const ::testing::TestParamInfo<SettingsCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quillet::desktop
