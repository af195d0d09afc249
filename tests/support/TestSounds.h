// Sound files made on the spot for the tests and benchmarks of sound.
#pragma once

#include <string>

namespace quillet::test {

/// A mono 16-bit PCM WAV file, 8 kHz, of a 440 Hz tone lasting `seconds`.
std::string toneWav(double seconds);

}  // namespace quillet::test
