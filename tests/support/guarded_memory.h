// Memory that ends at a page the process may not touch: what is placed to end
// there faults at the first access past its last byte, at once and in any
// build, and the page itself stands for memory that must not be touched at all.
//
// One implementation a platform (guarded_memory_posix.cpp with mmap and
// mprotect, guarded_memory_windows.cpp with VirtualAlloc and VirtualProtect),
// chosen by the build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class guarded_memory {
 public:
  // Room for at least `size` bytes before the guard page.
  explicit guarded_memory(std::size_t size);
  guarded_memory(const guarded_memory&) = delete;
  guarded_memory& operator=(const guarded_memory&) = delete;
  ~guarded_memory();

  // Empty when the memory is ready, otherwise why it is not.
  std::string failure() const { return failure_; }

  // A read-only copy of the bytes, ending at the guard page.
  const std::uint8_t* hold(const std::vector<std::uint8_t>& content);

  // Room for `count` pixels, ending at the guard page; only for memory that
  // hold has not made read-only.
  std::uint32_t* room(std::size_t count) const {
    return reinterpret_cast<std::uint32_t*>(base_ + usable_) - count;
  }

  // Memory that faults at any access.
  template <typename T>
  T* untouchable() const {
    return reinterpret_cast<T*>(base_ + usable_);
  }

 private:
  std::size_t usable_ = 0;
  std::uint8_t* base_ = nullptr;
  std::string failure_;
};
