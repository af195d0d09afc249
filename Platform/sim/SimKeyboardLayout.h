// A keyboard layout the tests give as a table; a US layout until they do.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "Platform/KeyboardLayout.h"

namespace quillet::sim {

// Answers the character of a virtual key code from a table that a test may replace or edit. The
// table starts as the US one, and each lookup reads it afresh, so an edit counts from the next
// call.
class SimKeyboardLayout final : public KeyboardLayout {
 public:
  std::optional<std::string> characterOfVirtualKey(int virtualKey) const override {
    auto found = characters.find(virtualKey);
    return found != characters.end() ? std::optional<std::string>(found->second) : std::nullopt;
  }

  /// A US keyboard's characters, keypad keys with Num Lock on.
  static std::map<int, std::string> usCharacters() {
    // Codes left out, such as 52, have no character and answer nullopt. Two codes may share one:
    // 36 and 76 both give "\r".
    return {{0, "a"},   {1, "s"},  {2, "d"},  {3, "f"},   {4, "h"},  {5, "g"},  {6, "z"},   {7, "x"},     {8, "c"},
            {9, "v"},   {10, "<"}, {11, "b"}, {12, "q"},  {13, "w"}, {14, "e"}, {15, "r"},  {16, "y"},    {17, "t"},
            {18, "1"},  {19, "2"}, {20, "3"}, {21, "4"},  {22, "6"}, {23, "5"}, {24, "="},  {25, "9"},    {26, "7"},
            {27, "-"},  {28, "8"}, {29, "0"}, {30, "]"},  {31, "o"}, {32, "u"}, {33, "["},  {34, "i"},    {35, "p"},
            {36, "\r"}, {37, "l"}, {38, "j"}, {39, "'"},  {40, "k"}, {41, ";"}, {42, "\\"}, {43, ","},    {44, "/"},
            {45, "n"},  {46, "m"}, {47, "."}, {48, "\t"}, {49, " "}, {50, "`"}, {51, "\b"}, {53, "\x1b"}, {65, "."},
            {67, "*"},  {69, "+"}, {75, "/"}, {76, "\r"}, {78, "-"}, {81, "="}, {82, "0"},  {83, "1"},    {84, "2"},
            {85, "3"},  {86, "4"}, {87, "5"}, {88, "6"},  {89, "7"}, {91, "8"}, {92, "9"},  {117, "\x7f"}};
  }

  // Each layout owns its copy, so changing one key here leaves other layouts and usCharacters() as
  // they were.
  std::map<int, std::string> characters = usCharacters();
};

}  // namespace quillet::sim
