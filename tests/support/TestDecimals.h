// Exact decimal numbers written briefly in tests.
#pragma once

#include "Library/ScriptValue.h"

namespace quillet::test {

/// The exact decimal number a text reads as (a test failure when it reads
/// as none).
ScriptValue decimal(const char* text);

}  // namespace quillet::test
