#pragma once
// The program's one hash table: Boost's open-addressing flat map and set,
// and an index of texts that live in a store of their own.

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace celdo {

// A flat hash map (keys and values inline, SIMD probing by groups).
template <class Key, class Value, class Hash = boost::hash<Key>, class Equal = std::equal_to<Key>>
using FlatMap = boost::unordered_flat_map<Key, Value, Hash, Equal>;
// A flat hash set.
template <class Key, class Hash = boost::hash<Key>, class Equal = std::equal_to<Key>>
using FlatSet = boost::unordered_flat_set<Key, Hash, Equal>;

// Ids of distinct texts held by `Texts` (anything with `text(id)`), found by
// content. An entry is the id with 32 bits of its text's hash, so that
// growing never reads a text again and most probes compare no text; the
// caller's hash function is kept, as what suits its texts differs.
template <class Texts>
class TextIndex {
 public:
  // The id of `text`, whose hash is `hash`; `none` when it is not indexed.
  [[nodiscard]] std::uint32_t find(const Texts& texts, std::string_view text, std::uint32_t hash,
                                   std::uint32_t none) const {
    const auto it = set_.find(Probe{text, hash, &texts});
    return it == set_.end() ? none : it->id;
  }
  // Indexes the id `id` of a text with hash `hash`, which must not be indexed yet.
  void add(std::uint32_t id, std::uint32_t hash) { set_.insert(Entry{id, hash}); }
  void reserve(std::size_t n) { set_.reserve(n); }
  void clear() { set_.clear(); }
  [[nodiscard]] std::size_t size() const { return set_.size(); }

 private:
  struct Entry {
    std::uint32_t id = 0;
    std::uint32_t hash = 0;
  };
  struct Probe {
    std::string_view text;
    std::uint32_t hash = 0;
    const Texts* texts = nullptr;
  };
  // Two entries are never equal texts, so entries compare by id alone.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const Entry& e) const { return e.hash; }
    std::size_t operator()(const Probe& p) const { return p.hash; }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(const Entry& a, const Entry& b) const { return a.id == b.id; }
    bool operator()(const Probe& p, const Entry& e) const { return p.hash == e.hash && p.texts->text(e.id) == p.text; }
    bool operator()(const Entry& e, const Probe& p) const { return (*this)(p, e); }
  };
  FlatSet<Entry, Hash, Equal> set_;
};

}  // namespace celdo
