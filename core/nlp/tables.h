// Flat open-addressing tables keyed by 64-bit hashes (0 = empty slot), and the binary
// reader/writer the model files use. Little-endian layout.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace quorvel::nlp {

// Linear-probing hash map whose capacity stays a power of two, so `key & mask` replaces a modulo.
// At most half the slots are filled, which guarantees that a probe meets an empty slot and stops.
// Key 0 marks such a slot, so callers must not store it. Pointers from find() are invalidated when
// the table grows.
template <class V>
class FlatMap64 {
 public:
  // Discards current contents; grow() therefore moves the old arrays out first. For n = 9 the
  // capacity goes 16, then 32, since 16 < 18.
  void reserve(std::size_t n) {
    std::size_t cap = 16;
    while (cap < n * 2) cap <<= 1;
    keys_.assign(cap, 0);
    values_.assign(cap, V{});
    size_ = 0;
  }
  // Inserts or overwrites.
  void set(std::uint64_t key, V value) {
    // Runs before the key is looked up, so overwriting can also grow the table. With 16 slots and
    // 8 entries, (8 + 1) * 2 = 18 exceeds 16.
    if (keys_.empty() || (size_ + 1) * 2 > keys_.size()) grow();
    std::size_t mask = keys_.size() - 1;
    for (std::size_t i = key & mask;; i = (i + 1) & mask) {
      if (keys_[i] == key) {
        values_[i] = value;
        return;
      }
      if (keys_[i] == 0) {
        keys_[i] = key;
        values_[i] = value;
        ++size_;
        return;
      }
    }
  }
  const V* find(std::uint64_t key) const {
    if (keys_.empty()) return nullptr;
    std::size_t mask = keys_.size() - 1;
    for (std::size_t i = key & mask;; i = (i + 1) & mask) {
      if (keys_[i] == key) return &values_[i];
      if (keys_[i] == 0) return nullptr;
    }
  }
  std::size_t size() const { return size_; }
  template <class F>
  void for_each(F f) const {
    for (std::size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i]) f(keys_[i], values_[i]);
  }

 private:
  void grow() {
    std::vector<std::uint64_t> old_keys = std::move(keys_);
    std::vector<V> old_values = std::move(values_);
    // reserve() doubles its argument, so passing the old capacity of 16 yields 32 slots. Every
    // entry is then re-inserted because the mask has changed.
    reserve(old_keys.empty() ? 8 : old_keys.size());
    for (std::size_t i = 0; i < old_keys.size(); ++i)
      if (old_keys[i]) set(old_keys[i], old_values[i]);
  }
  std::vector<std::uint64_t> keys_;
  std::vector<V> values_;
  std::size_t size_ = 0;
};

class BinaryWriter {
 public:
  template <class T>
  void put(const T& v) {
    const char* p = reinterpret_cast<const char*>(&v);
    out_.append(p, sizeof(T));
  }
  template <class T>
  void put_array(const std::vector<T>& v) {
    // The element count precedes the raw elements as 64 bits, whereas put_string() uses 32;
    // get_array() and get_string() must read the same widths.
    put<std::uint64_t>(v.size());
    out_.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
  }
  void put_string(std::string_view s) {
    put<std::uint32_t>(static_cast<std::uint32_t>(s.size()));
    out_.append(s);
  }
  void put_raw(std::string_view s) { out_.append(s); }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

class BinaryReader {
 public:
  BinaryReader(std::string_view data, std::string what) : data_(data), what_(std::move(what)) {}
  template <class T>
  T get() {
    need(sizeof(T));
    T v;
    std::memcpy(&v, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  template <class T>
  std::vector<T> get_array(std::uint64_t max_items) {
    auto n = get<std::uint64_t>();
    // Dividing the remaining bytes avoids the overflow that n * sizeof(T) could have, and checking
    // before the vector is built keeps a corrupt count from causing a huge allocation.
    if (n > max_items || n > (data_.size() - pos_) / sizeof(T)) fail();
    std::vector<T> v(n);
    if (n > 0) std::memcpy(v.data(), data_.data() + pos_, n * sizeof(T));  // an empty vector's data() may be null
    pos_ += n * sizeof(T);
    return v;
  }
  std::string get_string() {
    auto n = get<std::uint32_t>();
    need(n);
    std::string s(data_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  void expect_magic(std::string_view magic) {
    need(magic.size());
    if (data_.substr(pos_, magic.size()) != magic) fail();
    pos_ += magic.size();
  }
  [[noreturn]] void fail() const { throw QuorvelError("corrupt model file: " + what_); }

 private:
  void need(std::size_t n) const {
    // pos_ never exceeds data_.size(), so this subtraction cannot wrap, while pos_ + n could.
    if (n > data_.size() - pos_) fail();
  }
  std::string_view data_;
  std::string what_;
  std::size_t pos_ = 0;
};

}  // namespace quorvel::nlp
