// simdjson's parser sizes its buffers by the document: for a 50 MB document
// a 200 MB structural index, of which it fills a part, and a string buffer.
// It allocates them with new (std::nothrow) T[], and they are fresh memory
// on every run. This program's array forms of new (nothrow) and delete give
// such large arrays huge pages (huge_pages.h), which took the parser's first
// pass over a 50 MB document from 150 ms to 55 ms on the build machine.
//
// Only the nothrow array form hands out huge blocks; each is remembered in a
// small table that the array delete looks in. Other arrays come from malloc
// and go back to free, as with the library's own operators.
#include <atomic>
#include <cstdlib>
#include <new>

#include "huge_pages.h"

namespace {

constexpr int kSlots = 16;
struct Slot {
  std::atomic<void*> block{nullptr};
  std::atomic<size_t> bytes{0};
};
Slot slots[kSlots];

void* remember(void* block, size_t bytes) {
  for (Slot& s : slots) {
    void* expected = nullptr;
    if (s.block.load(std::memory_order_relaxed) == nullptr &&
        s.block.compare_exchange_strong(expected, block, std::memory_order_acq_rel)) {
      s.bytes.store(bytes, std::memory_order_release);
      return block;
    }
  }
  facepose::freeHugeBlock(block, bytes);  // table full: ordinary memory instead
  return nullptr;
}

// True when `p` was a huge block, now given back.
bool forget(void* p) {
  for (Slot& s : slots) {
    if (s.block.load(std::memory_order_acquire) != p) continue;
    const size_t bytes = s.bytes.load(std::memory_order_acquire);
    s.bytes.store(0, std::memory_order_relaxed);
    s.block.store(nullptr, std::memory_order_release);
    facepose::freeHugeBlock(p, bytes);
    return true;
  }
  return false;
}

void release(void* p) noexcept {
  if (p != nullptr && !forget(p)) std::free(p);
}

}  // namespace

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  if (bytes >= facepose::kHugeBlockMinimum)
    if (void* block = facepose::allocateHugeBlock(bytes))
      if (remember(block, bytes)) return block;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

// The throwing form, so that every array comes from malloc or a huge block
// and the delete below always matches it.
void* operator new[](std::size_t bytes) {
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}

void operator delete[](void* p) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
