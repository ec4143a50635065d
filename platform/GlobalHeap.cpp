#include "platform/GlobalHeap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/HugePages.h"

namespace {

struct CBlockEntry {
  char* lpData = nullptr;
  DWORD dwSize = 0;
  size_t nCapacity = 0;
  UINT nLocks = 0;
  bool bUsed = false;
  bool bBorrowed = false;  // lpData is the caller's: never freed, copied before it changes
  CBorrowedBytes* pOwner = nullptr;  // bBorrowed: who holds lpData for the block, or null
};

// The block reads its bytes no more: their owner goes.
void EndBorrowing(CBlockEntry& e) {
  delete e.pOwner;
  e.pOwner = nullptr;
  e.bBorrowed = false;
}

// Handles are indexes into this table plus one; freed slots are reused. The table grows under
// g_mutex, which every entry point holds while it looks at an entry.
std::mutex g_mutex;
std::vector<CBlockEntry> g_blocks;
std::vector<DWORD> g_freeSlots;
DWORD g_dwLive = 0;

bool g_bMoveBlocks = false;
DWORD g_dwRefuseOver = 0xFFFFFFFF;
int g_nGrantBeforeRefusal = 0;
int g_nRefuse = 0;

CBlockEntry* Entry(HGLOBAL hMem) {
  if (hMem == 0 || hMem > g_blocks.size()) return nullptr;
  CBlockEntry& e = g_blocks[hMem - 1];
  return e.bUsed ? &e : nullptr;
}

bool Refused(DWORD dwBytes) {
  if (dwBytes > g_dwRefuseOver) return true;
  if (g_nRefuse > 0) {
    if (g_nGrantBeforeRefusal > 0) {
      --g_nGrantBeforeRefusal;
      return false;
    }
    --g_nRefuse;
    return true;
  }
  return false;
}

// Moves a block's bytes to new storage of the same capacity and frees the old.
bool MoveBlock(CBlockEntry& e) {
  char* lpNew = static_cast<char*>(std::malloc(e.nCapacity));
  if (lpNew == nullptr) return false;
  std::memcpy(lpNew, e.lpData, e.dwSize);
  if (e.bBorrowed)
    EndBorrowing(e);
  else
    std::free(e.lpData);
  e.lpData = lpNew;
  return true;
}

// Gives a borrowed block storage of the heap's own of at least nCapacity bytes, with its bytes.
bool OwnStorage(CBlockEntry& e, size_t nCapacity) {
  if (nCapacity == 0) nCapacity = 1;
  char* lpNew = static_cast<char*>(std::malloc(nCapacity));
  if (lpNew == nullptr) return false;
  std::memcpy(lpNew, e.lpData, e.dwSize < nCapacity ? e.dwSize : nCapacity);
  EndBorrowing(e);
  e.lpData = lpNew;
  e.nCapacity = nCapacity;
  return true;
}

// A free slot of the table, or the table grown by one; false when it cannot grow.
bool TakeSlot(DWORD& dwSlot) {
  if (!g_freeSlots.empty()) {
    dwSlot = g_freeSlots.back();
    g_freeSlots.pop_back();
    return true;
  }
  try {
    g_blocks.emplace_back();
  } catch (...) {
    return false;
  }
  dwSlot = static_cast<DWORD>(g_blocks.size() - 1);
  return true;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT /*uFlags*/, DWORD dwBytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (Refused(dwBytes)) return 0;
  // Storage for a block of 0 bytes still has an address, so a locked empty block is not null.
  size_t nCapacity = dwBytes == 0 ? 1 : dwBytes;
  char* lpData = static_cast<char*>(std::malloc(nCapacity));
  if (lpData == nullptr) return 0;
  AdviseHugePages(lpData, nCapacity);
  DWORD dwSlot;
  if (!TakeSlot(dwSlot)) {
    std::free(lpData);
    return 0;
  }
  CBlockEntry& e = g_blocks[dwSlot];
  e.lpData = lpData;
  e.dwSize = dwBytes;
  e.nCapacity = nCapacity;
  e.nLocks = 0;
  e.bUsed = true;
  ++g_dwLive;
  return dwSlot + 1;
}

HGLOBAL GlobalAllocBorrowed(LPCVOID lpData, DWORD dwBytes, CBorrowedBytes* pOwner) {
  std::lock_guard<std::mutex> lock(g_mutex);
  DWORD dwSlot;
  if (Refused(dwBytes) || !TakeSlot(dwSlot)) {
    delete pOwner;
    return 0;
  }
  CBlockEntry& e = g_blocks[dwSlot];
  e.lpData = const_cast<char*>(static_cast<const char*>(lpData));
  e.dwSize = dwBytes;
  e.nCapacity = dwBytes;
  e.nLocks = 0;
  e.bUsed = true;
  e.bBorrowed = true;
  e.pOwner = pOwner;
  ++g_dwLive;
  return dwSlot + 1;
}

BOOL GlobalIsIntact(HGLOBAL hMem) {
  std::lock_guard<std::mutex> lock(g_mutex);
  CBlockEntry* e = Entry(hMem);
  return e == nullptr || e->pOwner == nullptr || e->pOwner->IsIntact();
}

BOOL GlobalIsBorrowed(HGLOBAL hMem) {
  std::lock_guard<std::mutex> lock(g_mutex);
  CBlockEntry* e = Entry(hMem);
  return e != nullptr && e->bBorrowed;
}

void GlobalReleaseMemory(HGLOBAL hMem, DWORD dwFrom, DWORD dwCount) {
  std::lock_guard<std::mutex> lock(g_mutex);
  CBlockEntry* e = Entry(hMem);
  if (e == nullptr || e->pOwner == nullptr || dwFrom >= e->dwSize) return;
  if (dwCount > e->dwSize - dwFrom) dwCount = e->dwSize - dwFrom;
  e->pOwner->ReleaseMemory(dwFrom, dwCount);
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, DWORD dwBytes, UINT /*uFlags*/) {
  std::lock_guard<std::mutex> lock(g_mutex);
  CBlockEntry* e = Entry(hMem);
  if (e == nullptr || Refused(dwBytes)) return 0;
  // Borrowed bytes are never changed: the block takes its own copy first.
  if (e->bBorrowed && !OwnStorage(*e, dwBytes)) return 0;
  if (g_bMoveBlocks) {
    // Exact storage, always new: any address kept across the call points at freed memory.
    size_t nCapacity = dwBytes == 0 ? 1 : dwBytes;
    char* lpNew = static_cast<char*>(std::malloc(nCapacity));
    if (lpNew == nullptr) return 0;
    std::memcpy(lpNew, e->lpData, e->dwSize < dwBytes ? e->dwSize : dwBytes);
    std::free(e->lpData);
    e->lpData = lpNew;
    e->nCapacity = nCapacity;
  } else if (dwBytes > e->nCapacity) {
    // Growth by at least half again keeps a block that grows step by step linear overall.
    size_t nCapacity = e->nCapacity + e->nCapacity / 2;
    if (nCapacity < dwBytes) nCapacity = dwBytes;
    char* lpNew = static_cast<char*>(std::realloc(e->lpData, nCapacity));
    if (lpNew == nullptr && nCapacity > dwBytes) {
      nCapacity = dwBytes;
      lpNew = static_cast<char*>(std::realloc(e->lpData, nCapacity));
    }
    if (lpNew == nullptr) return 0;
    AdviseHugePages(lpNew, nCapacity);
    e->lpData = lpNew;
    e->nCapacity = nCapacity;
  }
  e->dwSize = dwBytes;
  return hMem;
}

LPVOID GlobalLock(HGLOBAL hMem) {
  std::lock_guard<std::mutex> lock(g_mutex);
  CBlockEntry* e = Entry(hMem);
  if (e == nullptr) return nullptr;
  ++e->nLocks;
  return e->lpData;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  std::lock_guard<std::mutex> lock(g_mutex);
  CBlockEntry* e = Entry(hMem);
  if (e == nullptr || e->nLocks == 0) return FALSE;
  if (--e->nLocks > 0) return TRUE;
  if (g_bMoveBlocks) MoveBlock(*e);  // a failed move leaves the block where it is
  return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  std::lock_guard<std::mutex> lock(g_mutex);
  CBlockEntry* e = Entry(hMem);
  if (e == nullptr) return 0;
  if (e->bBorrowed)
    EndBorrowing(*e);
  else
    std::free(e->lpData);
  *e = CBlockEntry();
  g_freeSlots.push_back(hMem - 1);
  --g_dwLive;
  return 0;
}

DWORD GlobalSize(HGLOBAL hMem) {
  std::lock_guard<std::mutex> lock(g_mutex);
  CBlockEntry* e = Entry(hMem);
  return e == nullptr ? 0 : e->dwSize;
}

void hmemcpy(LPVOID lpDest, LPCVOID lpSource, DWORD dwBytes) {
  if (dwBytes != 0) std::memcpy(lpDest, lpSource, dwBytes);
}

int lstrcmp(LPCSTR lpsz1, LPCSTR lpsz2) { return std::strcmp(lpsz1, lpsz2); }

void GlobalTestMoveBlocks(BOOL bMove) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_bMoveBlocks = bMove != FALSE;
}

void GlobalTestRefuseOver(DWORD dwMaxBytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_dwRefuseOver = dwMaxBytes;
}

void GlobalTestRefuseNext(int nRefuse, int nGrant) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_nRefuse = nRefuse;
  g_nGrantBeforeRefusal = nGrant;
}

void GlobalTestReset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_bMoveBlocks = false;
  g_dwRefuseOver = 0xFFFFFFFF;
  g_nRefuse = 0;
  g_nGrantBeforeRefusal = 0;
}

DWORD GlobalTestLiveBlocks() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_dwLive;
}

UINT GlobalTestLockCount(HGLOBAL hMem) {
  std::lock_guard<std::mutex> lock(g_mutex);
  CBlockEntry* e = Entry(hMem);
  return e == nullptr ? 0 : e->nLocks;
}
