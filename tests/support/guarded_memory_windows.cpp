/*
 * Commits the usable pages and one more as a single block, then bars access to the last, so that
 * held bytes end exactly where access faults.
 */
#include "guarded_memory.h"

#include <windows.h>

#include <algorithm>

namespace {

std::size_t page_size() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

std::string failure_of(DWORD error) { return "Windows error " + std::to_string(error); }

}  // namespace

guarded_memory::guarded_memory(std::size_t size)
    : usable_((size + page_size() - 1) / page_size() * page_size()) {
  void* const block = VirtualAlloc(nullptr, usable_ + page_size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) {
    failure_ = failure_of(GetLastError());
    return;
  }
  base_ = static_cast<std::uint8_t*>(block);
  DWORD previous = 0;
  // On failure base_ stays set, so the destructor still releases the block.
  if (!VirtualProtect(base_ + usable_, page_size(), PAGE_NOACCESS, &previous))
    failure_ = failure_of(GetLastError());
}

guarded_memory::~guarded_memory() {
  // MEM_RELEASE requires a size of 0 and frees the whole block reserved by VirtualAlloc.
  if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
}

const std::uint8_t* guarded_memory::hold(const std::vector<std::uint8_t>& content) {
  DWORD previous = 0;
  // VirtualProtect refuses an empty range; with nothing to hold there is nothing to change.
  if (usable_ > 0) VirtualProtect(base_, usable_, PAGE_READWRITE, &previous);
  // The content must fit in usable_: 10 bytes in one 4096-byte page start at offset 4086.
  std::uint8_t* const at = base_ + usable_ - content.size();
  std::copy(content.begin(), content.end(), at);
  if (usable_ > 0) VirtualProtect(base_, usable_, PAGE_READONLY, &previous);
  return at;
}
