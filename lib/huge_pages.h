// Large buffers on transparent huge pages.
//
// Under a hypervisor a page fault costs microseconds, and fresh memory faults
// once every 4 KiB page: for buffers of tens of megabytes that is most of the
// time it takes to fill them. A block from here is asked for 2 MiB pages
// (madvise), and so faults once every 2 MiB. Where the kernel gives none, the
// block works all the same with ordinary pages.
#pragma once

#include <cstddef>

namespace facepose {

// Below this, ordinary allocation is used.
inline constexpr size_t kHugeBlockMinimum = size_t{1} << 20;

// `bytes` of zeroed, 2 MiB-aligned memory; nullptr when the system has none.
void* allocateHugeBlock(size_t bytes);
// Gives back a block from allocateHugeBlock(`bytes`).
void freeHugeBlock(void* block, size_t bytes);

}  // namespace facepose
