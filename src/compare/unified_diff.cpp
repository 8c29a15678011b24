/*
 * Writes the unified diff of two line lists. Matcher finds the common blocks and turns them into
 * opcodes covering both lists in order, groupOpcodes cuts these into hunks, and unifiedDiff prints
 * the hunks. Lines are copied as they are behind a one-character prefix, so each must bring its
 * own line feed. Lists without a difference give an empty string.
 */
#include <algorithm>
#include <cstddef>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "compare/unified_diff_internal.h"

namespace celdo {

namespace {

// A common run: `size` lines from a[a] on equal those from b[b] on.
struct Block {
  std::size_t a, b, size;
};

// Turns a[i1, i2) into b[j1, j2); both ranges are half-open, and one is empty for an insert or a
// delete.
struct Opcode {
  char tag;  // 'r'eplace, 'd'elete, 'i'nsert, 'e'qual
  std::size_t i1, i2, j1, j2;
};

// Pairs lines the way the classic longest-matching-block matcher does:
// the longest common run (earliest in `a`, then in `b`), then the same on
// both sides of it. Lines that make up more than 1% of a long `b` are not
// used to start a match, as that matcher does by default.
class Matcher {
 public:
  // Keeps references to both lists, and the index keys view the strings of `b`, so both must
  // outlive the matcher and stay unchanged.
  Matcher(const std::vector<std::string>& a, const std::vector<std::string>& b) : a_(a), b_(b) {
    for (std::size_t j = 0; j < b.size(); ++j) where_[b[j]].push_back(j);
    if (b.size() >= 200) {
      // For 200 lines this is 3, so a line found four times leaves the index.
      const std::size_t most = b.size() / 100 + 1;
      std::erase_if(where_, [&](const auto& entry) { return entry.second.size() > most; });
    }
  }

  [[nodiscard]] std::vector<Opcode> opcodes() const {
    std::vector<Opcode> out;
    std::size_t i = 0, j = 0;
    // i and j stand at the end of the previous block, so a gap before the next one is a change.
    // The empty block closing the list brings out a change at the very end.
    for (const Block& m : matchingBlocks()) {
      char tag = 0;
      if (i < m.a && j < m.b) {
        tag = 'r';
      } else if (i < m.a) {
        tag = 'd';
      } else if (j < m.b) {
        tag = 'i';
      }
      if (tag != 0) out.push_back({tag, i, m.a, j, m.b});
      i = m.a + m.size;
      j = m.b + m.size;
      if (m.size > 0) out.push_back({'e', m.a, i, m.b, j});
    }
    return out;
  }

 private:
  [[nodiscard]] Block longestMatch(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) const {
    Block best{alo, blo, 0};
    // runs[j] is the length of the common run ending at b[j] and the previous line of `a`; `next`
    // collects the same for the current line.
    std::unordered_map<std::size_t, std::size_t> runs, next;
    for (std::size_t i = alo; i < ahi; ++i) {
      next.clear();
      if (auto it = where_.find(a_[i]); it != where_.end()) {
        for (std::size_t j : it->second) {
          if (j < blo) continue;
          // The positions were added in ascending order, so the rest lie beyond the range too.
          if (j >= bhi) break;
          const auto prev = j > 0 ? runs.find(j - 1) : runs.end();
          const std::size_t k = (prev == runs.end() ? 0 : prev->second) + 1;
          next[j] = k;
          // A run of 3 ending at i = 4, j = 6 starts at 2 and 4. The strict comparison keeps the
          // earliest of equally long runs.
          if (k > best.size) best = {i + 1 - k, j + 1 - k, k};
        }
      }
      std::swap(runs, next);
    }
    // Lines left out of the index (popular ones) may still extend a match.
    while (best.a > alo && best.b > blo && a_[best.a - 1] == b_[best.b - 1]) {
      --best.a;
      --best.b;
      ++best.size;
    }
    // With no indexed match, best is still empty at alo, blo, and popular lines can match from
    // there.
    while (best.a + best.size < ahi && best.b + best.size < bhi && a_[best.a + best.size] == b_[best.b + best.size])
      ++best.size;
    return best;
  }

  [[nodiscard]] std::vector<Block> matchingBlocks() const {
    std::vector<Block> found;
    // A stack of ranges still to search, in place of recursion; blocks come out unordered and are
    // sorted afterwards.
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> queue{{0, a_.size(), 0, b_.size()}};
    while (!queue.empty()) {
      const auto [alo, ahi, blo, bhi] = queue.back();
      queue.pop_back();
      const Block m = longestMatch(alo, ahi, blo, bhi);
      if (m.size == 0) continue;
      found.push_back(m);
      if (alo < m.a && blo < m.b) queue.emplace_back(alo, m.a, blo, m.b);
      if (m.a + m.size < ahi && m.b + m.size < bhi) queue.emplace_back(m.a + m.size, ahi, m.b + m.size, bhi);
    }
    std::sort(found.begin(), found.end(),
              [](const Block& x, const Block& y) { return std::tie(x.a, x.b) < std::tie(y.a, y.b); });
    std::vector<Block> merged;
    Block run{0, 0, 0};
    for (const Block& m : found) {
      // Touching blocks become one: (2, 2, 1) and (3, 3, 2) give (2, 2, 3).
      if (run.a + run.size == m.a && run.b + run.size == m.b) {
        run.size += m.size;
      } else {
        if (run.size > 0) merged.push_back(run);
        run = m;
      }
    }
    if (run.size > 0) merged.push_back(run);
    merged.push_back({a_.size(), b_.size(), 0});
    return merged;
  }

  const std::vector<std::string>& a_;
  const std::vector<std::string>& b_;
  std::map<std::string_view, std::vector<std::size_t>> where_;
};

// Hunks of changes with `context` equal lines around them.
std::vector<std::vector<Opcode>> groupOpcodes(std::vector<Opcode> codes, std::size_t context) {
  // Two empty lists have no opcodes; this placeholder keeps front() and back() valid and is
  // dropped at the end as a lone equal group.
  if (codes.empty()) codes.push_back({'e', 0, 1, 0, 1});
  if (codes.front().tag == 'e') {
    Opcode& c = codes.front();
    // Keeps the last `context` lines of a leading equal stretch; the test stops the unsigned
    // subtraction from wrapping.
    c.i1 = std::max(c.i1, c.i2 > context ? c.i2 - context : 0);
    c.j1 = std::max(c.j1, c.j2 > context ? c.j2 - context : 0);
  }
  if (codes.back().tag == 'e') {
    Opcode& c = codes.back();
    c.i2 = std::min(c.i2, c.i1 + context);
    c.j2 = std::min(c.j2, c.j1 + context);
  }
  std::vector<std::vector<Opcode>> groups;
  std::vector<Opcode> group;
  for (Opcode c : codes) {
    if (c.tag == 'e' && c.i2 - c.i1 > 2 * context) {
      group.push_back({'e', c.i1, std::min(c.i2, c.i1 + context), c.j1, std::min(c.j2, c.j1 + context)});
      groups.push_back(std::move(group));
      group.clear();
      c.i1 = std::max(c.i1, c.i2 - context);
      c.j1 = std::max(c.j1, c.j2 - context);
    }
    group.push_back(c);
  }
  // A lone equal group holds no change, as when the lists are identical.
  if (!group.empty() && !(group.size() == 1 && group.front().tag == 'e')) groups.push_back(std::move(group));
  return groups;
}

// Line numbers count from 1 and a length of 1 is left out: 4 to 7 gives 5,3 and 4 to 5 gives 5. An
// empty range names the line before it, so 4 to 4 gives 4,0.
std::string unifiedRange(std::size_t start, std::size_t stop) {
  std::size_t first = start + 1;
  const std::size_t length = stop - start;
  if (length == 1) return std::to_string(first);
  if (length == 0) --first;
  return std::to_string(first) + "," + std::to_string(length);
}

}  // namespace

std::string unifiedDiff(const std::vector<std::string>& a, const std::vector<std::string>& b, const std::string& from,
                        const std::string& to) {
  std::string out;
  for (const auto& group : groupOpcodes(Matcher(a, b).opcodes(), 3)) {
    // Written with the first hunk, so no hunks means no header either.
    if (out.empty()) out.append("--- ").append(from).append("\n+++ ").append(to).append("\n");
    out += "@@ -";
    out += unifiedRange(group.front().i1, group.back().i2);
    out += " +";
    out += unifiedRange(group.front().j1, group.back().j2);
    out += " @@\n";
    for (const Opcode& c : group) {
      if (c.tag == 'e') {
        for (std::size_t i = c.i1; i < c.i2; ++i) out += " " + a[i];
        continue;
      }
      // A replace passes both tests, which puts all its old lines before its new ones.
      if (c.tag != 'i')
        for (std::size_t i = c.i1; i < c.i2; ++i) out += "-" + a[i];
      if (c.tag != 'd')
        for (std::size_t j = c.j1; j < c.j2; ++j) out += "+" + b[j];
    }
  }
  return out;
}

}  // namespace celdo
