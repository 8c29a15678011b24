// Edits round-trip: a sheet drawn from the bytes, edits with texts from the
// bytes written through the editor, the package saved and read again. The
// edited cells must hold their new texts and every other cell its old one.
// Then the two ways a big edited part is compressed, its old stream reused
// around the changes or deflated afresh in pieces, are run on the sheet's
// text made big, with changes drawn from the bytes: both must inflate to the
// edited text. The same edits made in grid order on the sheet streamed past
// and on the sheet held whole must save the same parts.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edit/workbook_editor.h"
#include "edit_model.h"
#include "support.h"
#include "xlsx/package.h"
#include "xlsx/workbook.h"
#include "zip/deflate_patch.h"

namespace {

[[noreturn]] void failed(const std::string& what) {
  // Texts may hold NULs; write them whole.
  std::fprintf(stderr, "fuzz_writer: ");
  std::fwrite(what.data(), 1, what.size(), stderr);
  std::fprintf(stderr, "\n");
  __builtin_trap();
}

// The raw deflate stream of `text`, by zlib.
std::string deflated(const std::string& text) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) failed("deflateInit2");
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) failed("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Fails unless `made` inflates to `text`, of its size and checksum.
void checkStream(const zipfile::PatchedStream& made, const std::string& text, const char* how) {
  if (made.size != text.size() ||
      made.crc != static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))))
    failed(std::string(how) + ": wrong size or checksum");
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) failed("inflateInit2");
  std::string out(text.size() + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(made.stream.data()));
  z.avail_in = static_cast<uInt>(made.stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  if (rc != Z_STREAM_END || out != text) failed(std::string(how) + ": the stream does not inflate to the text");
}

void compressChanged(fuzz::Input& in, const std::string& sheetXml) {
  // Four windows at least, so that blocks exist to keep.
  std::string before;
  while (before.size() < (160u << 10)) before += sheetXml.empty() ? std::string("<row/>") : sheetXml;
  std::vector<std::size_t> points;
  for (std::uint32_t k = 0, n = in.below(7); k < n; ++k) {
    points.push_back(in.below(static_cast<std::uint32_t>(before.size() + 1)));
    points.push_back(points.back() + in.below(3) * in.below(2000));
  }
  std::ranges::sort(points);
  std::vector<std::string> texts;
  for (std::size_t k = 0; k + 1 < points.size(); k += 2) texts.emplace_back(in.piece(64));
  std::vector<zipfile::TextChange> changes;
  std::string after;
  std::size_t at = 0;
  for (std::size_t k = 0; k + 1 < points.size(); k += 2) {
    const std::size_t b = std::min(points[k], before.size()), e = std::min(points[k + 1], before.size());
    if (b < at) continue;
    changes.push_back({b, e, texts[k / 2]});
    after += before.substr(at, b - at);
    after += texts[k / 2];
    at = e;
  }
  after += before.substr(at);
  const std::string raw = deflated(before);
  const auto blocks = zipfile::blockStarts(raw);
  if (!blocks) failed("no block starts");
  // The same patch made from the stream alone, its stretches inflated again
  // from resume points a window apart, is the same stream.
  const auto map = zipfile::mapStream(raw, 32768);
  if (!map) failed("no stream map");
  const auto fromMap = zipfile::patchDeflate(raw, *map, changes, 6);
  if (const auto patched = zipfile::patchDeflate(raw, *blocks, before, changes, 6)) {
    checkStream(*patched, after, "patch");
    if (!fromMap || fromMap->stream != patched->stream || fromMap->crc != patched->crc)
      failed("the patch from the stream map differs");
  } else if (fromMap) {
    failed("only the stream map's patch was made");
  }
  // Read once in pieces, the new stream handed on as it is made, it is the same stream again.
  const std::size_t piece = 1 + (raw.size() + changes.size() * 7919) % 4093;
  std::string streamed;
  const auto made = zipfile::patchDeflate(
      [&](const std::function<celdo::Result<void>(std::string_view)>& sink) -> celdo::Result<void> {
        for (std::size_t from = 0; from < raw.size(); from += piece)
          if (auto ok = sink(std::string_view(raw).substr(from, piece)); !ok) return ok;
        return {};
      },
      *map, changes, 6,
      [&](std::string_view bytes) -> celdo::Result<void> {
        streamed.append(bytes);
        return {};
      });
  if (made.has_value() != fromMap.has_value() ||
      (made && (streamed != fromMap->stream || made->crc != fromMap->crc || made->size != fromMap->size)))
    failed("the streamed patch differs");
  const auto pieces = zipfile::deflateChanged(before, changes, 5, 2, 16u << 10);
  if (!pieces) failed("deflateChanged failed");
  checkStream(*pieces, after, "pieces");
}

celdo::Result<void> write(edit::WorkbookEditor& editor, const fuzz::CellEdit& e) {
  return e.kind == fuzz::CellEdit::Kind::Formula
             ? editor.setCellFormula(fuzz::EditModel::kSheet, e.col + 1, e.row + 1, e.text)
             : editor.setCellValue(fuzz::EditModel::kSheet, e.col + 1, e.row + 1, e.text);
}

// Every part of the package at `path`, inflated, in archive order.
std::vector<std::pair<std::string, std::string>> partsOf(const std::filesystem::path& path) {
  auto pkg = xlsx::Package::open(path);
  if (!pkg) failed(pkg.error().message);
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& name : pkg->partNames()) {
    auto bytes = pkg->readPart(name);
    if (!bytes) failed(bytes.error().message);
    out.emplace_back(name, std::move(*bytes));
  }
  return out;
}

// The value and formula edits, made in grid order as sd makes them, once on
// the sheet streamed past (written while their rows are at hand, the text
// passed on as it goes) and once on the sheet held whole: both are accepted
// alike and save the same parts.
void streamedAsHeld(const xlsx::Workbook& book, std::vector<fuzz::CellEdit> edits) {
  std::erase_if(edits, [](const auto& e) { return e.kind == fuzz::CellEdit::Kind::Link; });
  std::stable_sort(edits.begin(), edits.end(),
                   [](const auto& a, const auto& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
  std::vector<char> tried(edits.size()), accepted(edits.size());
  static fuzz::MemFile streamed, held;
  {
    edit::WorkbookEditor editor(book, {.streamEditsFrom = 0});
    std::size_t next = 0;
    const auto end = editor.editSheet(fuzz::EditModel::kSheet, {.formulas = true},
                                      [&](const xlsx::Sheet& piece, std::size_t firstRow) {
                                        const std::size_t last = firstRow + piece.grid().rowCount();
                                        for (; next < edits.size() && edits[next].row < last; ++next) {
                                          tried[next] = 1;
                                          accepted[next] = write(editor, edits[next]).has_value() ? 1 : 0;
                                        }
                                        return true;
                                      });
    if (!end) failed(end.error().message);
    if (end->outOfOrder || end->stopped) failed("the model's sheet did not stream in order");
    if (!streamed.reset()) failed("cannot reset the output");
    if (auto saved = editor.writeTo(streamed.fd()); !saved) failed(saved.error().message);
  }
  {
    edit::WorkbookEditor editor(book, {.streamEditsFrom = ~std::size_t{0}});
    for (std::size_t k = 0; k < edits.size(); ++k)
      if (tried[k] != 0 && write(editor, edits[k]).has_value() != (accepted[k] != 0))
        failed("an edit was taken on one path only");
    if (!held.reset()) failed("cannot reset the output");
    if (auto saved = editor.writeTo(held.fd()); !saved) failed(saved.error().message);
  }
  if (partsOf(streamed.path()) != partsOf(held.path())) failed("the streamed sheet saved other parts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const fuzz::EditModel::Draw draw = [&in](std::uint32_t n) { return in.below(n); };
  fuzz::EditModel model(draw, 12, 6);
  static fuzz::MemFile before, after;
  if (!fuzz::writePackage(before, model.parts())) failed("cannot write the package");
  auto book = xlsx::Workbook::open(before.path());
  if (!book) failed(book.error().message);
  std::vector<fuzz::CellEdit> drawn;
  {
    edit::WorkbookEditor editor(*book);
    for (std::uint32_t k = 0, n = in.below(9); k < n; ++k) {
      const std::string text(in.piece(24));
      // An edit the editor refuses (text that is not UTF-8, say) leaves the model as it was.
      if (const auto edit = model.drawEdit(draw, text)) {
        drawn.push_back(*edit);
        (void)model.apply(editor, *edit);
      }
    }
    if (!after.reset()) failed("cannot reset the output");
    if (auto saved = editor.writeTo(after.fd()); !saved) failed(saved.error().message);
  }
  auto edited = xlsx::Workbook::open(after.path());
  if (!edited) failed(edited.error().message);
  auto sheet = edited->readSheet(fuzz::EditModel::kSheet, {.formulas = true, .hyperlinks = true});
  if (!sheet) failed(sheet.error().message);
  if (const std::string diff = model.mismatch(*sheet); !diff.empty()) failed(diff);
  streamedAsHeld(*book, std::move(drawn));
  for (const auto& part : model.parts())
    if (part.name.find("worksheets/") != std::string::npos) {
      compressChanged(in, part.bytes);
      break;
    }
  return 0;
}
