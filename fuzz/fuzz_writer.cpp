// Edits round-trip: a sheet drawn from the bytes, edits with texts from the
// bytes written through the editor, the package saved and read again. The
// edited cells must hold their new texts and every other cell its old one.
// Then the two ways a big edited part is compressed, its old stream reused
// around the changes or deflated afresh in pieces, are run on the sheet's
// text made big, with changes drawn from the bytes: both must inflate to the
// edited text. The old stream is made as the writers of real workbooks make
// theirs, as the bytes choose: zlib, libdeflate, ISA-L or celdo's own pieces,
// with flushes and stored blocks. The same edits made in grid order on the
// sheet streamed past and on the sheet held whole must save the same parts.
#include <zlib.h>
#if CELDO_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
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

// A number in [0, n) from three bytes: an offset anywhere in a text of a few hundred KB.
std::size_t offsetBelow(fuzz::Input& in, std::size_t n) {
  std::size_t v = in.byte();
  v = v << 8 | in.byte();
  v = v << 8 | in.byte();
  return v % n;
}

// Room for a stream of `text` whatever its blocks: stored ones add 5 bytes in 65,535.
std::size_t roomFor(std::string_view text) { return text.size() + text.size() / 8 + (1u << 18); }

// Deflates what input `z` holds with `flush`, `out` growing as it fills;
// true once the input is taken (and, for Z_FINISH, the stream ended).
bool pump(z_stream& z, std::string& out, int flush) {
  for (;;) {
    if (out.size() - z.total_out < (1u << 17)) out.resize(out.size() * 2);
    z.next_out = reinterpret_cast<Bytef*>(out.data()) + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_END) return true;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    if (flush != Z_FINISH && z.avail_in == 0 && z.avail_out != 0) return true;
  }
}

// `text` deflated by zlib with drawn settings, flushes and changes of level
// at drawn offsets: sync and full flushes each end in an empty stored block
// (the `00 00 FF FF` of Excel's streams), Z_BLOCK and partial flushes leave
// a block end off a byte boundary, and level 0 gives real stored blocks of
// up to 65,535 bytes, as many in a row as the stretch needs, first or last
// in the stream when the stretch is.
std::string zlibStream(fuzz::Input& in, std::string_view text) {
  const int level = static_cast<int>((6 + in.below(10)) % 10);
  const int memLevel = static_cast<int>(1 + (7 + in.below(9)) % 9);
  constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const auto strategyOf = [&](std::uint32_t s) { return s < 5 ? kStrategies[s] : Z_DEFAULT_STRATEGY; };
  const int strategy = strategyOf(in.below(8));
  // What happens at one offset: a flush, or new settings from there on.
  struct Event {
    std::size_t at;
    int flush;            // Z_NO_FLUSH for new settings
    int level, strategy;  // the settings from here on
  };
  std::vector<Event> events;
  for (std::uint32_t k = 0, n = in.below(13); k < n; ++k) {
    const std::size_t at = offsetBelow(in, text.size() + 1);
    // Draws 0 to 3 flush as the table says, 7 flushes like 0.
    constexpr int kFlushOf[] = {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH};
    switch (const std::uint32_t d = in.below(8)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 7:
        events.push_back({at, kFlushOf[d == 7 ? 0 : d], 0, 0});
        break;
      case 4:
        // Two empty stored blocks in a row (zlib makes no second flush of the same rank).
        events.push_back({at, Z_SYNC_FLUSH, 0, 0});
        events.push_back({at, Z_FULL_FLUSH, 0, 0});
        break;
      case 5: {
        // A stored stretch: whole 65,535-byte blocks, a short one, or none.
        constexpr std::size_t kMaxStored = 65535;
        const std::uint32_t shape = in.below(4);
        const std::size_t length = shape == 0   ? kMaxStored
                                   : shape == 1 ? 2 * kMaxStored + in.below(3)
                                   : shape == 2 ? in.below(600)
                                                : 0;
        events.push_back({at, Z_NO_FLUSH, 0, strategy});
        events.push_back({std::min(at + length, text.size()), Z_NO_FLUSH, level, strategy});
        break;
      }
      default:
        events.push_back({at, Z_NO_FLUSH, static_cast<int>(in.below(10)), strategyOf(in.below(8))});
    }
  }
  std::ranges::stable_sort(events, {}, &Event::at);
  // The end: the final block as it comes, empty after a flush, or stored.
  const std::uint32_t end = in.below(3);
  if (end == 1) events.push_back({text.size(), Z_SYNC_FLUSH, 0, 0});
  if (end == 2) events.push_back({text.size(), Z_NO_FLUSH, 0, strategy});

  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, memLevel, strategy) != Z_OK) failed("deflateInit2");
  std::string out(roomFor(text), '\0');
  std::size_t at = 0;
  const auto feed = [&](std::size_t to, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
    z.avail_in = static_cast<uInt>(to - at);
    if (!pump(z, out, flush)) failed("deflate");
    at = to;
  };
  for (const Event& e : events) {
    if (e.flush != Z_NO_FLUSH) {
      feed(e.at, e.flush);
      continue;
    }
    // What came before is deflated with the settings it had; a change that
    // zlib cannot make here leaves them as they were.
    feed(e.at, Z_BLOCK);
    if (out.size() - z.total_out < (1u << 17)) out.resize(out.size() * 2);
    z.next_out = reinterpret_cast<Bytef*>(out.data()) + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    (void)deflateParams(&z, e.level, e.strategy);
  }
  feed(text.size(), Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

#if CELDO_HAVE_ISAL
// `text` deflated by ISA-L at a drawn level, cut at drawn offsets, each cut a sync flush, a full one or none.
std::string isalStream(fuzz::Input& in, std::string_view text) {
  static std::vector<std::uint8_t> levelBuf(ISAL_DEF_LVL3_DEFAULT);
  static isal_zstream s;  // too big for the stack
  isal_deflate_init(&s);
  s.level = in.below(4);
  s.level_buf = levelBuf.data();
  s.level_buf_size = static_cast<std::uint32_t>(levelBuf.size());
  s.gzip_flag = IGZIP_DEFLATE;
  std::vector<std::pair<std::size_t, std::uint16_t>> cuts;
  constexpr std::uint16_t kFlushes[] = {NO_FLUSH, SYNC_FLUSH, FULL_FLUSH};
  for (std::uint32_t k = 0, n = in.below(13); k < n; ++k) {
    const std::size_t at = offsetBelow(in, text.size() + 1);
    cuts.emplace_back(at, kFlushes[in.below(3)]);
  }
  std::ranges::stable_sort(cuts, {}, [](const auto& cut) { return cut.first; });
  cuts.emplace_back(text.size(), NO_FLUSH);
  std::string out(roomFor(text), '\0');
  std::size_t from = 0;
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    const bool last = k + 1 == cuts.size();
    s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data() + from));
    s.avail_in = static_cast<std::uint32_t>(cuts[k].first - from);
    s.flush = cuts[k].second;
    s.end_of_stream = last ? 1 : 0;
    do {
      if (out.size() - s.total_out < (1u << 17)) out.resize(out.size() * 2);
      s.next_out = reinterpret_cast<std::uint8_t*>(out.data()) + s.total_out;
      s.avail_out = static_cast<std::uint32_t>(out.size() - s.total_out);
      if (isal_deflate(&s) != COMP_OK) failed("isal_deflate");
    } while (s.avail_in != 0 || s.avail_out == 0 || (last && s.internal_state.state != ZSTATE_END));
    from = cuts[k].first;
  }
  out.resize(s.total_out);
  return out;
}
#endif

// The old stream of `text` as one of the writers whose workbooks sd edits
// may have made it: zlib with flushes and stored stretches, libdeflate
// (stored blocks only at level 0, and its own stored blocks for bytes that
// do not compress), ISA-L with flushes, or celdo's own pieces joined on byte
// boundaries. Now and then bytes follow the final block.
std::string oldStream(fuzz::Input& in, std::string_view text) {
  std::string raw;
  switch (in.below(8)) {
    case 4:
    case 5:
      raw = zipfile::deflateWhole(text, static_cast<int>(in.below(13)));
      if (raw.empty()) failed("deflateWhole");
      break;
#if CELDO_HAVE_ISAL
    case 6:
      raw = isalStream(in, text);
      break;
#endif
    case 7: {
      const int level = static_cast<int>(in.below(10));
      const std::size_t piece = (std::size_t{4} << 10 << in.below(5)) + in.below(4096);
      auto made = zipfile::deflateChanged(text, {}, level, 1, piece);
      if (!made) failed("deflateChanged failed on the old text");
      raw = std::move(made->stream);
      break;
    }
    default:
      raw = zlibStream(in, text);
  }
  if (in.below(8) == 7) raw += in.piece(8);
  return raw;
}

// The text spans of the stored blocks of `raw`, whose blocks `map` holds.
std::vector<std::pair<std::size_t, std::size_t>> storedBlocks(std::string_view raw, const zipfile::StreamMap& map) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t k = 0; k < map.blocks.size(); ++k) {
    const std::uint64_t bit = map.blocks[k].bit, byte = bit / 8;
    if (byte >= raw.size()) break;
    unsigned head = static_cast<unsigned char>(raw[byte]);
    if (byte + 1 < raw.size()) head |= static_cast<unsigned>(static_cast<unsigned char>(raw[byte + 1])) << 8;
    if (((head >> (bit % 8)) & 6) != 0) continue;  // BTYPE 00: stored
    out.emplace_back(map.blocks[k].text, k + 1 < map.blocks.size() ? map.blocks[k + 1].text : map.size);
  }
  return out;
}

// Changes of `text` drawn from the bytes, in order and apart: some anywhere,
// some at block starts of `map` (stored blocks' above all, which lie on
// whole bytes and are what a copy at a shift breaks): right before one,
// at its start, inside it, at its end, right after it, or over it.
std::vector<zipfile::TextChange> drawChanges(fuzz::Input& in, std::string_view text, std::string_view raw,
                                             const zipfile::StreamMap& map) {
  std::vector<zipfile::TextChange> drawn;
  const std::size_t size = text.size();
  for (std::uint32_t k = 0, n = in.below(7); k < n; ++k) {
    const std::size_t b = offsetBelow(in, size + 1);
    drawn.push_back({b, std::min(size, b + in.below(3) * in.below(2000)), in.piece(64)});
  }
  const auto stored = storedBlocks(raw, map);
  for (std::uint32_t k = 0, n = in.below(6); k < n; ++k) {
    std::size_t s, e;
    if (!stored.empty() && in.below(4) != 0) {
      std::tie(s, e) = stored[in.below(static_cast<std::uint32_t>(stored.size()))];
    } else {
      const std::size_t i = in.below(static_cast<std::uint32_t>(map.blocks.size()));
      s = map.blocks[i].text;
      e = i + 1 < map.blocks.size() ? map.blocks[i + 1].text : map.size;
    }
    const std::size_t d = in.below(4), length = in.below(3) == 0 ? 0 : in.below(300);
    std::size_t b;
    switch (in.below(6)) {
      case 0:  // ending right before it
        b = s - std::min(s, d + length);
        break;
      case 1:  // at its start
        b = s;
        break;
      case 2:  // inside it
        b = s + in.below(static_cast<std::uint32_t>(std::min<std::size_t>(e - s, 65535) + 1));
        break;
      case 3:  // ending at its end
        b = e - std::min(e - s, length);
        break;
      case 4:  // right after it
        b = std::min(size, e + d);
        break;
      default:  // over all of it
        drawn.push_back({s, e, in.piece(64)});
        continue;
    }
    drawn.push_back({b, std::min(size, b + length), in.piece(64)});
  }
  std::ranges::stable_sort(drawn, {}, &zipfile::TextChange::begin);
  std::vector<zipfile::TextChange> changes;
  for (const auto& c : drawn)
    if (changes.empty() || c.begin >= changes.back().end) changes.push_back(c);
  return changes;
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

// `text` with `changes` made.
std::string applied(std::string_view text, std::span<const zipfile::TextChange> changes) {
  std::string out;
  std::size_t at = 0;
  for (const auto& c : changes) {
    out.append(text.substr(at, c.begin - at));
    out.append(c.text);
    at = c.end;
  }
  out.append(text.substr(at));
  return out;
}

// One round of patching: the changes drawn, the text they make, and its
// stream when the patch was made.
struct Round {
  std::vector<zipfile::TextChange> changes;
  std::string after;
  std::optional<std::string> stream;
};

// `raw`, a stream of `before`, reused around changes drawn from the bytes
// every way there is: from the stream held whole and its map, streamed
// from piece to piece, and from maps that stop short. Each patch made
// inflates to the edited text, and all the ways make the same one or refuse alike.
Round patchEveryWay(fuzz::Input& in, const std::string& before, const std::string& raw, const char* round) {
  const std::string how = std::string(round) + ": ";
  // Resume points a window apart, so that stretches are inflated again from the stream alone.
  const auto map = zipfile::mapStream(raw, 32768);
  if (!map) failed(how + "no stream map");
  const zipfile::WholeText whole{
      before.size(), static_cast<std::uint32_t>(
                         crc32(0, reinterpret_cast<const Bytef*>(before.data()), static_cast<uInt>(before.size())))};
  // A stream that is not the text's would fail the patch through no fault of the patcher.
  std::uint32_t mapped = 0;
  for (std::size_t b = 0; b < map->crcs.size(); ++b) {
    const std::uint64_t end = b + 1 < map->blocks.size() ? map->blocks[b + 1].text : map->size;
    mapped = static_cast<std::uint32_t>(
        crc32_combine(mapped, map->crcs[b], static_cast<z_off_t>(end - map->blocks[b].text)));
  }
  if (map->size != whole.size || mapped != whole.crc) failed(how + "the old stream is not the text's");
  Round r;
  r.changes = drawChanges(in, before, raw, *map);
  r.after = applied(before, r.changes);
  const auto& changes = r.changes;
  const std::string& after = r.after;
  const int level = static_cast<int>(1 + (5 + in.below(9)) % 9);

  const auto fromMap = zipfile::patchDeflate(raw, *map, changes, level);
  if (fromMap) checkStream(*fromMap, after, round);
  // Read once in pieces, the new stream handed on as it is made, it is the
  // same stream again; pieces of a few bytes split block headers.
  const std::size_t piece = in.below(4) == 3 ? 1 + in.below(64) : 4096 + in.below(8192);
  std::string streamed;
  const auto made = zipfile::patchDeflate(
      [&](const std::function<celdo::Result<void>(std::string_view)>& sink) -> celdo::Result<void> {
        for (std::size_t from = 0; from < raw.size(); from += piece)
          if (auto ok = sink(std::string_view(raw).substr(from, piece)); !ok) return ok;
        return {};
      },
      *map, changes, level,
      [&](std::string_view bytes) -> celdo::Result<void> {
        streamed.append(bytes);
        return {};
      });
  if (made.has_value() != fromMap.has_value() ||
      (made && (streamed != fromMap->stream || made->crc != fromMap->crc || made->size != fromMap->size)))
    failed(how + "the streamed patch differs");
  // From a map stopped as soon as it reaches where the last change needs it,
  // or at a reach drawn from the bytes, with the whole text's size and CRC:
  // the stream the whole map gives, made whenever the map reaches far
  // enough. (Short blocks, from a low memLevel, are where a map stops short.)
  const std::uint64_t needed = zipfile::mapReach(changes.empty() ? 0 : changes.back().end);
  for (const std::uint64_t reach : {needed, std::uint64_t{offsetBelow(in, before.size() + 1)}}) {
    const std::atomic<std::uint64_t> enough{reach};
    const auto partial =
        zipfile::mapStream([&](const std::function<celdo::Result<void>(std::string_view)>& sink) { return sink(raw); },
                           nullptr, 32768, &enough);
    if (!partial) failed(how + "no partial stream map");
    const auto fromPartial = zipfile::patchDeflate(raw, *partial, changes, level, whole);
    if (fromPartial && (!fromMap || fromPartial->stream != fromMap->stream || fromPartial->crc != fromMap->crc ||
                        fromPartial->size != fromMap->size))
      failed(how + "the patch from a partial map differs");
    if (reach >= needed && fromMap && !fromPartial) failed(how + "a partial map that reaches far enough was refused");
  }
  if (fromMap) r.stream = fromMap->stream;
  return r;
}

// The two ways a big edited part is compressed, its old stream reused
// around the changes or deflated afresh in pieces, on the sheet's text made
// big. The old stream is drawn: its compressor, settings, flushes and stored
// blocks; now and then a patched stream is patched again, as a second sd on
// the same workbook does.
void compressChanged(fuzz::Input& in, const std::string& sheetXml) {
  // Four windows at least, so that blocks exist to keep; room for stored blocks of 65,535 bytes in a row.
  std::string before;
  const std::size_t size = (std::size_t{160} << 10) + in.below(3) * (std::size_t{64} << 10);
  while (before.size() < size) before += sheetXml.empty() ? std::string("<row/>") : sheetXml;
  if (in.below(4) == 3) {
    // Bytes that do not compress, which compressors put in stored blocks of their own.
    const std::size_t from = offsetBelow(in, before.size());
    const std::size_t to = std::min(before.size(), from + 1 + offsetBelow(in, std::size_t{160} << 10));
    std::uint32_t x = 0x9E3779B9u ^ in.below(65536);
    for (std::size_t k = from; k < to; ++k) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      before[k] = static_cast<char>(x);
    }
  }
  const std::string raw = oldStream(in, before);
  const Round first = patchEveryWay(in, before, raw, "patch");
  if (first.stream && in.below(4) == 3) (void)patchEveryWay(in, first.after, *first.stream, "patch of a patch");
  const auto pieces =
      zipfile::deflateChanged(before, first.changes, static_cast<int>((5 + in.below(10)) % 10), 2, 16u << 10);
  if (!pieces) failed("deflateChanged failed");
  checkStream(*pieces, first.after, "pieces");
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
