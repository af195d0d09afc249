/*
 * Builds a WAV file in memory: the samples are made first, because the header put before them
 * states their size in bytes.
 */
#include "tests/support/TestSounds.h"

#include <cmath>
#include <cstdint>

namespace quillet::test {

namespace {

// Appends the lowest `bytes` bytes of the value, least significant first: 8000 (0x1F40) in 4 bytes
// gives 40 1F 00 00.
void putLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

}  // namespace

std::string toneWav(double seconds) {
  constexpr uint32_t kRate = 8000;
  // The cast drops any fraction of a sample: 0.5 seconds gives 4000 samples, so 8000 bytes of
  // data.
  const auto samples = static_cast<uint32_t>(seconds * kRate);
  std::string data;
  for (uint32_t i = 0; i < samples; ++i) {
    const double value = 8000.0 * std::sin(2.0 * M_PI * 440.0 * i / kRate);
    putLittleEndian(data, static_cast<uint16_t>(static_cast<int16_t>(value)), 2);
  }
  std::string wav = "RIFF";
  // Counts what follows this field: 36 more header bytes, then the samples.
  putLittleEndian(wav, 36 + static_cast<uint32_t>(data.size()), 4);
  wav += "WAVEfmt ";
  putLittleEndian(wav, 16, 4);  // the format chunk's size
  putLittleEndian(wav, 1, 2);   // PCM
  putLittleEndian(wav, 1, 2);   // mono
  putLittleEndian(wav, kRate, 4);
  putLittleEndian(wav, kRate * 2, 4);  // bytes per second
  putLittleEndian(wav, 2, 2);          // bytes per frame
  putLittleEndian(wav, 16, 2);         // bits per sample
  wav += "data";
  putLittleEndian(wav, static_cast<uint32_t>(data.size()), 4);
  return wav + data;
}

}  // namespace quillet::test
