#include "access/cell_table.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/allocator.h"

namespace celdo {

// Open addressing from text to id over the texts of one pool. A slot keeps
// 32 bits of its text's hash, which place it and, compared first, spare most
// text comparisons; growing the table then never reads a text again.
// Kept over base's FlatMap: interning every cell of both workbooks through
// it made `diff` of the 100k-row pair a quarter slower to the first frame.
class TextLookup {
 public:
  // With `bounded`, the index forgets every text once it holds kRecentTexts.
  explicit TextLookup(bool bounded) : bounded_(bounded) { slots_.assign(1024, Slot{}); }

  // The id of `text` in `pool`, added under a new id when it is not there.
  std::uint32_t intern(TextPool& pool, std::string_view text) { return intern(pool, text, hash(text)); }
  // The same for a text whose hash is known already.
  std::uint32_t intern(TextPool& pool, std::string_view text, std::uint32_t h) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask) {
      Slot& slot = slots_[s];
      if (slot.id == 0) {
        slot = Slot{pool.add(text), h};
        if (bounded_ && ++count_ == kRecentTexts) {
          slots_.assign(kRecentSlots, Slot{});
          count_ = 0;
        } else if (bounded_ ? count_ * 2 > slots_.size() : ++count_ * 10 > slots_.size() * 7) {
          // Up to 70% full: for a million-row pair the two indexes, held
          // at once, take 270 MB less than at half full, and the probes it
          // adds cost less than the pages it saves. A bounded one grows as
          // far as its bound, so that a small sheet's stays small.
          grow();
        }
        return pool.size() - 1;
      }
      if (slot.hash == h && pool.text(slot.id) == text) return slot.id;
    }
  }
  // The id of `text` in `pool`; 0 when it is not there.
  [[nodiscard]] std::uint32_t find(const TextPool& pool, std::string_view text) const {
    const std::uint32_t h = hash(text);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask) {
      const Slot& slot = slots_[s];
      if (slot.id == 0) return 0;
      if (slot.hash == h && pool.text(slot.id) == text) return slot.id;
    }
  }

  // Eight bytes at a time: most cell texts are short numbers and words.
  static std::uint32_t hash(std::string_view text) {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ text.size();
    std::size_t k = 0;
    for (; k + 8 <= text.size(); k += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + k, 8);
      h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
      h ^= h >> 31;
    }
    if (k < text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + k, text.size() - k);
      h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
    }
    h ^= h >> 29;
    h *= 0x94D049BB133111EBULL;
    return static_cast<std::uint32_t>(h >> 32);
  }

 private:
  struct Slot {
    std::uint32_t id = 0;
    std::uint32_t hash = 0;
  };
  void grow() {
    std::vector<Slot> bigger;
    reserveOnHugePages(bigger, slots_.size() * 2);
    bigger.resize(slots_.size() * 2);
    const std::size_t mask = bigger.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.id == 0) continue;
      std::size_t s = slot.hash & mask;
      while (bigger[s].id != 0) s = (s + 1) & mask;
      bigger[s] = slot;
    }
    slots_.swap(bigger);
  }
  // Texts that repeat do so mostly within a few thousand rows (a category
  // column, a flag): this many slots catch them and stay in the cache.
  static constexpr std::size_t kRecentSlots = std::size_t{1} << 20;
  static constexpr std::size_t kRecentTexts = kRecentSlots / 2;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  bool bounded_ = false;
};

CellTable::CellTable(Repeats repeats) : index_(std::make_unique<TextLookup>(repeats == Repeats::Recent)) {
  rowStart_.push_back(0);
}

CellTable::CellTable(std::shared_ptr<SharedTexts> texts) : texts_(std::move(texts)) { rowStart_.push_back(0); }

SharedTexts::SharedTexts() {
  for (Shard& shard : shards_) shard.index = std::make_unique<TextLookup>(false);
}

SharedTexts::~SharedTexts() = default;

std::uint32_t SharedTexts::intern(std::string_view text) {
  if (text.empty()) return 0;
  // The shard comes from the hash's top bits, the slot within it from the low ones.
  const std::uint32_t h = TextLookup::hash(text);
  const std::uint32_t s = h >> (32 - kShardBits);
  Shard& shard = shards_[s];
  const std::lock_guard lock(shard.mutex);
  return shard.index->intern(shard.pool, text, h) << kShardBits | s;
}

std::uint32_t SharedTexts::idLimit() const {
  std::uint32_t limit = 1;
  for (std::uint32_t s = 0; s < shards_.size(); ++s)
    limit = std::max(limit, (shards_[s].pool.size() - 1) << kShardBits | s);
  return limit + 1;
}

std::size_t SharedTexts::bytes() const {
  std::size_t total = 0;
  for (const Shard& shard : shards_) total += shard.pool.bytes();
  return total;
}

void SharedTexts::finish() {
  for (Shard& shard : shards_) shard.index.reset();
}
CellTable::CellTable(CellTable&&) noexcept = default;
CellTable& CellTable::operator=(CellTable&&) noexcept = default;
CellTable::~CellTable() = default;

std::size_t CellTable::textBytes() const {
  if (texts_) return texts_->bytes();
  return own_.bytes() + (shared_ ? shared_->bytes() : 0);
}

void CellTable::dropLookup() { index_.reset(); }

void CellTable::addRow() { rowStart_.push_back(ids_.size()); }

void CellTable::reserve(std::size_t count) {
  if (ids_.capacity() >= count) return;
  // Doubling on huge pages: a million-row sheet holds tens of millions of cells.
  std::vector<std::uint32_t> bigger;
  reserveOnHugePages(bigger, std::max<std::size_t>({1024, ids_.size() * 2, count}));
  bigger.assign(ids_.begin(), ids_.end());
  ids_.swap(bigger);
}

void CellTable::addCell(std::string_view text) {
  reserve(ids_.size() + 1);
  ids_.push_back(text.empty() ? 0 : texts_ ? texts_->intern(text) : index_->intern(own_, text));
  cellBytes_ += text.size();
  rowStart_.back() = ids_.size();
  width_ = std::max<std::size_t>(width_, ids_.size() - rowStart_[rowStart_.size() - 2]);
}

void CellTable::addIds(const std::uint32_t* ids, std::size_t count, std::size_t textBytes) {
  reserve(ids_.size() + count);
  ids_.insert(ids_.end(), ids, ids + count);
  cellBytes_ += textBytes;
  rowStart_.back() = ids_.size();
  width_ = std::max<std::size_t>(width_, ids_.size() - rowStart_[rowStart_.size() - 2]);
}

CellTable CellTable::fromGrid(const xlsx::Grid& grid, std::shared_ptr<SharedTexts> texts) {
  CellTable out = texts ? CellTable(std::move(texts)) : CellTable();
  for (std::size_t r = 0; r < grid.rowCount(); ++r) {
    out.addRow();
    for (std::size_t c = 0; c < grid.rowLength(r); ++c) out.addCell(grid.cell(r, c));
  }
  return out;
}

void shareTexts(CellTable& older, CellTable& newer, unsigned threads) {
  if (older.texts_ && older.texts_ == newer.texts_) return;
  auto pool = std::make_shared<TextPool>(std::move(older.own_));
  older.own_ = TextPool();
  older.shared_ = pool;
  older.firstOwn_ = pool->size();
  // The newer table's texts: those the older one holds take its ids, the
  // others follow its last id, in their own order. The look-ups only read
  // the older index, so they are shared out among the threads.
  const std::uint32_t count = newer.own_.size();
  std::vector<std::uint32_t> renumber(count, 0);
  const std::uint32_t slices = std::clamp<std::uint32_t>(std::min(threads, count / 65536), 1, 8);
  const std::uint32_t per = (count + slices - 1) / slices;
  auto find = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t id = std::max(from, 1U); id < to; ++id)
      renumber[id] = older.index_->find(*pool, newer.own_.text(id));
  };
  {
    std::vector<std::jthread> helpers;
    for (std::uint32_t s = 1; s < slices; ++s) helpers.emplace_back(find, s * per, std::min(count, (s + 1) * per));
    find(0, std::min(count, per));
  }
  TextPool rest;
  for (std::uint32_t id = 1; id < count; ++id)
    if (renumber[id] == 0) renumber[id] = pool->size() + rest.add(newer.own_.text(id));
  for (std::uint32_t& id : newer.ids_) id = renumber[id];
  newer.own_ = std::move(rest);
  newer.shared_ = pool;
  newer.firstOwn_ = pool->size();
  older.index_.reset();
  newer.index_.reset();
}

CellTable transpose(const CellTable& table) {
  CellTable out;
  const std::size_t rows = table.rowCount(), columns = table.width();
  out.ids_.assign(rows * columns, 0);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < table.rowLength(r); ++c) out.ids_[c * rows + r] = table.row(r)[c];
  out.rowStart_.resize(columns + 1);
  for (std::size_t c = 0; c <= columns; ++c) out.rowStart_[c] = c * rows;
  out.width_ = columns == 0 ? 0 : rows;
  out.cellBytes_ = table.cellBytes_;
  out.shared_ = table.shared_;
  out.firstOwn_ = table.firstOwn_;
  out.own_ = table.own_;
  // Before shareTexts the texts still need their index, to be shared or added to.
  out.index_ = table.index_ ? std::make_unique<TextLookup>(*table.index_) : nullptr;
  out.texts_ = table.texts_;
  return out;
}

}  // namespace celdo
