// The quick form of an inbound command: a send whose parameter is absent,
// one plain value or a short list of plain values, answered with one plain
// value, with no event, reply or descriptor built on the way.
//
// A command registers its quick form beside its event handler. The quick
// form answers only what it is sure of; for anything else it declines,
// having done nothing, and the send goes the event way. So both ways answer
// a given parameter alike, errors and log lines included: those always come
// from the event handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Library/FourCharCode.h"

namespace quillet::ae {

/// One plain value. A text is borrowed: it lives as long as the send (the
/// sender's own string, or the command's stored text, pushed at once).
struct Scalar {
  enum class Kind : uint8_t {
    /// No parameter; as an answer, an empty reply. (Not "None": the X11
    /// headers define that name as a macro.)
    Absent,
    Null,
    Boolean,
    Integer,
    Real,
    Text,
    /// A type code ('msng' is missing value).
    Code,
  };
  Kind kind = Kind::Absent;
  bool boolean = false;
  int64_t integer = 0;
  double real = 0;
  std::string_view text;
  FourCharCode code;
};

/// A send's parameter in the quick form: one value (Absent when there
/// is none), or a list of one to kMaxItems plain values.
struct ScalarParameter {
  static constexpr size_t kMaxItems = 4;
  bool isList = false;
  uint8_t count = 0;
  /// The value when the parameter is not a list.
  Scalar value;
  /// The items of a list parameter, `count` of them.
  const Scalar* items = nullptr;
};

/// Answers `parameter` in `answer` and returns true, or returns false having
/// done nothing so that the event handler takes the command. Runs no script
/// code and changes no registration.
using ScalarAnswer = bool (*)(void* context, const ScalarParameter& parameter, Scalar& answer);

struct ScalarForm {
  ScalarAnswer answer = nullptr;
  void* context = nullptr;
};

}  // namespace quillet::ae
