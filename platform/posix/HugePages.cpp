/*
 * Hints that the kernel back a large buffer with huge pages, ignoring any refusal.
 */
#include "platform/HugePages.h"

#include <sys/mman.h>

#include <cstdint>

// Transparent huge pages, where the system has them.
void AdviseHugePages(char* lpData, size_t nCapacity) {
#ifdef MADV_HUGEPAGE
  const size_t nHugePage = size_t{2} << 20;
  // From 4 MB up, an aligned 2 MB page fits wherever the buffer starts.
  if (nCapacity < 2 * nHugePage) return;
  const uintptr_t nPage = 4096;
  // madvise rejects an unaligned start: 0x1010 goes down to 0x1000.
  uintptr_t nBegin = reinterpret_cast<uintptr_t>(lpData) & ~(nPage - 1);
  uintptr_t nEnd = (reinterpret_cast<uintptr_t>(lpData) + nCapacity + nPage - 1) & ~(nPage - 1);
  ::madvise(reinterpret_cast<void*>(nBegin), nEnd - nBegin, MADV_HUGEPAGE);
#else
  (void)lpData;
  (void)nCapacity;
#endif
}
