#pragma once
// Large buffers for inflated parts and rewritten parts, on huge pages where
// the kernel allows.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace celdo {

// Zeroed private read-write memory from the system, `bytes` long; nullptr when refused.
void* mapPages(std::size_t bytes);
// Returns a whole mapPages() block of `bytes` to the system.
void unmapPages(void* start, std::size_t bytes);
// Asks for huge pages behind part of a mapPages() block; a hint only.
void adviseHugePageRange(void* start, std::size_t bytes);
// Lets the system take back part of a mapPages() block that is never read again.
void discardPages(void* start, std::size_t bytes);

// A large anonymous mapping for an inflated part, on huge pages where the
// kernel allows: page faults are a large share of reading a big part, and a
// 2 MB page takes one fault where 4 KB pages take 512. Pages the reader has
// consumed go back to the system early, so a part never sits in memory whole
// next to the sheet built from it.
class PageBuffer {
 public:
  static constexpr std::size_t kHuge = 2u << 20;
  static constexpr std::size_t kSmall = 4u << 20;  // parts below this are inflated whole
  PageBuffer() = default;
  explicit PageBuffer(std::size_t size) {
    // A small part lives on the heap: a fresh huge page costs 2 MB of zeroing,
    // which would dominate a folder search over hundreds of small workbooks.
    // From one huge page on, a mapping wins: 512 faults cost more than zeroing.
    if (size < kHuge) {
      heap_ = std::make_unique_for_overwrite<char[]>(size == 0 ? 1 : size);
      data_ = heap_.get();
      return;
    }
    const std::size_t want = (size + kHuge - 1) / kHuge * kHuge + kHuge;
    void* p = mapPages(want);
    if (p == nullptr) return;
    map_ = static_cast<char*>(p);
    mapSize_ = want;
    const auto addr = reinterpret_cast<std::uintptr_t>(map_);
    data_ = map_ + ((kHuge - addr % kHuge) % kHuge);
    released_ = data_;
    adviseHugePageRange(data_, (size + kHuge - 1) / kHuge * kHuge);
  }
  PageBuffer(PageBuffer&& o) noexcept { *this = std::move(o); }
  PageBuffer& operator=(PageBuffer&& o) noexcept {
    if (this != &o) {
      reset();
      std::swap(map_, o.map_);
      std::swap(mapSize_, o.mapSize_);
      std::swap(data_, o.data_);
      std::swap(released_, o.released_);
      std::swap(heap_, o.heap_);
    }
    return *this;
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() { reset(); }

  [[nodiscard]] char* data() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset() {
    if (map_ != nullptr) unmapPages(map_, mapSize_);
    heap_.reset();
    map_ = data_ = released_ = nullptr;
    mapSize_ = 0;
  }
  // Gives back the whole huge pages before `upTo`; the caller never reads them again.
  void releaseBefore(std::size_t upTo) {
    if (map_ == nullptr) return;
    char* const limit = data_ + upTo / kHuge * kHuge;
    if (limit <= released_) return;
    discardPages(released_, static_cast<std::size_t>(limit - released_));
    released_ = limit;
  }

 private:
  char* map_ = nullptr;
  std::size_t mapSize_ = 0;
  char* data_ = nullptr;
  char* released_ = nullptr;
  std::unique_ptr<char[]> heap_;  // used instead of the mapping for small parts
};

// Bytes held in a PageBuffer: a whole part, or a part being rewritten.
struct PartBytes {
  PageBuffer pages;
  std::size_t size = 0;
  [[nodiscard]] std::string_view view() const { return {pages.data(), size}; }
  // A copy of `bytes`.
  static PartBytes copyOf(std::string_view bytes) {
    PartBytes out;
    out.pages = PageBuffer(bytes.size());
    if (!bytes.empty()) std::memcpy(out.pages.data(), bytes.data(), bytes.size());
    out.size = bytes.size();
    return out;
  }
};

}  // namespace celdo
