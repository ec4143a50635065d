// The global heap: movable blocks of memory reached through handles.
//
// A block's address is valid only while it is locked. Each GlobalLock adds one to the block's
// lock count and each GlobalUnlock takes one off. A block may move whenever its lock count is
// zero and whenever it is reallocated, so callers keep offsets across an unlock, never
// addresses. Sizes are unsigned 32-bit; the size of a block is exactly what was last asked
// for. Behind a handle the heap may keep spare capacity, so that a block grown again and
// again costs linear time overall. Contents are not cleared on allocation or growth.
//
// Refused requests are results (a 0 handle), never exceptions. Every function may be called
// from several threads at once; one block is used by one thread at a time.
//
// Test settings (GlobalTest...) make the heap hostile: blocks that move on every unlock and
// every reallocation, with the old storage freed so that a kept address is caught by
// AddressSanitizer, and requests that are refused over a size or by count.
#pragma once

#include <cstddef>

#include "platform/Types.h"

typedef DWORD HGLOBAL;  // 0: no block

enum : UINT { GMEM_FIXED = 0x0000, GMEM_MOVEABLE = 0x0002 };

// A new block of dwBytes bytes (0 allowed), or 0 when the request is refused.
HGLOBAL GlobalAlloc(UINT uFlags, DWORD dwBytes);
// What a borrowed block reads, when someone owns it on the block's behalf (a mapped file):
// the heap destroys it when the block no longer reads the bytes (freed, or given a copy).
class CBorrowedBytes {
 public:
  virtual ~CBorrowedBytes() = default;
  // FALSE when the bytes may no longer be what they were when the block was made.
  virtual BOOL IsIntact() const { return TRUE; }
  // The reader needs the nCount bytes from nFrom no more for now: the memory holding them may
  // be given back, and reading them again gives the same bytes as before. Only whole pages
  // inside the range go; nothing happens where the same bytes cannot be promised.
  virtual void ReleaseMemory(size_t /*nFrom*/, size_t /*nCount*/) {}
};

// A block whose storage is dwBytes the caller already holds at lpData, so that a text kept
// elsewhere can be read through a block without a copy: GlobalLock gives lpData. The bytes are
// copied into the heap's own storage at the block's first reallocation (or move); GlobalFree
// leaves them alone. 0 when refused (as an allocation of dwBytes would be). pOwner, when given,
// belongs to the heap from now on, also when refused.
// REQUIRES: the bytes stay as they are, unwritten, while the block uses them.
HGLOBAL GlobalAllocBorrowed(LPCVOID lpData, DWORD dwBytes, CBorrowedBytes* pOwner = nullptr);
// FALSE when hMem borrows bytes whose owner says they may have changed; TRUE for any other.
BOOL GlobalIsIntact(HGLOBAL hMem);
// TRUE when hMem reads bytes it borrows (GlobalAllocBorrowed) rather than storage of its own.
BOOL GlobalIsBorrowed(HGLOBAL hMem);
// Lets the owner of hMem's borrowed bytes give back the memory holding dwCount of them from
// dwFrom (CBorrowedBytes::ReleaseMemory); they read the same afterwards. Nothing for any other
// block: the heap's own storage stays as it is. The heap does the same on both systems; what
// differs is the owners: on POSIX a mapped file's bytes (CFile::MapWhole) give back their pages,
// while Windows maps no file, so there only an owner of the caller's own does anything.
void GlobalReleaseMemory(HGLOBAL hMem, DWORD dwFrom, DWORD dwCount);
// Resizes hMem to dwBytes, keeping the first min(old, new) bytes. Returns the block's handle
// (it may move), or 0 when refused, in which case the old block is untouched.
HGLOBAL GlobalReAlloc(HGLOBAL hMem, DWORD dwBytes, UINT uFlags);
// The block's current address; adds one to its lock count. Null for handle 0 or a stale one.
LPVOID GlobalLock(HGLOBAL hMem);
// Takes one off the lock count. Returns 0 when the count is now zero (or already was),
// nonzero while other locks remain.
BOOL GlobalUnlock(HGLOBAL hMem);
// Releases the block; returns 0. Handle 0 is ignored.
HGLOBAL GlobalFree(HGLOBAL hMem);
// The block's size as last asked for; 0 for handle 0.
DWORD GlobalSize(HGLOBAL hMem);

// Copies dwBytes from lpSource to lpDest. REQUIRES: the ranges do not overlap.
void hmemcpy(LPVOID lpDest, LPCVOID lpSource, DWORD dwBytes);

// Compares two zero-terminated strings by character code: <0, 0 or >0.
int lstrcmp(LPCSTR lpsz1, LPCSTR lpsz2);

// --- Test settings ---------------------------------------------------------------------------
// Every unlock that brings the count to zero, and every reallocation, moves the block to new
// storage and frees the old.
void GlobalTestMoveBlocks(BOOL bMove);
// Requests (allocations and reallocations) for more than dwMaxBytes are refused.
void GlobalTestRefuseOver(DWORD dwMaxBytes);
// After nGrant more requests are granted, the following nRefuse are refused.
void GlobalTestRefuseNext(int nRefuse, int nGrant = 0);
// Back to an ordinary heap (no moves, no refusals).
void GlobalTestReset();
// Blocks currently held, and the lock count of one of them.
DWORD GlobalTestLiveBlocks();
UINT GlobalTestLockCount(HGLOBAL hMem);
