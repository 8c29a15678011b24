// Times one comparison job in this process and reports its wall time and peak memory.
//
//   compare_bench files OLD NEW          compareExcelFiles on two workbooks
//   compare_bench reference OLD NEW      read the first sheet of both, align rows and columns with the full table
//   compare_bench grids OLD NEW          read the first sheet of both, align rows and columns (production)
//   compare_bench read OLD NEW           only read the first sheet of both (the floor of the two above)
//   compare_bench unrelated N M [ref]    align N rows against M rows of 10 unrelated random cells
//
// Output: one line "job seconds peak_MB detail".

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "access/sheet_grid.h"
#include "compare/align_internal.h"
#include "compare/compare_workbooks.h"
#include "reference_align.h"
#include "xlsx/workbook.h"

namespace {

double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

xlsx::Grid firstSheet(const char* path) {
  auto book = xlsx::Workbook::open(path);
  if (!book) {
    std::fprintf(stderr, "cannot open %s: %s\n", path, book.error().message.c_str());
    std::exit(1);
  }
  auto grid = celdo::getSheetData(*book, book->sheetNames().at(0), false);
  if (!grid) {
    std::fprintf(stderr, "cannot read %s: %s\n", path, grid.error().message.c_str());
    std::exit(1);
  }
  return std::move(*grid);
}

celdo::CellTable randomRows(std::size_t count, std::mt19937& rng, const std::string& prefix) {
  std::uniform_int_distribution<int> pick(0, 999);
  celdo::CellTable rows;
  for (std::size_t r = 0; r < count; ++r) {
    rows.addRow();
    for (int c = 0; c < 10; ++c) rows.addCell(prefix + std::to_string(pick(rng)));
  }
  return rows;
}

// A checksum of an alignment, so that two builds' results can be compared by eye.
std::uint64_t checksum(const celdo::Alignment& pairs) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const auto& [x, y] : pairs) {
    h = (h ^ static_cast<std::uint64_t>(x)) * 1099511628211ULL;
    h = (h ^ static_cast<std::uint64_t>(y)) * 1099511628211ULL;
  }
  return h;
}

int usage() {
  std::fputs("usage: compare_bench files|reference|grids|read OLD NEW | unrelated N M [ref]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string job = argv[1];
  const auto start = std::chrono::steady_clock::now();
  std::string detail;
  if (job == "files") {
    const auto tabs = celdo::compareExcelFiles(argv[2], argv[3], {});
    std::size_t bytes = 0;
    std::uint64_t h = 1469598103934665603ULL;
    for (const auto& tab : tabs) {
      // The whole text of each tab is made, as the viewer would on the way to its end.
      const std::string content = celdo::tabContent(tab);
      bytes += content.size();
      for (const std::string* text : {&tab.title, &content})
        for (const char c : *text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    detail = std::to_string(tabs.size()) + " tabs, " + std::to_string(bytes) + " bytes, checksum " + std::to_string(h);
  } else if (job == "read") {
    const xlsx::Grid a = firstSheet(argv[2]), b = firstSheet(argv[3]);
    detail = std::to_string(a.rowCount() + b.rowCount()) + " rows";
  } else if (job == "reference" || job == "grids") {
    celdo::CellTable a = celdo::CellTable::fromGrid(firstSheet(argv[2]));
    celdo::CellTable b = celdo::CellTable::fromGrid(firstSheet(argv[3]));
    celdo::shareTexts(a, b);
    celdo::Alignment rows, cols;
    if (job == "reference") {
      rows = celdo::referenceAlign(a, b);
      cols = celdo::referenceAlign(celdo::transpose(a), celdo::transpose(b));
    } else {
      rows = celdo::align(a, b);
      cols = celdo::alignColumns(a, b);
    }
    detail = std::to_string(rows.size()) + " row pairs, " + std::to_string(cols.size()) + " column pairs, checksum " +
             std::to_string(checksum(rows) ^ checksum(cols));
  } else if (job == "unrelated") {
    std::mt19937 rng(7);
    auto a = randomRows(std::stoul(argv[2]), rng, "a");
    auto b = randomRows(std::stoul(argv[3]), rng, "b");
    celdo::shareTexts(a, b);
    const bool reference = argc > 4 && std::string(argv[4]) == "ref";
    const auto pairs = reference ? celdo::referenceAlign(a, b) : celdo::align(a, b);
    detail = std::to_string(pairs.size()) + " row pairs, checksum " + std::to_string(checksum(pairs));
  } else {
    return usage();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s %.3f %.1f %s\n", job.c_str(), seconds, peakMegabytes(), detail.c_str());
  return 0;
}
