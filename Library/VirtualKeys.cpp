#include "Library/VirtualKeys.h"

#include <array>
#include <cstddef>

namespace quillet {

namespace {

constexpr int kNone = -1;

// Indexed by virtual key code; each entry names its Linux key.
constexpr std::array<int, kLastVirtualKey + 1> kEvdevOfVirtual = {
    30,     // 0 A
    31,     // 1 S
    32,     // 2 D
    33,     // 3 F
    35,     // 4 H
    34,     // 5 G
    44,     // 6 Z
    45,     // 7 X
    46,     // 8 C
    47,     // 9 V
    86,     // 10 the ISO key left of Z (102ND)
    48,     // 11 B
    16,     // 12 Q
    17,     // 13 W
    18,     // 14 E
    19,     // 15 R
    21,     // 16 Y
    20,     // 17 T
    2,      // 18 1
    3,      // 19 2
    4,      // 20 3
    5,      // 21 4
    7,      // 22 6
    6,      // 23 5
    13,     // 24 = (^ on JIS)
    10,     // 25 9
    8,      // 26 7
    12,     // 27 -
    9,      // 28 8
    11,     // 29 0
    27,     // 30 ] ([ on JIS)
    24,     // 31 O
    22,     // 32 U
    26,     // 33 [ (@ on JIS)
    23,     // 34 I
    25,     // 35 P
    28,     // 36 Return
    38,     // 37 L
    36,     // 38 J
    40,     // 39 ' (: on JIS)
    37,     // 40 K
    39,     // 41 ;
    43,     // 42 backslash (] on JIS)
    51,     // 43 ,
    53,     // 44 /
    49,     // 45 N
    50,     // 46 M
    52,     // 47 .
    15,     // 48 Tab
    57,     // 49 Space
    41,     // 50 ` (grave)
    14,     // 51 Delete (backspace)
    kNone,  // 52
    1,      // 53 Escape
    126,    // 54 right command (right meta)
    125,    // 55 command (left meta)
    42,     // 56 Shift
    58,     // 57 Caps Lock
    56,     // 58 option (left Alt)
    29,     // 59 Control
    54,     // 60 right Shift
    100,    // 61 right option (right Alt)
    97,     // 62 right Control
    464,    // 63 fn
    187,    // 64 F17
    83,     // 65 keypad .
    kNone,  // 66
    55,     // 67 keypad *
    kNone,  // 68
    78,     // 69 keypad +
    kNone,  // 70
    69,     // 71 keypad clear (the Num Lock position)
    115,    // 72 volume up
    114,    // 73 volume down
    113,    // 74 mute
    98,     // 75 keypad /
    96,     // 76 keypad enter
    kNone,  // 77
    74,     // 78 keypad -
    188,    // 79 F18
    189,    // 80 F19
    117,    // 81 keypad =
    82,     // 82 keypad 0
    79,     // 83 keypad 1
    80,     // 84 keypad 2
    81,     // 85 keypad 3
    75,     // 86 keypad 4
    76,     // 87 keypad 5
    77,     // 88 keypad 6
    71,     // 89 keypad 7
    190,    // 90 F20
    72,     // 91 keypad 8
    73,     // 92 keypad 9
    124,    // 93 JIS yen
    89,     // 94 JIS underscore (RO)
    95,     // 95 JIS keypad comma
    63,     // 96 F5
    64,     // 97 F6
    65,     // 98 F7
    61,     // 99 F3
    66,     // 100 F8
    67,     // 101 F9
    123,    // 102 JIS eisu (the second language key)
    87,     // 103 F11
    122,    // 104 JIS kana (the first language key)
    183,    // 105 F13
    186,    // 106 F16
    184,    // 107 F14
    kNone,  // 108
    68,     // 109 F10
    127,    // 110 context menu
    88,     // 111 F12
    kNone,  // 112
    185,    // 113 F15
    110,    // 114 help (the Insert position)
    102,    // 115 Home
    104,    // 116 Page Up
    111,    // 117 forward delete
    62,     // 118 F4
    107,    // 119 End
    60,     // 120 F2
    109,    // 121 Page Down
    59,     // 122 F1
    105,    // 123 left arrow
    106,    // 124 right arrow
    108,    // 125 down arrow
    103,    // 126 up arrow
    kNone,  // 127
    kNone,  // 128
};

}  // namespace

int evdevKeyOfVirtualKey(int virtualKey) {
  if (virtualKey < 0 || virtualKey > kLastVirtualKey) {
    return kNone;
  }
  return kEvdevOfVirtual[static_cast<std::size_t>(virtualKey)];
}

int virtualKeyOfEvdevKey(int evdevKey) {
  if (evdevKey < 0) {
    return kNone;
  }
  for (std::size_t code = 0; code < kEvdevOfVirtual.size(); ++code) {
    if (kEvdevOfVirtual[code] == evdevKey) {
      return static_cast<int>(code);
    }
  }
  return kNone;
}

}  // namespace quillet
