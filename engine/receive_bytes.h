// A byte vector whose resize leaves new bytes uninitialised. The RTSP
// connection grows its buffer by 64 KiB before every recv and shrinks it to
// what arrived; with a plain vector each call wrote 64 KiB of zeros, so a
// camera sending one byte per segment cost a full clear per byte.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace rtsp {

template <typename T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() noexcept = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  // Value-initialisation (resize, the one-argument constructor) becomes
  // default-initialisation: nothing is written.
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using ReceiveBytes = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

}  // namespace rtsp
