#include "platform/GlobalHeap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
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

// Handles are indexes into the table plus one. The table is a row of chunks that never move,
// each made once, the first of 256 entries and each next one twice the one before, so that an
// entry is reached without a lock: one block is used by one thread at a time, and its entry by
// that thread only. Slots are handed out and taken back under a lock (below).
const unsigned kFirstChunkBits = 8;
const unsigned kChunks = 32 - kFirstChunkBits;
std::atomic<CBlockEntry*> g_apChunks[kChunks];
std::atomic<DWORD> g_dwSlots{0};  // slots handed out so far, free ones included

// Chunk nChunk holds the slots from (2^nChunk - 1) * 256 on, 2^nChunk * 256 of them.
unsigned ChunkOf(DWORD dwSlot, DWORD& dwIndex) {
  const unsigned long long qw = static_cast<unsigned long long>(dwSlot) + (1ull << kFirstChunkBits);
  unsigned nBit = 63 - static_cast<unsigned>(__builtin_clzll(qw));
  dwIndex = static_cast<DWORD>(qw - (1ull << nBit));
  return nBit - kFirstChunkBits;
}

// g_mutex guards the growth of the table and the counted refusals.
std::mutex g_mutex;

// Freed slots wait in shards, each thread taking from and giving back to its own, so that
// threads seldom wait for each other.
const unsigned kShards = 64;
struct alignas(64) CShard {
  std::mutex mutex;
  std::vector<DWORD>* pFree = nullptr;  // made at its first freed slot, kept to the end
};
CShard g_aShards[kShards];
std::atomic<unsigned> g_nNextShard{0};
thread_local unsigned t_nShard = 0;  // this thread's shard plus one; 0 until it has one

CShard& ThisShard() {
  if (t_nShard == 0) t_nShard = g_nNextShard.fetch_add(1) % kShards + 1;
  return g_aShards[t_nShard - 1];
}
std::atomic<DWORD> g_dwLive{0};

std::atomic<bool> g_bMoveBlocks{false};
std::atomic<DWORD> g_dwRefuseOver{0xFFFFFFFF};
// Refusals by count, under g_mutex; g_nRefuse is also read without it.
int g_nGrantBeforeRefusal = 0;
std::atomic<int> g_nRefuse{0};

CBlockEntry* Entry(HGLOBAL hMem) {
  if (hMem == 0 || hMem > g_dwSlots.load(std::memory_order_acquire)) return nullptr;
  DWORD dwIndex;
  const unsigned nChunk = ChunkOf(hMem - 1, dwIndex);
  CBlockEntry* pChunk = g_apChunks[nChunk].load(std::memory_order_acquire);
  if (pChunk == nullptr) return nullptr;
  CBlockEntry& e = pChunk[dwIndex];
  return e.bUsed ? &e : nullptr;
}

bool Refused(DWORD dwBytes) {
  if (dwBytes > g_dwRefuseOver.load(std::memory_order_relaxed)) return true;
  if (g_nRefuse.load(std::memory_order_relaxed) <= 0) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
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

// A free slot of the table, or the table grown by one, its entry cleared; false when it
// cannot grow.
bool TakeSlot(DWORD& dwSlot) {
  {
    CShard& shard = ThisShard();
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (shard.pFree != nullptr && !shard.pFree->empty()) {
      dwSlot = shard.pFree->back();
      shard.pFree->pop_back();
      return true;
    }
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  const DWORD dwNext = g_dwSlots.load(std::memory_order_relaxed);
  if (dwNext >= 0xFFFFFFFF - (DWORD(1) << kFirstChunkBits)) return false;
  DWORD dwIndex;
  const unsigned nChunk = ChunkOf(dwNext, dwIndex);
  std::atomic<CBlockEntry*>& chunk = g_apChunks[nChunk];
  if (chunk.load(std::memory_order_relaxed) == nullptr) {
    CBlockEntry* pChunk = new (std::nothrow) CBlockEntry[size_t(1) << (nChunk + kFirstChunkBits)];
    if (pChunk == nullptr) return false;
    chunk.store(pChunk, std::memory_order_release);
  }
  dwSlot = dwNext;
  g_dwSlots.store(dwNext + 1, std::memory_order_release);
  return true;
}

CBlockEntry& EntryOfSlot(DWORD dwSlot) {
  DWORD dwIndex;
  const unsigned nChunk = ChunkOf(dwSlot, dwIndex);
  return g_apChunks[nChunk].load(std::memory_order_acquire)[dwIndex];
}

}  // namespace

HGLOBAL GlobalAlloc(UINT /*uFlags*/, DWORD dwBytes) {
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
  CBlockEntry& e = EntryOfSlot(dwSlot);
  e.lpData = lpData;
  e.dwSize = dwBytes;
  e.nCapacity = nCapacity;
  e.nLocks = 0;
  e.bUsed = true;
  ++g_dwLive;
  return dwSlot + 1;
}

HGLOBAL GlobalAllocBorrowed(LPCVOID lpData, DWORD dwBytes, CBorrowedBytes* pOwner) {
  DWORD dwSlot;
  if (Refused(dwBytes) || !TakeSlot(dwSlot)) {
    delete pOwner;
    return 0;
  }
  CBlockEntry& e = EntryOfSlot(dwSlot);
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
  CBlockEntry* e = Entry(hMem);
  return e == nullptr || e->pOwner == nullptr || e->pOwner->IsIntact();
}

BOOL GlobalIsBorrowed(HGLOBAL hMem) {
  std::lock_guard<std::mutex> lock(g_mutex);
  CBlockEntry* e = Entry(hMem);
  return e != nullptr && e->bBorrowed;
}

void GlobalReleaseMemory(HGLOBAL hMem, DWORD dwFrom, DWORD dwCount) {
  CBorrowedBytes* pOwner = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    CBlockEntry* e = Entry(hMem);
    if (e == nullptr || e->pOwner == nullptr || dwFrom >= e->dwSize) return;
    if (dwCount > e->dwSize - dwFrom) dwCount = e->dwSize - dwFrom;
    pOwner = e->pOwner;
  }
  // Outside the heap's lock, which other threads' blocks need meanwhile; the owner stays while
  // this thread, the block's only user, holds the block.
  pOwner->ReleaseMemory(dwFrom, dwCount);
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, DWORD dwBytes, UINT /*uFlags*/) {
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
  CBlockEntry* e = Entry(hMem);
  if (e == nullptr) return nullptr;
  ++e->nLocks;
  return e->lpData;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  CBlockEntry* e = Entry(hMem);
  if (e == nullptr || e->nLocks == 0) return FALSE;
  if (--e->nLocks > 0) return TRUE;
  if (g_bMoveBlocks) MoveBlock(*e);  // a failed move leaves the block where it is
  return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  CBlockEntry* e = Entry(hMem);
  if (e == nullptr) return 0;
  if (e->bBorrowed)
    EndBorrowing(*e);
  else
    std::free(e->lpData);
  *e = CBlockEntry();
  CShard& shard = ThisShard();
  std::lock_guard<std::mutex> lock(shard.mutex);
  try {
    if (shard.pFree == nullptr) shard.pFree = new std::vector<DWORD>;
    shard.pFree->push_back(hMem - 1);
  } catch (...) {
    // No memory to keep the slot: it is not used again.
  }
  --g_dwLive;
  return 0;
}

DWORD GlobalSize(HGLOBAL hMem) {
  CBlockEntry* e = Entry(hMem);
  return e == nullptr ? 0 : e->dwSize;
}

void hmemcpy(LPVOID lpDest, LPCVOID lpSource, DWORD dwBytes) {
  if (dwBytes != 0) std::memcpy(lpDest, lpSource, dwBytes);
}

int lstrcmp(LPCSTR lpsz1, LPCSTR lpsz2) { return std::strcmp(lpsz1, lpsz2); }

void GlobalTestMoveBlocks(BOOL bMove) { g_bMoveBlocks = bMove != FALSE; }

void GlobalTestRefuseOver(DWORD dwMaxBytes) { g_dwRefuseOver = dwMaxBytes; }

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

DWORD GlobalTestLiveBlocks() { return g_dwLive; }

UINT GlobalTestLockCount(HGLOBAL hMem) {
  CBlockEntry* e = Entry(hMem);
  return e == nullptr ? 0 : e->nLocks;
}
