// Benchmarks of URI escaping: "encodeuricomponent" and "decodeuricomponent"
// of 1 MB of mixed text (ASCII words, marks, accented Latin and Japanese), in
// UTF-8 and through an ICU converter (Shift_JIS). Throughput counts the bytes
// of the unescaped text.
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "Library/URLUtilities.h"

namespace quillet {
namespace {

constexpr size_t kTextBytes = 1 << 20;

const std::string& mixedText() {
  static const std::string text = [] {
    // Each piece is in Shift_JIS as well, so both encodings take the same text.
    const std::string pieces[] = {"Hello, world! ",
                                  "a/b?c=d&e=f+g ",
                                  "caf\xC3\xA9 na\xC3\xAF"
                                  "ve ",
                                  "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ",
                                  "(100% ok) ",
                                  "\xE3\x81\x82\xE3\x82\xA2 ",
                                  "-_.!~*' "};
    std::string out;
    size_t i = 0;
    while (out.size() < kTextBytes) {
      out += pieces[i++ % std::size(pieces)];
    }
    return out;
  }();
  return text;
}

const std::string& sjisText() {
  // Shift_JIS has no é or ï: the same mix without the accented piece.
  static const std::string text = [] {
    const std::string pieces[] = {"Hello, world! ",
                                  "a/b?c=d&e=f+g ",
                                  "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ",
                                  "(100% ok) ",
                                  "\xE3\x81\x82\xE3\x82\xA2 ",
                                  "-_.!~*' "};
    std::string out;
    size_t i = 0;
    while (out.size() < kTextBytes) {
      out += pieces[i++ % std::size(pieces)];
    }
    return out;
  }();
  return text;
}

void encodeBench(benchmark::State& state, const std::string& text, TextEncoding encoding) {
  for (auto _ : state) {
    std::optional<std::string> escaped = encodeURIComponent(text, encoding);
    if (!escaped) {
      state.SkipWithError("the text did not encode");
      return;
    }
    benchmark::DoNotOptimize(escaped->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void decodeBench(benchmark::State& state, const std::string& text, TextEncoding encoding) {
  const std::optional<std::string> escaped = encodeURIComponent(text, encoding);
  if (!escaped) {
    state.SkipWithError("the text did not encode");
    return;
  }
  for (auto _ : state) {
    std::optional<std::string> decoded = decodeURIComponent(*escaped, encoding);
    if (!decoded || decoded->size() != text.size()) {
      state.SkipWithError("the text did not decode back");
      return;
    }
    benchmark::DoNotOptimize(decoded->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_EncodeURIComponentUTF8(benchmark::State& state) { encodeBench(state, mixedText(), TextEncoding::UTF8); }
void BM_DecodeURIComponentUTF8(benchmark::State& state) { decodeBench(state, mixedText(), TextEncoding::UTF8); }
void BM_EncodeURIComponentShiftJIS(benchmark::State& state) { encodeBench(state, sjisText(), TextEncoding::ShiftJIS); }
void BM_DecodeURIComponentShiftJIS(benchmark::State& state) { decodeBench(state, sjisText(), TextEncoding::ShiftJIS); }
BENCHMARK(BM_EncodeURIComponentUTF8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeURIComponentUTF8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeURIComponentShiftJIS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeURIComponentShiftJIS)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet
