#include "zip/entry_check.h"

#include <libdeflate.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "zip/stream_inflate.h"

namespace zipfile {

namespace {

// Bytes gathered before they go to the thread, and most held for it at once.
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::size_t kMaxHeld = std::size_t{32} << 20;

struct Item {
  enum class Kind { Begin, Bytes, End, Drop } kind;
  std::string text;  // the name for Begin, the bytes for Bytes
  std::uint16_t method = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

}  // namespace

struct EntryCheck::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Item> items;
  std::size_t held = 0;  // bytes in `items`
  std::size_t begun = 0, checked = 0;
  bool stop = false;
  std::string failure;  // the first, empty while none
  std::string pending;  // fed bytes not yet handed on
  std::jthread thread;

  void push(Item item) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stop || held < kMaxHeld; });
    held += item.text.size();
    items.push_back(std::move(item));
    changed.notify_all();
  }
  void handOn() {
    if (pending.empty()) return;
    push({Item::Kind::Bytes, std::move(pending)});
    pending = std::string();
  }
  // The next item; nullopt once stopped.
  std::optional<Item> pop() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stop || !items.empty(); });
    if (stop) return std::nullopt;
    Item item = std::move(items.front());
    items.pop_front();
    if (item.kind == Item::Kind::Bytes) held -= item.text.size();
    changed.notify_all();
    return item;
  }
  void run() {
    while (auto item = pop()) {
      if (item->kind != Item::Kind::Begin) continue;
      auto failed = check(item->method);
      std::lock_guard lock(mutex);
      if (failed && failure.empty()) failure = "entry " + item->text + " does not read back: " + *failed;
      ++checked;
      changed.notify_all();
    }
  }
  // Reads one entry's items up to its end: what is wrong with it, if anything.
  std::optional<std::string> check(std::uint16_t method) {
    std::string bytes;
    std::size_t at = 0;
    bool over = false, dropped = false;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    // Loads the next bytes of the entry; false at its end.
    const auto next = [&] {
      while (!over) {
        auto item = pop();
        if (!item || item->kind == Item::Kind::Drop || item->kind == Item::Kind::Begin) {
          over = dropped = true;
        } else if (item->kind == Item::Kind::End) {
          over = true;
          size = item->size;
          crc = item->crc;
        } else if (!item->text.empty()) {
          bytes = std::move(item->text);
          at = 0;
          return true;
        }
      }
      return false;
    };
    std::uint64_t made = 0;
    std::uint32_t madeCrc = 0;
    std::optional<std::string> wrong;
    if (method == 8) {
      auto inflater =
          makeStreamInflater([&](unsigned char* buf, std::size_t n) -> std::expected<std::size_t, std::string> {
            if (at == bytes.size() && !next()) return 0;
            const std::size_t k = std::min(n, bytes.size() - at);
            std::memcpy(buf, bytes.data() + at, k);
            at += k;
            return k;
          });
      std::string out(kPiece, '\0');
      while (!inflater->done()) {
        const auto got = inflater->inflateSome(out.data(), out.size());
        if (!got) {
          wrong = got.error();
          break;
        }
        if (*got == 0) break;
        made += *got;
      }
      if (!wrong && !inflater->done()) wrong = "compressed data ends early";
      madeCrc = inflater->crc();
      // Bytes after the stream's end, if any, are read past like any reader does.
      while (next()) {
      }
    } else {
      do {
        madeCrc = static_cast<std::uint32_t>(libdeflate_crc32(madeCrc, bytes.data() + at, bytes.size() - at));
        made += bytes.size() - at;
        at = bytes.size();
      } while (next());
    }
    if (dropped) return std::nullopt;
    if (wrong) return wrong;
    if (made != size || madeCrc != crc)
      return "it makes " + std::to_string(made) + " bytes where its header says " + std::to_string(size) +
             (madeCrc != crc ? ", of another CRC-32" : "");
    return std::nullopt;
  }
};

EntryCheck::EntryCheck() : s_(std::make_unique<State>()) {}

EntryCheck::~EntryCheck() {
  {
    std::lock_guard lock(s_->mutex);
    s_->stop = true;
  }
  s_->changed.notify_all();
}

void EntryCheck::begin(std::string_view name, std::uint16_t method) {
  if (!s_->thread.joinable()) s_->thread = std::jthread([s = s_.get()] { s->run(); });
  {
    std::lock_guard lock(s_->mutex);
    ++s_->begun;
  }
  s_->push({Item::Kind::Begin, std::string(name), method});
}

void EntryCheck::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t k = std::min(bytes.size(), kPiece - s_->pending.size());
    if (s_->pending.empty()) s_->pending.reserve(kPiece);
    s_->pending.append(bytes.substr(0, k));
    bytes.remove_prefix(k);
    if (s_->pending.size() == kPiece) s_->handOn();
  }
}

void EntryCheck::end(std::uint64_t size, std::uint32_t crc) {
  s_->handOn();
  s_->push({Item::Kind::End, {}, 0, size, crc});
}

void EntryCheck::drop() {
  s_->pending.clear();
  s_->push({Item::Kind::Drop, {}});
}

celdo::Result<void> EntryCheck::finish() {
  std::unique_lock lock(s_->mutex);
  s_->changed.wait(lock, [&] { return s_->stop || s_->checked == s_->begun; });
  if (!s_->failure.empty()) return celdo::fail(s_->failure);
  return {};
}

}  // namespace zipfile
