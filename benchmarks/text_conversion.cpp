// Text conversion and formatting throughput.
#include <benchmark/benchmark.h>

#include <utility/ov_utility/ov_text.h>

static void BM_WideToUTF8 (benchmark::State& state)
{
  // Each U+00FC is one wchar_t and two bytes in UTF-8, so the rate set after the loop counts real
  // output: 64 characters give 128 bytes an iteration, 4096 give 8192.
  const std::wstring text (static_cast<size_t> (state.range (0)), L'\u00fc');
  for (auto _ : state)
    benchmark::DoNotOptimize (OV_WideToUTF8 (text));
  state.SetBytesProcessed (state.iterations () * state.range (0) * 2);
}
BENCHMARK (BM_WideToUTF8)->Arg (64)->Arg (4096);

static void BM_FormatStringW (benchmark::State& state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize (OV_FormatStringW (L"%ws\\Assets\\Steam\\%u\\cover-original.jpg", L"C:\\Data", 440u));
}
BENCHMARK (BM_FormatStringW);
