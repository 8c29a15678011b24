// The viewer on a page as big as big.xlsx's sheet: first frame, a scroll key, G.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/sheet_tabs.h"

namespace {

using namespace celdo;
using namespace celdo::tui;

// 200,001 lines shaped like big.xlsx's CSV: ten fields, about 110 bytes a line.
const std::string& bigSheet() {
  // Built on the first call and kept, so later viewers pay only for copying the text.
  static const std::string text = [] {
    std::string out = "id,name,code,amount,date,share,double,flag,sparse,raw\n";
    for (int r = 1; r <= 200000; ++r) {
      // The product stays within int: 200000 * 7919 is 1,583,800,000. The sparse field is filled
      // in one row of seven.
      out += std::to_string(r) + ",lomika nesa," + "ruzeto" + std::to_string(r * 7919 % 100003) + " qu an," +
             std::to_string(r % 9973) + ",234.50,2024-03-" + std::to_string(r % 28 + 1) + ",12.5%," +
             std::to_string(r % 9973 * 2) + ".00,TRUE," + (r % 7 == 0 ? std::to_string(r) : "") +
             ",0.12345678901234567\n";
    }
    return out;
  }();
  return text;
}

// The screen is declared before the app because the app is constructed from it, and so it is also
// destroyed after it.
struct Viewer {
  MemoryScreen screen{200, 50};
  App app{screen};
  std::vector<sheetResult> tabs{{"Data", ""}, {"Other", "x\n"}};
  Viewer() {
    tabs[0].content = bigSheet();
    buildFileViewer(app, tabs);
  }
};

void BM_FirstFrame(benchmark::State& state) {
  // Generates the text before timing starts; otherwise the first iteration would carry that cost.
  bigSheet();
  for (auto _ : state) {
    // The measured time covers copying the text, building the widgets, drawing and tearing the
    // viewer down.
    Viewer v;
    v.app.draw();
    benchmark::DoNotOptimize(v.screen.cell(5, 5));
  }
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

void BM_ScrollKey(benchmark::State& state) {
  Viewer v;
  v.app.draw();
  const KeyEvent keys[] = {{Key::Rune, 'j', 0}, {Key::Rune, 'J', 0}, {Key::PageDown, 0, 0}};
  std::size_t i = 0;
  // One viewer serves the whole run, so the position carries over from key to key as j, J and
  // PageDown take turns.
  for (auto _ : state) v.app.handle(KeyEvent(keys[i++ % 3]));
}
BENCHMARK(BM_ScrollKey)->Unit(benchmark::kMicrosecond);

void BM_End(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto v = std::make_unique<Viewer>();
    v->app.draw();
    state.ResumeTiming();
    v->app.handle(KeyEvent{Key::Rune, 'G', 0});
    state.PauseTiming();
    // Destroyed while the clock is stopped, so that freeing the large text does not count towards
    // the G key.
    v.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_End)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
