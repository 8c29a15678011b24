#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "access/discovery.h"
#include "access/sheet_stream.h"
#include "commands/output.h"
#include "commands/pattern.h"
#include "commands/run.h"
#include "commands/targets.h"
#include "commands/value_matches.h"
#include "platform/threads.h"
#include "platform/utf8_path.h"
#include "xlsx/cell_ref.h"
#include "xlsx/workbook.h"

namespace celdo {

namespace {

// Where a search's lines go: to the output, or to a file's queue when the
// file is searched ahead of its turn.
class Lines {
 public:
  Lines() = default;
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  virtual ~Lines() = default;
  // Appends text; false once the reader has gone away.
  virtual bool write(std::string_view text) = 0;
  // A sheet is done, so its lines may reach the reader; false once the reader has gone away.
  virtual bool sheetDone() = 0;
};

class OutputLines : public Lines {
 public:
  explicit OutputLines(Output& out) : out_(out) {}
  bool write(std::string_view text) override {
    out_.write(text);
    return !out_.closed();
  }
  bool sheetDone() override { return out_.flush(); }

 private:
  Output& out_;
};

// Appends one line from its pieces.
template <typename... Pieces>
void appendLine(std::string& to, const Pieces&... pieces) {
  (to.append(std::string_view(pieces)), ...);
  to += '\n';
}

class Search {
 public:
  Search(const Pattern& pattern, const GrepOptions& options) : pattern_(pattern), options_(options) {}

  // Searches every sheet of a workbook; `threads` > 1 lets a big sheet inflate on a second thread.
  void workbook(const std::string& file, Lines& to, unsigned threads) const {
    auto book = xlsx::Workbook::open(pathFromUtf8(file));
    if (!book) {
      std::string line;
      appendLine(line, "Error opening file ", file);
      to.write(line);
      to.sheetDone();
      return;
    }
    for (const std::string& name : book->sheetNames()) {
      if (!sheet(file, *book, name, to, threads)) {
        std::string line;
        appendLine(line, "Error getting rows from sheet ", name, " in file ", file);
        if (!to.write(line)) return;
      }
      // A finished sheet reaches the reader at once, so a long search shows its hits as it goes.
      if (!to.sheetDone()) return;
    }
  }

 private:
  // Lines held back before they may go out; beyond this much, the sheet is
  // first checked whole (see sheet()).
  static constexpr std::size_t kHoldBytes = std::size_t{16} << 20;

  // Searches one sheet as it streams; false when it cannot be read. Hits
  // are held back while they are few: a damaged sheet then reports its error
  // alone, the hyperlink hits, found at the sheet's end, come first, and
  // cells stored out of order can still be read whole and searched in grid
  // order. Past kHoldBytes a second quick reading checks the order and the
  // data, and the lines go out as they are found.
  bool sheet(const std::string& file, const xlsx::Workbook& book, const std::string& name, Lines& to,
             unsigned threads) const {
    const xlsx::ReadOptions read{.formulas = options_.formula, .hyperlinks = options_.hyperlink};
    std::string held;
    bool direct = false, whole = false, failed = false;
    ShapePass shape(book, name, threads);
    auto end = book.streamSheet(
        name, read,
        [&](const xlsx::Sheet& piece, std::size_t firstRow) {
          cells(held, file, name, piece, firstRow);
          if (!direct && !options_.hyperlink && held.size() >= kHoldBytes) {
            const auto checked = shape.get();
            if (!checked) failed = true;
            if (!checked || !checked->inOrder) {
              whole = checked.has_value();
              return false;
            }
            direct = true;
          }
          if (direct) {
            const bool more = to.write(held);
            held.clear();
            return more;
          }
          return true;
        },
        xlsx::StreamSettings{.readAhead = threads > 1});
    // Disorder after lines went out means the file is no longer the one checked.
    if (!end || failed || (direct && end->outOfOrder)) return false;
    std::string links;
    if (whole || end->outOfOrder) {
      auto all = book.readSheet(name, read);
      if (!all) return false;
      held.clear();
      if (options_.hyperlink) hyperlinks(links, file, name, *all);
      cells(held, file, name, *all, 0);
    } else if (options_.hyperlink) {
      hyperlinks(links, file, name, end->rest);
    }
    to.write(links);
    to.write(held);
    return true;
  }

  void hyperlinks(std::string& to, const std::string& file, const std::string& sheetName,
                  const xlsx::Sheet& sheet) const {
    for (const auto kind : {xlsx::HyperlinkKind::External, xlsx::HyperlinkKind::Location}) {
      for (const std::string& ref : sheet.hyperlinkCells(kind)) {
        const auto target = sheet.hyperlinkTarget(ref);
        if (!target || !*target || (*target)->empty() || !pattern_.matches(**target)) continue;
        appendLine(to, file, " ", sheetName, " ", ref, " [Hyperlink] ", **target);
      }
    }
  }

  // Where the hit lines of a piece of a sheet go.
  struct Hits {
    std::string& to;
    const std::string& file;
    const std::string& sheetName;
    std::size_t firstRow;  // the sheet row (0-based) of the piece's first row
  };

  void cells(std::string& to, const std::string& file, const std::string& sheetName, const xlsx::Sheet& sheet,
             std::size_t firstRow) const {
    const Hits hits{to, file, sheetName, firstRow};
    if (!options_.formula) {
      forEachValueMatch(pattern_, sheet.grid(), [&](const GridPosition& at) { hit(hits, at, " [Value] ", at.text()); });
      return;
    }
    for (GridPosition at(sheet.grid()); at.valid(); at.next()) {
      std::string_view text = at.text();
      std::string_view kind = " [Value] ";
      if (const std::string_view f = sheet.formula(at.r, at.c); !f.empty()) {
        text = f;
        kind = " [Formula] ";
      }
      if (pattern_.matches(text)) hit(hits, at, kind, text);
    }
  }

  static void hit(const Hits& hits, const GridPosition& at, std::string_view kind, std::string_view text) {
    // Names are formed only for hits: most positions never need one.
    const auto cell =
        xlsx::cellName(static_cast<std::uint32_t>(at.c + 1), static_cast<std::uint32_t>(hits.firstRow + at.r + 1));
    if (cell) appendLine(hits.to, hits.file, " ", hits.sheetName, " ", *cell, kind, text);
  }

  const Pattern& pattern_;
  const GrepOptions& options_;
};

// Searches the files of a folder on several threads, printing exactly what
// one thread would, in the same order. The file whose turn it is to print is
// searched on the printing thread itself when no one has taken it yet; other
// threads take the next files, at most a few ahead, and keep their lines
// until it is their turn. A file's sheets reach the reader as they finish.
class FolderSearch {
 public:
  FolderSearch(const Search& search, const std::vector<std::string>& files, unsigned threads, Output& out)
      : search_(search), files_(files), out_(out), window_(2 * std::size_t{threads}) {
    for (std::size_t i = 0; i < files.size(); ++i) jobs_.push_back(std::make_unique<Job>(*this));
    for (unsigned t = 1; t < threads; ++t) workers_.emplace_back([this] { work(); });
  }
  FolderSearch(const FolderSearch&) = delete;
  FolderSearch& operator=(const FolderSearch&) = delete;
  ~FolderSearch() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    workers_.clear();  // joins
  }

  // Prints file i (called for 0, 1, 2, ... in turn); false once the reader has gone away.
  bool print(std::size_t i) {
    {
      std::lock_guard lock(mutex_);
      printing_ = i;
    }
    changed_.notify_all();
    Job& job = *jobs_[i];
    for (;;) {
      std::unique_lock lock(mutex_);
      if (next_ == i) {
        ++next_;  // no one has it: search it here, straight to the output
        lock.unlock();
        OutputLines direct(out_);
        search_.workbook(files_[i], direct, 1);
        return out_.flush();
      }
      if (!job.ready.empty()) {
        std::string text = std::move(job.ready.front());
        job.ready.pop_front();
        lock.unlock();
        out_.write(text);
        if (!out_.flush()) {
          lock.lock();
          stop_ = true;
          changed_.notify_all();
          return false;
        }
        continue;
      }
      if (job.done) break;
      if (next_ < files_.size() && next_ < i + window_) {
        // Rather than wait, search a later file too.
        const std::size_t later = next_++;
        lock.unlock();
        run(later);
        continue;
      }
      changed_.wait(lock);
    }
    return out_.flush();
  }

 private:
  // The lines of one file searched ahead, a finished sheet at a time.
  struct Job : Lines {
    explicit Job(FolderSearch& folder) : owner(folder) {}
    bool write(std::string_view text) override {
      current.append(text);
      std::lock_guard lock(owner.mutex_);
      return !owner.stop_;
    }
    bool sheetDone() override {
      {
        std::lock_guard lock(owner.mutex_);
        if (!current.empty()) ready.push_back(std::move(current));
        current.clear();
      }
      owner.changed_.notify_all();
      std::lock_guard lock(owner.mutex_);
      return !owner.stop_;
    }
    FolderSearch& owner;
    std::string current;            // the sheet being searched; only its searching thread touches it
    std::deque<std::string> ready;  // finished sheets, under owner.mutex_
    bool done = false;              // under owner.mutex_
  };

  void work() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ >= files_.size() || next_ < printing_ + window_; });
        if (stop_ || next_ >= files_.size()) return;
        i = next_++;
      }
      run(i);
    }
  }

  // Searches file i into its queue.
  void run(std::size_t i) {
    search_.workbook(files_[i], *jobs_[i], 1);
    jobs_[i]->sheetDone();
    {
      std::lock_guard lock(mutex_);
      jobs_[i]->done = true;
    }
    changed_.notify_all();
  }

  const Search& search_;
  const std::vector<std::string>& files_;
  Output& out_;
  std::size_t window_;  // how many files past the one printing may be searched
  std::vector<std::unique_ptr<Job>> jobs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;      // the first file no one has taken
  std::size_t printing_ = 0;  // the file whose turn it is
  bool stop_ = false;
  std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

}  // namespace

int runGrep(const Args& args, const GrepOptions& options) {
  Output out;
  const auto pattern = Pattern::compile(args.at(0), options.ignoreCase);
  if (!pattern) {
    writeLine(out, "Error compiling regex: ", pattern.error().message);
    return 1;
  }
  const auto files = targetFiles(out, args.at(1), options.recursive);
  if (!files) return 1;
  const Search search(*pattern, options);
  const unsigned threads = threadBudget();
  if (files->size() < 2 || threads < 2) {
    // One workbook: its big sheets inflate on the second thread instead.
    OutputLines lines(out);
    forEachTarget(out, *files, "Searching", [&](const std::string& file) {
      search.workbook(file, lines, threads);
      return out.flush();
    });
    return finishOutput(out);
  }
  FolderSearch folder(search, *files, threads, out);
  std::size_t turn = 0;
  forEachTarget(out, *files, "Searching", [&](const std::string&) { return folder.print(turn++); });
  return finishOutput(out);
}

}  // namespace celdo
