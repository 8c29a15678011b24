#include "edit/spliced_rewrite.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "platform/utf8_path.h"
#include "zip/piece_deflate.h"

namespace edit {

namespace {

// The thread is woken once it can write this much more old text, so that a
// caller promising row by row does not wake it row by row.
constexpr std::uint64_t kStep = std::uint64_t{1} << 20;
// What a change costs beyond its text, counted against kHeldChanges.
constexpr std::size_t kChangeCost = 64;

// The part's old text as it is inflated again, passed on or skipped in order.
class OldText {
 public:
  OldText(xlsx::PartStream& stream, const std::atomic<bool>& stop) : stream_(stream), stop_(stop) {}

  // Hands the old bytes from here up to `to` to `deflater` (or skips them
  // when it is null); false when the part ends first.
  celdo::Result<bool> pass(std::uint64_t to, zipfile::PieceDeflater* deflater) {
    while (at_ < to) {
      if (next_ == have_) {
        if (ended_) return false;
        if (stop_.load(std::memory_order_relaxed)) return celdo::fail("stopped");
        auto got = stream_.read(buf_.get(), kBuffer);
        if (!got) return std::unexpected(std::move(got.error()));
        next_ = 0;
        have_ = *got;
        ended_ = *got == 0;
        continue;
      }
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(have_ - next_, to - at_));
      if (deflater != nullptr)
        if (auto wrote = deflater->write(std::string_view(buf_.get() + next_, n)); !wrote)
          return std::unexpected(std::move(wrote.error()));
      next_ += n;
      at_ += n;
    }
    return true;
  }

 private:
  static constexpr std::size_t kBuffer = std::size_t{256} << 10;
  xlsx::PartStream& stream_;
  const std::atomic<bool>& stop_;
  std::unique_ptr<char[]> buf_ = std::make_unique_for_overwrite<char[]>(kBuffer);
  std::size_t next_ = 0, have_ = 0;
  std::uint64_t at_ = 0;
  bool ended_ = false;
};

}  // namespace

SplicedRewrite::SplicedRewrite(const xlsx::Package& pkg, std::string partName, int level, unsigned threads,
                               zipfile::StreamSink out, std::size_t piece) {
  thread_ = std::thread([this, path = pkg.path(), stamp = pkg.stamp(), part = std::move(partName), level, threads,
                         out = std::move(out),
                         piece]() mutable { run(path, stamp, part, level, threads, std::move(out), piece); });
}

SplicedRewrite::~SplicedRewrite() {
  {
    const std::lock_guard lock(m_);
    stop_ = true;
  }
  wake_.notify_all();
  room_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SplicedRewrite::failWith(std::string message) {
  {
    const std::lock_guard lock(m_);
    if (!error_) error_ = celdo::Error{std::move(message)};
    ended_ = true;
  }
  wake_.notify_all();
  room_.notify_all();
}

bool SplicedRewrite::worthWaking() const {
  return stop_ || error_ || finishing_ || held_ >= kHeldChanges / 2 || (adderWaiting_ && held_ > 0) ||
         reach_ >= passed_ + kStep;
}

void SplicedRewrite::run(const std::filesystem::path& path, const celdo::FileStamp& stamp, const std::string& partName,
                         int level, unsigned threads, zipfile::StreamSink out, std::size_t piece) {
  // A package of its own: one archive handle is not to be shared between threads.
  auto own = xlsx::Package::open(path);
  if (!own) return failWith(std::move(own.error().message));
  if (own->stamp() != stamp) return failWith(celdo::pathToUtf8(path) + ": the file changed since it was read");
  auto stream = own->streamPart(partName, true);
  if (!stream) return failWith(std::move(stream.error().message));
  zipfile::PieceDeflater deflater(level, threads, std::move(out), piece);
  OldText old(*stream, stop_);
  const auto beyondEnd = [&] { return failWith("a change of " + partName + " lies beyond its end"); };
  for (;;) {
    std::deque<Change> batch;
    std::uint64_t reach = 0;
    bool finishing = false;
    {
      std::unique_lock lock(m_);
      wake_.wait(lock, [&] { return worthWaking(); });
      if (stop_ || error_) return;
      batch.swap(changes_);
      reach = reach_;
      finishing = finishing_;
    }
    std::size_t written = 0;
    for (const Change& c : batch) {
      auto before = old.pass(c.begin, &deflater);
      if (!before) return failWith(std::move(before.error().message));
      if (!*before) return beyondEnd();
      if (auto wrote = deflater.write(c.text); !wrote) return failWith(std::move(wrote.error().message));
      auto skipped = old.pass(c.end, nullptr);
      if (!skipped) return failWith(std::move(skipped.error().message));
      if (!*skipped) return beyondEnd();
      written += c.text.size() + kChangeCost;
    }
    // A promise may reach beyond the part's end; only a change there is wrong.
    if (auto rest = old.pass(finishing ? std::numeric_limits<std::uint64_t>::max() : reach, &deflater); !rest)
      return failWith(std::move(rest.error().message));
    if (finishing) {
      auto made = deflater.finish();
      if (!made) return failWith(std::move(made.error().message));
      const std::lock_guard lock(m_);
      result_ = *made;
      ended_ = true;
      room_.notify_all();
      return;
    }
    {
      const std::lock_guard lock(m_);
      held_ -= written;
      passed_ = reach;
    }
    room_.notify_all();
  }
}

celdo::Result<void> SplicedRewrite::add(std::uint64_t begin, std::uint64_t end, std::string_view text) {
  if (finished_) return celdo::fail("a change after the last one");
  std::unique_lock lock(m_);
  const auto refuse = [&](std::string message) -> celdo::Result<void> {
    // The stream would lack the change: it is not to be finished either.
    if (!error_) error_ = celdo::Error{std::move(message)};
    wake_.notify_all();
    return std::unexpected(*error_);
  };
  if (error_) return std::unexpected(*error_);
  if (end < begin) return refuse("a change that ends before it begins");
  if (begin < lastEnd_) return refuse("a change before the one added last");
  if (begin < promised_) return refuse("a change before where the text was promised to be free of them");
  const std::size_t cost = text.size() + kChangeCost;
  const auto roomy = [&] { return error_ || stop_ || ended_ || held_ == 0 || held_ + cost <= kHeldChanges; };
  if (!roomy()) {
    // The changes held may not be enough to wake the thread by themselves.
    adderWaiting_ = true;
    wake_.notify_one();
    room_.wait(lock, roomy);
    adderWaiting_ = false;
  }
  if (error_) return std::unexpected(*error_);
  if (stop_ || ended_) return celdo::fail("the rewrite has stopped");
  changes_.push_back({begin, end, std::string(text)});
  held_ += cost;
  lastEnd_ = end;
  reach_ = std::max(reach_, end);
  if (worthWaking()) wake_.notify_one();
  return {};
}

void SplicedRewrite::advance(std::uint64_t offset) {
  const std::lock_guard lock(m_);
  promised_ = std::max(promised_, offset);
  reach_ = std::max(reach_, offset);
  if (worthWaking()) wake_.notify_one();
}

celdo::Result<zipfile::StreamedStream> SplicedRewrite::finish() {
  if (finished_) return celdo::fail("the rewrite is already finished");
  finished_ = true;
  {
    const std::lock_guard lock(m_);
    finishing_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  const std::lock_guard lock(m_);
  if (error_) return std::unexpected(*error_);
  if (!result_) return celdo::fail("the rewrite has stopped");
  return *result_;
}

}  // namespace edit
