// The module's own storage comes from malloc; when it cannot be had, the
// process ends with "memory allocation of <n> bytes failed" instead of a C++
// exception. Linked into the extension only (sanitizer builds keep the
// sanitizer's allocator), and kept out of the exported symbols by the
// extension's version script.
#include <cstdlib>
#include <new>

#include "fault/fault.h"

namespace {

void* allocate(std::size_t size) noexcept {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) morva::memory_exhausted(size);
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
