#include "zip/piece_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/worker_pool.h"
#include "zip/deflate_patch.h"

namespace zipfile {

namespace {

// Each worker holds a piece and its stream: a few cores keep up with the disk and bound the memory.
constexpr unsigned kMaxWorkers = 4;
// The longest text whose pieces' CRCs and sizes we trust to add up.
constexpr std::uint64_t kMaxText = 0xFFFFFFFFu * std::uint64_t{16};

// One piece on its way: its text until it is deflated, then its stream.
struct Piece {
  std::string text;
  std::string stream;
  std::size_t length = 0;
  std::uint32_t crc = 0;
  bool last = false;
  bool taken = false;
  bool ready = false;
};

}  // namespace

struct PieceDeflater::State {
  State(int deflateLevel, std::size_t piece, unsigned workers, StreamSink out)
      : level(deflateLevel), pieceSize(piece), workerCount(workers), sink(std::move(out)), pool(workers) {}

  int level = 0;
  std::size_t pieceSize = 0;
  unsigned workerCount = 0;
  StreamSink sink;

  std::string filling;  // the piece being handed on, held until more text shows it is not the last
  std::uint64_t size = 0;
  bool finished = false;

  std::mutex m;
  std::condition_variable done;               // a piece written, or an error
  std::deque<std::unique_ptr<Piece>> pieces;  // dispatched and not yet written, in order
  std::vector<std::string> spare;             // texts of written pieces, for reuse
  std::optional<celdo::Error> error;
  bool stop = false;
  bool emitting = false;
  std::uint64_t compressedSize = 0;
  std::uint32_t crc = 0;
  celdo::WorkerPool pool;  // last: joined before anything its turns touch goes

  // At most this many pieces are dispatched and not yet written.
  [[nodiscard]] std::size_t maxInFlight() const { return workerCount + 1; }

  void fail(std::unique_lock<std::mutex>&, std::string message) {
    if (!error) error = celdo::Error{std::move(message)};
    done.notify_all();
  }

  // The first piece no worker has taken; null when there is none.
  Piece* untaken() {
    for (auto& p : pieces)
      if (!p->taken) return p.get();
    return nullptr;
  }

  // Deflates `p`, taken under the lock, with the lock released meanwhile.
  void deflate(std::unique_lock<std::mutex>& lock, Piece& p) {
    p.taken = true;
    lock.unlock();
    p.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, p.text.data(), p.text.size()));
    std::string stream = deflateWhole(p.text, level);
    // Every stream but the last is followed by the next one.
    if (!stream.empty() && !p.last) stream = endOnByte(stream, p.text, level);
    lock.lock();
    if (stream.empty()) return fail(lock, "cannot deflate a piece of the text");
    p.stream = std::move(stream);
    p.text.clear();
    spare.push_back(std::move(p.text));
    p.ready = true;
    emit(lock);
  }

  // Hands the ready pieces at the front to the sink, in order, unless another thread is doing so.
  void emit(std::unique_lock<std::mutex>& lock) {
    if (emitting) return;
    emitting = true;
    while (!error && !pieces.empty() && pieces.front()->ready) {
      const std::unique_ptr<Piece> p = std::move(pieces.front());
      pieces.pop_front();
      lock.unlock();
      auto wrote = sink(p->stream);
      lock.lock();
      if (!wrote) {
        fail(lock, std::move(wrote.error().message));
        break;
      }
      compressedSize += p->stream.size();
      crc = static_cast<std::uint32_t>(crc32_combine(crc, p->crc, static_cast<z_off_t>(p->length)));
    }
    emitting = false;
    done.notify_all();
  }

  // A worker's turn, one posted for each piece dispatched to the workers.
  void deflateNext() {
    std::unique_lock lock(m);
    if (stop || error) return;
    if (Piece* p = untaken()) deflate(lock, *p);
  }

  // Hands `filling` on as the next piece, waiting for room.
  celdo::Result<void> dispatch(bool last) {
    std::unique_lock lock(m);
    done.wait(lock, [&] { return error || pieces.size() < maxInFlight(); });
    if (error) return std::unexpected(*error);
    auto p = std::make_unique<Piece>();
    p->length = filling.size();
    p->text = std::move(filling);
    p->last = last;
    Piece& piece = *p;
    pieces.push_back(std::move(p));
    if (spare.empty()) {
      filling = std::string();
    } else {
      filling = std::move(spare.back());
      spare.pop_back();
    }
    // One core, or a text of one piece: no thread pays for itself.
    if (workerCount == 1 || (last && pool.started() == 0)) {
      deflate(lock, piece);
      if (error) return std::unexpected(*error);
      return {};
    }
    lock.unlock();
    pool.post([this] { deflateNext(); });
    return {};
  }
};

PieceDeflater::PieceDeflater(int level, unsigned threads, StreamSink out, std::size_t piece)
    : s_(std::make_unique<State>(level, std::max<std::size_t>(piece, 1), std::clamp(threads, 1u, kMaxWorkers),
                                 std::move(out))) {}

PieceDeflater::~PieceDeflater() {
  // The pool, gone with the state, joins the workers; the turns still queued find this and return.
  const std::lock_guard lock(s_->m);
  s_->stop = true;
}

celdo::Result<void> PieceDeflater::write(std::string_view text) {
  State& s = *s_;
  if (s.finished) return celdo::fail("the stream is already finished");
  if (text.size() >= kMaxText - s.size) return celdo::fail("text too big to deflate");
  {
    const std::lock_guard lock(s.m);
    if (s.error) return std::unexpected(*s.error);
  }
  s.size += text.size();
  while (!text.empty()) {
    if (s.filling.size() == s.pieceSize)
      if (auto sent = s.dispatch(false); !sent) return sent;
    if (s.filling.capacity() < s.pieceSize) s.filling.reserve(s.pieceSize);
    const std::size_t n = std::min(text.size(), s.pieceSize - s.filling.size());
    s.filling.append(text.substr(0, n));
    text.remove_prefix(n);
  }
  return {};
}

celdo::Result<StreamedStream> PieceDeflater::finish() {
  State& s = *s_;
  if (s.finished) return celdo::fail("the stream is already finished");
  s.finished = true;
  if (auto sent = s.dispatch(true); !sent) return std::unexpected(sent.error());
  std::unique_lock lock(s.m);
  s.done.wait(lock, [&] { return s.error || (s.pieces.empty() && !s.emitting); });
  if (s.error) return std::unexpected(*s.error);
  return StreamedStream{s.size, s.compressedSize, s.crc};
}

std::optional<PatchedStream> deflateChanged(std::string_view before, std::span<const TextChange> changes, int level,
                                            unsigned threads, std::size_t piece) {
  for (std::size_t i = 0, at = 0; i < changes.size(); at = changes[i++].end)
    if (changes[i].begin < at || changes[i].end < changes[i].begin || changes[i].end > before.size())
      return std::nullopt;
  PatchedStream out;
  PieceDeflater pieces(
      level, threads,
      [&](std::string_view stream) -> celdo::Result<void> {
        out.stream.append(stream);
        return {};
      },
      piece);
  std::size_t at = 0;
  for (const TextChange& c : changes) {
    if (!pieces.write(before.substr(at, c.begin - at)) || !pieces.write(c.text)) return std::nullopt;
    at = c.end;
  }
  if (!pieces.write(before.substr(at))) return std::nullopt;
  const auto made = pieces.finish();
  if (!made) return std::nullopt;
  out.size = made->size;
  out.crc = made->crc;
  return out;
}

}  // namespace zipfile
