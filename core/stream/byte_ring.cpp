// Index arithmetic of ByteRing.
#include "core/stream/byte_ring.hpp"

#include <algorithm>
#include <cassert>

namespace core {

std::span<char> ByteRing::room(std::size_t max) const {
  // tail is the index after the newest byte. When the free space wraps, only the part up to the
  // buffer's end is returned; otherwise the gap runs up to head.
  const std::size_t tail = (head_ + size_) % capacity_;
  const std::size_t contiguous = tail >= head_ && size_ < capacity_ ? capacity_ - tail : capacity_ - size_;
  return {data_.get() + tail, std::min({max, contiguous, capacity_ - size_})};
}

void ByteRing::commit(std::size_t n) {
  assert(n <= capacity_ - size_);
  size_ += n;
}

std::array<std::span<const char>, 2> ByteRing::held() const {
  // The first piece runs from head to the buffer's end at most, and the rest wraps to index 0.
  const std::size_t first = std::min(size_, capacity_ - head_);
  return {std::span<const char>(data_.get() + head_, first), std::span<const char>(data_.get(), size_ - first)};
}

void ByteRing::consume(std::size_t n) {
  assert(n <= size_);
  head_ = (head_ + n) % capacity_;
  size_ -= n;
}

}  // namespace core
