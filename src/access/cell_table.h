#pragma once
// A sheet grid held as text ids: each distinct text once, rows as arrays of
// ids, so that two million-row sheets fit in memory and compare as integers.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/grid.h"

namespace celdo {

// Distinct texts by id; id 0 is the empty text.
class TextPool {
 public:
  TextPool() { ends_.push_back(0); }
  // The number of ids, the empty text included.
  [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(ends_.size()); }
  // The text of an id below size().
  [[nodiscard]] std::string_view text(std::uint32_t id) const {
    const std::uint64_t begin = id == 0 ? 0 : end(id - 1);
    return std::string_view(arena_).substr(begin, end(id) - begin);
  }
  // Bytes of all texts together.
  [[nodiscard]] std::size_t bytes() const { return arena_.size(); }
  // Appends a text under the next id and returns that id.
  std::uint32_t add(std::string_view text) {
    arena_.append(text);
    const std::uint64_t end = arena_.size();
    // Past each 4 GiB the ids start counting their ends from there.
    while (end >> 32 > wraps_.size()) wraps_.push_back(size());
    ends_.push_back(static_cast<std::uint32_t>(end));
    return size() - 1;
  }

 private:
  [[nodiscard]] std::uint64_t end(std::uint32_t id) const {
    if (wraps_.empty()) return ends_[id];
    const auto passed = std::upper_bound(wraps_.begin(), wraps_.end(), id) - wraps_.begin();
    return ends_[id] + (static_cast<std::uint64_t>(passed) << 32);
  }

  std::string arena_;
  // The end of each id's text in arena_, less 4 GiB for each of wraps_ at or
  // below the id: four bytes an id, as millions of texts are common and 4 GiB
  // of them is not.
  std::vector<std::uint32_t> ends_;
  std::vector<std::uint32_t> wraps_;  // the first id whose end passes each 4 GiB
};

class TextLookup;

// Distinct texts that several tables take their ids from, added to by any
// number of threads at once: two sheets read side by side into one of these
// hold each text once and share their ids from the start. The texts fall into
// shards by hash, each with its own lock, so that the threads seldom wait.
class SharedTexts {
 public:
  SharedTexts();
  SharedTexts(const SharedTexts&) = delete;
  SharedTexts& operator=(const SharedTexts&) = delete;
  ~SharedTexts();
  // The id of a text, added under a new id when it is not there; 0 for the empty text.
  std::uint32_t intern(std::string_view text);
  // The text of an id; only once no thread adds texts any more.
  [[nodiscard]] std::string_view text(std::uint32_t id) const {
    return shards_[id & kShardMask].pool.text(id >> kShardBits);
  }
  // Ids in use are below this.
  [[nodiscard]] std::uint32_t idLimit() const;
  // Bytes of all texts together.
  [[nodiscard]] std::size_t bytes() const;
  // Frees the look-up once every text has been added.
  void finish();
  // Calls visit(id, text) for every text but the empty one, in the order they are stored.
  template <class Visit>
  void forEach(Visit&& visit) const {
    for (std::uint32_t s = 0; s < shards_.size(); ++s)
      for (std::uint32_t local = 1; local < shards_[s].pool.size(); ++local)
        visit(local << kShardBits | s, shards_[s].pool.text(local));
  }

 private:
  static constexpr unsigned kShardBits = 10;
  static constexpr std::uint32_t kShardMask = (1U << kShardBits) - 1;
  struct Shard {
    std::mutex mutex;
    TextPool pool;
    std::unique_ptr<TextLookup> index;
  };
  std::array<Shard, std::size_t{1} << kShardBits> shards_;
};

// How a table finds the id of a text it holds already.
enum class Repeats : std::uint8_t {
  Exact,   // equal texts always share one id, as comparing tables needs
  Recent,  // a text takes the id of an equal one among those added lately: a
           // bounded look-up, which holds a sheet in less memory and time
           // when only its texts are wanted
};

class CellTable;
// Renumbers the texts of `newer` so that they share ids with `older` (equal
// texts, equal ids, older's texts shared by both); on up to `threads` threads.
// Both tables must have been made with Repeats::Exact; tables made with the
// same SharedTexts share their ids already and are left as they are.
void shareTexts(CellTable& older, CellTable& newer, unsigned threads = 1);
// The columns of a table as the rows of another, each rowCount() long, with
// the same ids and texts, so that columns align as rows do.
CellTable transpose(const CellTable& table);

// The cells of one sheet as ids into its texts. Two tables made comparable
// by `shareTexts` give equal ids exactly to equal texts.
class CellTable {
 public:
  explicit CellTable(Repeats repeats = Repeats::Exact);
  // A table whose texts go to, and whose ids come from, `texts`.
  explicit CellTable(std::shared_ptr<SharedTexts> texts);
  CellTable(CellTable&&) noexcept;
  CellTable& operator=(CellTable&&) noexcept;
  ~CellTable();

  // Number of rows, up to the last row holding a present cell.
  [[nodiscard]] std::size_t rowCount() const { return rowStart_.size() - 1; }
  // Number of positions in row r, up to its last present cell.
  [[nodiscard]] std::size_t rowLength(std::size_t r) const { return rowStart_[r + 1] - rowStart_[r]; }
  // The ids of row r, rowLength(r) of them.
  [[nodiscard]] const std::uint32_t* row(std::size_t r) const { return ids_.data() + rowStart_[r]; }
  // The id at row r, column c; 0 (the empty text) outside the table.
  [[nodiscard]] std::uint32_t id(std::size_t r, std::size_t c) const {
    return r < rowCount() && c < rowLength(r) ? row(r)[c] : 0;
  }
  // The text of an id of this table.
  [[nodiscard]] std::string_view text(std::uint32_t id) const {
    if (texts_) return texts_->text(id);
    return id < firstOwn_ ? shared_->text(id) : own_.text(id - firstOwn_);
  }
  // The text at row r, column c; "" outside the table.
  [[nodiscard]] std::string_view cell(std::size_t r, std::size_t c) const { return text(id(r, c)); }
  // Length of the longest row.
  [[nodiscard]] std::size_t width() const { return width_; }
  // Bytes of the distinct texts.
  [[nodiscard]] std::size_t textBytes() const;
  // Bytes of all cells' texts, repeats included (a size hint for text made of the cells).
  [[nodiscard]] std::size_t cellBytes() const { return cellBytes_; }
  // Ids in use are below this.
  [[nodiscard]] std::uint32_t idLimit() const { return texts_ ? texts_->idLimit() : firstOwn_ + own_.size(); }
  // Calls visit(id, text) for every id of the table but 0, in the order the
  // texts are stored: a pass over all of them without a jump per id.
  template <class Visit>
  void forEachText(Visit&& visit) const {
    if (texts_) {
      texts_->forEach(visit);
      return;
    }
    for (std::uint32_t id = 1; id < firstOwn_; ++id) visit(id, shared_->text(id));
    for (std::uint32_t k = 1; k < own_.size(); ++k) visit(firstOwn_ + k, own_.text(k));
  }
  // The texts shared with other tables from the start; null when the table has its own.
  [[nodiscard]] const std::shared_ptr<SharedTexts>& sharedTexts() const { return texts_; }

  // Room for `cells` cells, reserved up front: pages never written are never
  // backed by memory, while growing by doubling holds the old copy beside the new.
  void reserve(std::size_t cells);
  // Frees the look-up of a table that takes no more cells and is never shared.
  void dropLookup();
  // Starts a new, empty row.
  void addRow();
  // Appends a cell to the last row.
  void addCell(std::string_view text);
  // Appends cells to the last row by their ids in sharedTexts(), with their texts' bytes.
  void addIds(const std::uint32_t* ids, std::size_t count, std::size_t textBytes);

  // A table of a grid's cells; with `texts`, taking its ids from there.
  static CellTable fromGrid(const xlsx::Grid& grid, std::shared_ptr<SharedTexts> texts = nullptr);
  // shareTexts renumbers both tables' ids.
  friend void shareTexts(CellTable& older, CellTable& newer, unsigned threads);
  friend CellTable transpose(const CellTable& table);

 private:
  std::vector<std::uint32_t> ids_;
  std::vector<std::uint64_t> rowStart_;  // rowCount() + 1 offsets into ids_
  std::size_t width_ = 0;
  std::size_t cellBytes_ = 0;
  std::shared_ptr<const TextPool> shared_;  // the texts of ids below firstOwn_
  std::uint32_t firstOwn_ = 0;
  TextPool own_;                        // the texts of ids from firstOwn_ on
  std::unique_ptr<TextLookup> index_;   // own_'s texts by hash, while texts are added or shared
  std::shared_ptr<SharedTexts> texts_;  // when set, every text is there and own_ stays empty
};

}  // namespace celdo
