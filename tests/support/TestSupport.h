// Helpers shared by the test programs, gathered: each piece names the layer
// it needs, so a test program links only the pieces of its own layer.
#pragma once

#include "tests/support/FakeScriptEngine.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestImages.h"
#include "tests/support/TestValues.h"
