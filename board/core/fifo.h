// A first-in first-out queue of at most N entries, in place: a device's hardware FIFO (UART2's
// transmit and receive FIFOs). Its status reads ask empty(), size() and front() at every poll,
// which here are a load or two; pushing onto a full FIFO is the device's to refuse.
#pragma once

#include <array>
#include <cstddef>

namespace kestrel::board {

template <class T, std::size_t N>
class Fifo {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  const T& front() const { return entries_[head_]; }
  void push_back(const T& entry) {
    entries_[(head_ + size_) % N] = entry;
    ++size_;
  }
  void pop_front() {
    head_ = (head_ + 1) % N;
    --size_;
  }
  void clear() {
    head_ = 0;
    size_ = 0;
  }

 private:
  std::array<T, N> entries_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace kestrel::board
