// Formatting one million values through typical number formats.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "numfmt/number_format.h"

namespace {

constexpr size_t kValues = 1'000'000;

// Values like those of a real sheet: amounts, ratios and date-times.
const std::vector<double>& values() {
  // Built on the first call and then shared by the benchmarks that read it. The fixed seed repeats
  // the same sequence on a given standard library, so runs can be compared.
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> amount(-1e6, 1e6);
    std::uniform_real_distribution<double> serial(30000, 50000);
    std::vector<double> out;
    out.reserve(kValues);
    // Even indexes take an amount and odd ones a serial, so each format code meets negative,
    // positive and date-sized numbers in turn.
    for (size_t i = 0; i < kValues; ++i) out.push_back(i % 2 == 0 ? amount(rng) : serial(rng));
    return out;
  }();
  return v;
}

void formatMillion(benchmark::State& state, const char* code) {
  // Compiling the code and fetching the values stay outside the timed loop; compileCode measures
  // compiling by itself.
  const auto format = numfmt::NumberFormat::compile(code);
  const auto& v = values();
  std::string out;
  for (auto _ : state) {
    for (const double x : v) {
      // Emptied for each value so that text cannot pile up over a million calls, while the string
      // keeps its buffer for the next one.
      out.clear();
      format.format(out, x, false);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
  // kIsRate divides the count by the elapsed time and kInvert turns that into seconds per value: a
  // million values in 0.05 s give 5e-8, shown as 50n.
  state.counters["ns_per_value"] =
      benchmark::Counter(static_cast<double>(state.iterations() * v.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void appendGeneralMillion(benchmark::State& state) {
  const auto& v = values();
  std::string out;
  for (auto _ : state) {
    for (const double x : v) {
      out.clear();
      numfmt::appendGeneral(out, x);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}

void compileCode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(numfmt::NumberFormat::compile("#,##0.00_);[Red](#,##0.00)"));
}

BENCHMARK_CAPTURE(formatMillion, thousands, "#,##0.00")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(formatMillion, percent, "0.0%")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(formatMillion, datetime, "yyyy-mm-dd hh:mm")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(formatMillion, fraction, "# ?/?")->Unit(benchmark::kMillisecond);
BENCHMARK(appendGeneralMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(compileCode);

}  // namespace

BENCHMARK_MAIN();
