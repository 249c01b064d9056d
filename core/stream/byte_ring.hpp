// A fixed-size ring of bytes between one producer and one consumer on the same strand.
// Bookkeeping only: who waits for room or data, and how, is the caller's business.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace core {

class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : data_(new char[capacity]), capacity_(capacity) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == capacity_; }

  // Contiguous free room after the last byte, at most `max` bytes; stays valid while the
  // consumer takes bytes, until commit.
  std::span<char> room(std::size_t max) const;
  void commit(std::size_t n);

  // The bytes held, oldest first, in at most two pieces (the second may be empty).
  std::array<std::span<const char>, 2> held() const;
  void consume(std::size_t n);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_;
  std::size_t head_ = 0;  // index of the oldest byte
  std::size_t size_ = 0;
};

}  // namespace core
