/*
 * Maps whole usable pages followed by one inaccessible page, and places held bytes flush against
 * it so that a read one past their end faults.
 */
#include "guarded_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

// Rounds up to whole pages: with 4096-byte pages, 4097 becomes 8192, and 0 stays 0, which leaves
// just the guard page.
guarded_memory::guarded_memory(std::size_t size)
    : usable_((size + page_size() - 1) / page_size() * page_size()) {
  void* const map =
      mmap(nullptr, usable_ + page_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) {
    failure_ = std::strerror(errno);
    return;
  }
  base_ = static_cast<std::uint8_t*>(map);
  if (mprotect(base_ + usable_, page_size(), PROT_NONE) != 0) failure_ = std::strerror(errno);
}

guarded_memory::~guarded_memory() {
  if (base_ != nullptr) munmap(base_, usable_ + page_size());
}

const std::uint8_t* guarded_memory::hold(const std::vector<std::uint8_t>& content) {
  // An earlier hold leaves these pages read-only.
  mprotect(base_, usable_, PROT_READ | PROT_WRITE);
  std::uint8_t* const at = base_ + usable_ - content.size();
  std::copy(content.begin(), content.end(), at);
  mprotect(base_, usable_, PROT_READ);
  return at;
}
