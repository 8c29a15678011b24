#include "zip/entry_check.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#if CELDO_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace zipfile {

namespace {

// Bytes gathered before they go to a thread, most held for the threads at
// once, and text inflated at a time.
constexpr std::size_t kPiece = std::size_t{256} << 10;
constexpr std::size_t kMaxHeld = std::size_t{4} << 20;
constexpr std::size_t kWindow = 32768;
// Only ISA-L's inflater here can say where in a block it stopped, which a
// stretch that ends where the next begins must be checked for.
#if CELDO_HAVE_ISAL
constexpr bool kCanResume = true;
#else
constexpr bool kCanResume = false;
#endif

// `tail` followed by `more`, cut to its last window.
void keepWindow(std::string& tail, std::string_view more) {
  if (more.size() >= kWindow) {
    tail.assign(more.substr(more.size() - kWindow));
    return;
  }
  tail.append(more);
  if (tail.size() > kWindow) tail.erase(0, tail.size() - kWindow);
}

// One stretch of an entry's data, inflated on its own: from the entry's
// start, or from a place where inflating may begin again.
struct Job {
  std::uint16_t method = 0;
  std::string window;  // the text before it
  std::uint64_t text = 0;
  std::deque<std::string> bytes;  // handed on, not yet taken
  bool closed = false;            // no more bytes will come
  bool last = false;              // the entry's last stretch
  // What inflating it found.
  std::optional<std::string> error;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::string tail;         // the last window of its text, for the stretch after it
  bool ended = false;       // at the end of the final block
  bool atBoundary = false;  // not ended, between two blocks, on a byte boundary
};

struct Entry {
  std::string name;
  std::vector<std::shared_ptr<Job>> jobs;
  bool ended = false, dropped = false;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

struct Resume {
  std::uint64_t byte, text;
  std::string window;
};

}  // namespace

struct EntryCheck::State {
  unsigned threads = 1;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Job>> waiting;  // for a thread, in order
  std::size_t held = 0;                      // bytes in the jobs' queues
  std::vector<std::string> spare;            // pieces taken and handed back, for the writer to fill again
  std::size_t open = 0;                      // jobs not done
  bool stop = false;
  std::vector<std::jthread> workers;

  // The writer's side: the entries so far, the current one's stretch and
  // its bytes not yet handed on, where it may be cut next, and its bytes fed.
  std::vector<Entry> entries;
  std::shared_ptr<Job> job;
  std::string pending;
  std::deque<Resume> resumes;
  std::uint64_t fed = 0;

  void startJob(std::uint16_t method, std::uint64_t text, std::string window) {
    job = std::make_shared<Job>();
    job->method = method;
    job->text = text;
    job->window = std::move(window);
    entries.back().jobs.push_back(job);
    if (workers.size() < threads && workers.size() < entries.back().jobs.size())
      workers.emplace_back([this] { work(); });
    std::lock_guard lock(mutex);
    ++open;
    waiting.push_back(job);
    changed.notify_all();
  }
  void handOn() {
    if (pending.empty()) return;
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stop || held < kMaxHeld; });
    held += pending.size();
    job->bytes.push_back(std::move(pending));
    pending = std::string();
    if (!spare.empty()) {
      pending = std::move(spare.back());
      spare.pop_back();
    }
    changed.notify_all();
  }
  void append(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t k = std::min(bytes.size(), kPiece - pending.size());
      pending.append(bytes.substr(0, k));
      bytes.remove_prefix(k);
      fed += k;
      if (pending.size() == kPiece) handOn();
    }
  }
  void closeJob(bool last) {
    handOn();
    std::lock_guard lock(mutex);
    job->closed = true;
    job->last = last;
    changed.notify_all();
  }

  // The threads' side.
  void work() {
    // Kept from stretch to stretch: a workbook of thousands of small parts
    // would otherwise clear a piece's worth of memory for each.
    std::string out(kPiece, '\0');
    for (;;) {
      std::shared_ptr<Job> j;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || !waiting.empty(); });
        if (stop) return;
        j = std::move(waiting.front());
        waiting.pop_front();
      }
      run(*j, out);
      std::lock_guard lock(mutex);
      // The last stretch has none after it to be compared with: a save of
      // thousands of parts keeps only their sizes and checksums.
      if (j->last) j->tail = std::string();
      --open;
      changed.notify_all();
    }
  }
  // A piece `take` gave, read: filled again rather than freed, so that the
  // memory of an entry's copy is a few pieces however big the entry.
  void giveBack(std::optional<std::string>& piece) {
    if (!piece) return;
    piece->clear();
    std::lock_guard lock(mutex);
    if (spare.size() * kPiece < kMaxHeld) spare.push_back(std::move(*piece));
    piece.reset();
  }
  // The next bytes of `j`; nullopt once it has no more (or the check stops).
  std::optional<std::string> take(Job& j) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stop || !j.bytes.empty() || j.closed; });
    if (stop || j.bytes.empty()) return std::nullopt;
    std::string b = std::move(j.bytes.front());
    j.bytes.pop_front();
    held -= b.size();
    changed.notify_all();
    return b;
  }
  void run(Job& j, std::string& out) {
    if (j.method != 8) {
      for (auto b = take(j); b; giveBack(b), b = take(j)) {
        j.crc = static_cast<std::uint32_t>(libdeflate_crc32(j.crc, b->data(), b->size()));
        j.size += b->size();
        keepWindow(j.tail, *b);
      }
      j.ended = true;
      return;
    }
    inflateJob(j, out);
    // Bytes after the stream's end, or after a failure, are read past.
    for (auto b = take(j); b; giveBack(b), b = take(j)) {
    }
  }
#if CELDO_HAVE_ISAL
  void inflateJob(Job& j, std::string& out) {
    inflate_state st{};
    isal_inflate_init(&st);
    st.crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, with the CRC-32 of what it makes
    if (!j.window.empty() && isal_inflate_set_dict(&st, reinterpret_cast<std::uint8_t*>(j.window.data()),
                                                   static_cast<std::uint32_t>(j.window.size())) != ISAL_DECOMP_OK) {
      j.error = "cannot begin inflating again";
      return;
    }
    std::optional<std::string> in;
    bool more = true;
    for (;;) {
      if (st.avail_in == 0 && more) {
        giveBack(in);
        in = take(j);
        more = in.has_value();
        st.next_in = more ? reinterpret_cast<std::uint8_t*>(in->data()) : nullptr;
        st.avail_in = more ? static_cast<std::uint32_t>(in->size()) : 0;
      }
      st.next_out = reinterpret_cast<std::uint8_t*>(out.data());
      st.avail_out = static_cast<std::uint32_t>(out.size());
      if (isal_inflate(&st) < 0) {
        j.error = "invalid compressed data";
        return;
      }
      const std::size_t made = out.size() - st.avail_out;
      j.size += made;
      keepWindow(j.tail, std::string_view(out).substr(0, made));
      if (st.block_state == ISAL_BLOCK_FINISH) {
        j.ended = true;
        break;
      }
      if (!more && made == 0) break;
    }
    giveBack(in);
    j.crc = st.crc;
    j.atBoundary = !j.ended && st.bfinal == 0 && st.read_in_length == 0 &&
                   (st.block_state == ISAL_BLOCK_NEW_HDR || (st.block_state == ISAL_BLOCK_HDR && st.tmp_in_size == 0));
  }
#else
  void inflateJob(Job& j, std::string& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
      j.error = "out of memory";
      return;
    }
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      auto in = take(j);
      if (!in) break;
      z.next_in = reinterpret_cast<Bytef*>(in->data());
      z.avail_in = static_cast<uInt>(in->size());
      do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t made = out.size() - z.avail_out;
        j.crc = static_cast<std::uint32_t>(libdeflate_crc32(j.crc, out.data(), made));
        j.size += made;
        keepWindow(j.tail, std::string_view(out).substr(0, made));
      } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
      giveBack(in);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        j.error = "invalid compressed data";
        break;
      }
    }
    inflateEnd(&z);
    j.ended = rc == Z_STREAM_END;
  }
#endif

  // What is wrong with an entry whose stretches are all inflated, if anything.
  static std::optional<std::string> verdict(const Entry& e) {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::string tail;
    for (std::size_t k = 0; k < e.jobs.size(); ++k) {
      const Job& j = *e.jobs[k];
      if (k > 0) {
        // A stretch inflated apart must begin exactly where the one before ended.
        const Job& before = *e.jobs[k - 1];
        if (!before.atBoundary || j.text != size || j.window != tail)
          return "a stretch inflated apart does not follow on from the one before at text byte " +
                 std::to_string(j.text);
      }
      if (j.error) return j.error;
      crc = static_cast<std::uint32_t>(crc32_combine(crc, j.crc, static_cast<z_off_t>(j.size)));
      size += j.size;
      keepWindow(tail, j.tail);
    }
    if (!e.jobs.back()->ended) return std::string("compressed data ends early");
    if (size != e.size || crc != e.crc)
      return "it makes " + std::to_string(size) + " bytes where its header says " + std::to_string(e.size) +
             (crc != e.crc ? ", of another CRC-32" : "");
    return std::nullopt;
  }
};

EntryCheck::EntryCheck(unsigned threads) : s_(std::make_unique<State>()) { s_->threads = std::max(threads, 1u); }

EntryCheck::~EntryCheck() {
  {
    std::lock_guard lock(s_->mutex);
    s_->stop = true;
  }
  s_->changed.notify_all();
  s_->workers.clear();
}

void EntryCheck::begin(std::string_view name, std::uint16_t method) {
  Entry e;
  e.name = std::string(name);
  s_->entries.push_back(std::move(e));
  s_->resumes.clear();
  s_->fed = 0;
  s_->startJob(method, 0, {});
}

void EntryCheck::resumeAt(std::uint64_t byte, std::uint64_t text, std::string window) {
  const bool after = s_->resumes.empty() ? byte > s_->fed : byte > s_->resumes.back().byte;
  if (!kCanResume || !s_->job || s_->job->method != 8 || !after || text < window.size()) return;
  s_->resumes.push_back({byte, text, std::move(window)});
}

void EntryCheck::feed(std::string_view bytes) {
  while (!s_->resumes.empty() && s_->fed + bytes.size() >= s_->resumes.front().byte) {
    const auto k = static_cast<std::size_t>(s_->resumes.front().byte - s_->fed);
    s_->append(bytes.substr(0, k));
    bytes.remove_prefix(k);
    s_->closeJob(false);
    Resume r = std::move(s_->resumes.front());
    s_->resumes.pop_front();
    s_->startJob(8, r.text, std::move(r.window));
  }
  s_->append(bytes);
}

void EntryCheck::end(std::uint64_t size, std::uint32_t crc) {
  s_->resumes.clear();
  s_->closeJob(true);
  Entry& e = s_->entries.back();
  e.ended = true;
  e.size = size;
  e.crc = crc;
}

void EntryCheck::drop() {
  s_->pending.clear();
  s_->resumes.clear();
  s_->closeJob(true);
  s_->entries.back().dropped = true;
}

celdo::Result<void> EntryCheck::finish() {
  {
    std::unique_lock lock(s_->mutex);
    s_->changed.wait(lock, [&] { return s_->stop || s_->open == 0; });
  }
  for (const Entry& e : s_->entries) {
    if (e.dropped || !e.ended) continue;
    if (auto wrong = State::verdict(e)) return celdo::fail("entry " + e.name + " does not read back: " + *wrong);
  }
  return {};
}

}  // namespace zipfile
