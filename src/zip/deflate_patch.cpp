#include "zip/deflate_patch.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "zip/bit_stream_internal.h"
#include "zip/deflate_stretch_internal.h"
#include "zip/patch_plan_internal.h"
#include "zip/stream_map_internal.h"

namespace zipfile {

namespace {

// Bytes of the new stream held before they go to the sink.
constexpr std::size_t kOutChunk = std::size_t{1} << 20;
// Bytes of the old stream past a stretch's last block that are in before
// the stretch is inflated, so that the inflater never runs short of them.
constexpr std::uint64_t kLookahead = 1024;
// The bit of the old stream from which old bits go on, once at its end.
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// Carries out a plan over the old stream as its bytes arrive: copies the old
// bits between stretches, deflates each stretch anew once its old bits are
// all in, and hands the new stream on in chunks, holding only the old bytes
// still wanted. The old text is known only through the map: its stretches
// are inflated again from the resume points, its checksum joined from the
// blocks'.
class Patcher {
 public:
  // `size` and `restCrc`: the whole old text's size, and the CRC of what an
  // incomplete map leaves unmapped after its last block start.
  Patcher(const StreamMap& map, std::uint64_t size, std::uint32_t restCrc, const PatchPlan& plan,
          std::span<const TextChange> changes, int level, const StreamSink& sink, const ResumeSink& resumes)
      : map_(map),
        blocks_(map.blocks),
        size_(size),
        restCrc_(restCrc),
        plan_(plan),
        changes_(changes),
        level_(level),
        sink_(sink),
        resumes_(resumes) {
    out_.bytes.reserve(kOutChunk + (std::size_t{1} << 16));
  }

  // The old stream's next bytes; an error once the patch cannot go on.
  celdo::Result<void> feed(std::string_view chunk) {
    if (held_.empty()) {
      // Nothing kept from before: the chunk is read where it lies, and only what is still wanted of it is kept.
      streamEnd_ += chunk.size();
      advance(chunk, heldBase_, false);
      const std::uint64_t keep = keepFrom();
      held_.assign(chunk.substr(static_cast<std::size_t>(keep - heldBase_)));
      heldBase_ = keep;
    } else {
      held_.append(chunk);
      streamEnd_ += chunk.size();
      advance(held_, heldBase_, false);
      // Dropped once it is most of what is held, so that each byte is moved a bounded number of times.
      if (const std::uint64_t keep = keepFrom(); keep - heldBase_ >= held_.size() / 2) {
        held_.erase(0, static_cast<std::size_t>(keep - heldBase_));
        heldBase_ = keep;
      }
    }
    if (broken_) return celdo::fail("stream cannot be reused");
    if (sinkFailed_) return celdo::fail("output refused");
    return {};
  }

  // After the old stream's last byte: the new stream's sizes and CRC-32;
  // nullopt when a stretch failed, the sink refused, or the old stream was
  // not the one mapped.
  std::optional<StreamedStream> finish() {
    advance(held_, heldBase_, true);
    // A stream that ends before its final block does is not the one mapped.
    if (broken_ || sinkFailed_ || next_ != plan_.stretches.size() || streamEnd_ * 8 <= blocks_.back().bit ||
        streamEnd_ < map_.compressedSize)
      return std::nullopt;
    if (out_.bits > 0) out_.bytes.push_back(static_cast<char>(out_.partial));
    flush();
    if (sinkFailed_) return std::nullopt;
    result_.crc = extendCrc(crc_, crcBlock_, blocks_.size());
    result_.size = plan_.afterSize;
    return result_;
  }

 private:
  [[nodiscard]] std::uint64_t textOf(std::size_t block) const {
    return block == blocks_.size() ? size_ : blocks_[block].text;
  }
  // Where the text read for `st` begins: the window before its head is part of it.
  [[nodiscard]] std::uint64_t dictFrom(const PatchStretch& st) const {
    return textOf(st.head) - std::min<std::uint64_t>(textOf(st.head), kWindow);
  }
  // `crc` carried on over the old text of blocks [first, end); the unmapped
  // rest of an incomplete map's text is one block as far as checksums go.
  [[nodiscard]] std::uint32_t extendCrc(std::uint32_t crc, std::size_t first, std::size_t end) const {
    for (std::size_t b = first; b < end; ++b)
      crc = joinCrc(crc, b < map_.crcs.size() ? map_.crcs[b] : restCrc_, textOf(b + 1) - textOf(b));
    return crc;
  }

  void flush() {
    if (out_.bytes.empty() || sinkFailed_) return;
    if (!sink_(out_.bytes)) sinkFailed_ = true;
    result_.compressedSize += out_.bytes.size();
    out_.bytes.clear();
  }

  // Makes the stretch `st` from `held`, the old stream's bytes from byte `base` on.
  bool make(const PatchStretch& st, std::string_view held, std::uint64_t base) {
    // The stretch's new text: the old one with its changes. The window
    // before the head lies a window past any earlier change, so the old
    // text there is the new one.
    const auto headText = static_cast<std::size_t>(textOf(st.head));
    const auto tailText = static_cast<std::size_t>(textOf(st.tail));
    const std::size_t dict = headText - static_cast<std::size_t>(dictFrom(st));
    auto got = inflateHeld(held, base, map_, headText - dict, tailText);
    if (!got || got->size() != tailText - headText + dict) return false;
    old_ = std::move(*got);
    const std::string_view oldText = std::string_view(old_).substr(dict);
    const std::string_view dictionary = std::string_view(old_).substr(0, dict);
    // Bytes that inflate but are not those the blocks held are no stream to reuse.
    if (static_cast<std::uint32_t>(libdeflate_crc32(0, oldText.data(), oldText.size())) !=
        extendCrc(0, st.head, st.tail))
      return false;
    middle_.clear();
    std::size_t from = headText;
    for (std::size_t i = st.firstChange; i < st.endChange; ++i) {
      middle_.append(oldText.substr(from - headText, changes_[i].begin - from));
      middle_.append(changes_[i].text);
      from = changes_[i].end;
    }
    middle_.append(oldText.substr(from - headText, tailText - from));
    grown_ += static_cast<std::int64_t>(middle_.size()) - static_cast<std::int64_t>(oldText.size());
    crc_ = extendCrc(crc_, crcBlock_, st.head);
    crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, middle_.data(), middle_.size()));
    crcBlock_ = st.tail;
    const std::size_t written = out_.bytes.size();
    const bool more = st.tail < blocks_.size();
    // The new blocks follow the odd bits after the last whole byte; a
    // stretch that goes on ends on a byte boundary.
    const auto partial = static_cast<char>(out_.partial);
    const int primed = out_.bits;
    out_.bits = 0;
    out_.partial = 0;
    if (!deflateStretch(out_.bytes, std::string_view(&partial, 1), static_cast<std::uint64_t>(primed), dictionary,
                        middle_, more, level_) ||
        !inflatesTo(std::string_view(out_.bytes).substr(written), primed, dictionary, middle_))
      return false;
    if (more) out_.padTo(static_cast<int>(blocks_[st.tail].bit % 8));
    copyFrom_ = more ? blocks_[st.tail].bit : kNone;
    return true;
  }

  // Copies old bits up to bit `to` out of `held` (the old stream's bytes
  // from byte `base` on), in pieces, so that a long run of old bits never
  // gathers whole before the sink. A resume point among them, on a byte
  // boundary, is one in the new stream too: the old bits after it, and the
  // window before it (which lies a window past any change), are as they were.
  void copy(std::string_view held, std::uint64_t base, std::uint64_t to) {
    while (copyFrom_ < to && !sinkFailed_) {
      std::uint64_t step = std::min<std::uint64_t>(to, copyFrom_ + kOutChunk * 8);
      if (resumes_) {
        const auto& points = map_.resume;
        while (nextResume_ < points.size() && points[nextResume_].at.bit < copyFrom_) ++nextResume_;
        if (nextResume_ < points.size() && points[nextResume_].at.bit == copyFrom_) {
          const ResumePoint& r = points[nextResume_++];
          if (r.at.bit % 8 == 0 && r.at.bit > 0)
            resumes_(result_.compressedSize + out_.bytes.size(),
                     static_cast<std::uint64_t>(static_cast<std::int64_t>(r.at.text) + grown_), r.window);
        }
        if (nextResume_ < points.size() && points[nextResume_].at.bit < step) step = points[nextResume_].at.bit;
      }
      out_.append(held, copyFrom_ - base * 8, step - base * 8);
      copyFrom_ = step;
      if (out_.bytes.size() >= kOutChunk) flush();
    }
  }

  // Goes as far as `held`, the old stream's bytes from byte `base` on, allows:
  // copies old bits up to the next stretch, and makes each stretch whose old
  // bits are all in (with `ended`, the stream has no more to come).
  void advance(std::string_view held, std::uint64_t base, bool ended) {
    const std::uint64_t endBit = (base + held.size()) * 8;
    const auto& stretches = plan_.stretches;
    while (!broken_ && !sinkFailed_) {
      if (next_ == stretches.size()) {
        if (copyFrom_ != kNone) copy(held, base, endBit);
        break;
      }
      const PatchStretch& st = stretches[next_];
      copy(held, base, std::min(endBit, blocks_[st.head].bit));
      if (copyFrom_ < blocks_[st.head].bit) break;
      const bool more = st.tail < blocks_.size();
      if (!ended && (!more || endBit < blocks_[st.tail].bit + kLookahead * 8)) break;
      if (!make(st, held, base)) broken_ = true;
      ++next_;
      if (out_.bytes.size() >= kOutChunk) flush();
    }
    if (out_.bytes.size() >= kOutChunk) flush();
  }

  // The first byte of the old stream still wanted: for the old bits to
  // copy, and for inflating the next stretch from its resume point.
  [[nodiscard]] std::uint64_t keepFrom() const {
    std::uint64_t keep = copyFrom_ == kNone ? streamEnd_ : copyFrom_ / 8;
    if (next_ < plan_.stretches.size())
      keep = std::min(keep, resumeFor(map_, dictFrom(plan_.stretches[next_])).at.bit / 8);
    return std::min(keep, streamEnd_);
  }

  const StreamMap& map_;
  std::span<const BlockStart> blocks_;
  std::uint64_t size_;
  std::uint32_t restCrc_;
  const PatchPlan& plan_;
  std::span<const TextChange> changes_;
  int level_;
  const StreamSink& sink_;
  const ResumeSink& resumes_;

  BitStream out_;
  StreamedStream result_;
  bool sinkFailed_ = false;
  bool broken_ = false;
  std::uint64_t copyFrom_ = 0;  // the bit of the old stream from which old bits go on; kNone once at its end
  std::size_t next_ = 0;        // the stretch to make next
  std::string old_, middle_;
  // The new text's checksum, carried on stretch by stretch without making the text.
  std::uint32_t crc_ = 0;
  std::size_t crcBlock_ = 0;  // the first block whose old text the checksum has not taken in
  // How much longer the new text is than the old one so far, and the next
  // of the old stream's resume points to pass on where old bits are copied.
  std::int64_t grown_ = 0;
  std::size_t nextResume_ = 0;
  std::string held_;  // old stream bytes still wanted, from byte `heldBase_` on
  std::uint64_t heldBase_ = 0;
  std::uint64_t streamEnd_ = 0;  // old stream bytes seen
};

// The whole of `compressed` as one piece.
StreamProducer whole(std::string_view compressed) {
  return [compressed](const std::function<celdo::Result<void>(std::string_view)>& sink) { return sink(compressed); };
}

// Room for the patched stream of `compressed`: about its size.
std::size_t reserveFor(std::string_view compressed, std::span<const TextChange> changes) {
  std::size_t growth = 1024;
  for (const auto& c : changes) growth += c.text.size();
  return compressed.size() + growth;
}

}  // namespace

std::optional<StreamedStream> patchDeflate(const StreamProducer& compressed, const StreamMap& map,
                                           std::span<const TextChange> changes, int level, const StreamSink& out,
                                           std::optional<WholeText> whole, const ResumeSink& resumes) {
  const std::span<const BlockStart> blocks = map.blocks;
  if (blocks.empty() || map.crcs.size() != blocks.size() - (map.complete ? 0 : 1) || map.resume.empty() ||
      map.resume.front().at.text != 0)
    return std::nullopt;
  // A map that stopped short knows the text after it only from the entry.
  if (!map.complete && (!whole || whole->size < map.size)) return std::nullopt;
  if (whole && map.complete && whole->size != map.size) return std::nullopt;
  const std::uint64_t size = map.complete ? map.size : whole->size;
  if (size >= std::uint64_t{1} << 62) return std::nullopt;
  const auto plan = planPatch(blocks, static_cast<std::size_t>(size), !map.complete, changes);
  if (!plan) return std::nullopt;
  // The unmapped rest of the text, from the last block start on, is one
  // block as far as checksums go: its CRC is what the whole text's leaves
  // once the mapped text's is taken out.
  std::uint32_t restCrc = 0;
  if (!map.complete) {
    std::uint32_t mapped = 0;
    for (std::size_t b = 0; b < map.crcs.size(); ++b)
      mapped = joinCrc(mapped, map.crcs[b], blocks[b + 1].text - blocks[b].text);
    restCrc = whole->crc ^ joinCrc(mapped, 0, size - map.size);
  }
  Patcher patcher(map, size, restCrc, *plan, changes, level, out, resumes);
  if (!compressed([&](std::string_view chunk) { return patcher.feed(chunk); })) return std::nullopt;
  return patcher.finish();
}

std::optional<PatchedStream> patchDeflate(std::string_view compressed, const StreamMap& map,
                                          std::span<const TextChange> changes, int level,
                                          std::optional<WholeText> wholeText) {
  PatchedStream out;
  out.stream.reserve(reserveFor(compressed, changes));
  const auto made = patchDeflate(
      whole(compressed), map, changes, level,
      [&](std::string_view bytes) -> celdo::Result<void> {
        out.stream.append(bytes);
        return {};
      },
      wholeText);
  if (!made) return std::nullopt;
  out.size = made->size;
  out.crc = made->crc;
  return out;
}

}  // namespace zipfile
