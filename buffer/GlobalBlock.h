// CGlobalBlock owns one movable block of the global heap: its handle, its size as last asked
// for, and whether this object holds a lock on it. The block's address is valid only while
// locked; nothing here keeps it. The virtual operations are the hooks through which a derived
// buffer keeps its own state consistent when the block is unlocked, moved or resized.
//
// States: empty (no handle), unlocked (held), locked (held and pinned). The object owns its
// block until Free or the destructor; objects are never copied.
//
// A refused allocation is a FALSE result (or, for the sized constructor, an empty object);
// it leaves the previous block, contents and size as they were. Nothing here throws.
#pragma once

#include "platform/GlobalHeap.h"
#include "platform/Types.h"

class CGlobalBlock {
 public:
  CGlobalBlock() = default;
  // Allocates nBytes at once; the object stays empty when the heap refuses.
  explicit CGlobalBlock(DWORD nBytes);
  CGlobalBlock(const CGlobalBlock&) = delete;
  CGlobalBlock& operator=(const CGlobalBlock&) = delete;
  // Takes back this object's lock (the base's own Unlock, not an override) and releases the block.
  virtual ~CGlobalBlock();

  // Releases the block, unlocking first through the virtual Unlock; the object is then empty,
  // with size 0. Always TRUE.
  virtual BOOL Free();
  // Sets the lock flag and takes one more heap lock; returns the block's address (null when
  // there is no block). Checks neither the flag nor the handle.
  virtual LPVOID Lock();
  // FALSE, doing nothing, when not locked. Otherwise clears the flag and releases one heap
  // lock; TRUE when the block is now fully unlocked. A single Unlock after two Lock calls
  // clears the flag, leaves one heap lock and returns FALSE.
  virtual BOOL Unlock();
  // Allocates (no block yet) or resizes the block to exactly nBytes, 0 included. On TRUE the
  // handle may have changed and the size is nBytes; on FALSE nothing changed. The lock flag is
  // neither read nor changed.
  virtual BOOL Allocate(DWORD nBytes);

  // TRUE when the block reads bytes it borrows rather than storage of its own (GlobalIsBorrowed).
  BOOL IsBorrowed() const { return GlobalIsBorrowed(m_hMem); }
  // The memory holding dwCount bytes from dwFrom may be given back; they read the same
  // afterwards (GlobalReleaseMemory: only borrowed bytes whose owner can, such as a mapped file).
  void ReleaseMemory(DWORD dwFrom, DWORD dwCount) { GlobalReleaseMemory(m_hMem, dwFrom, dwCount); }

  DWORD GetSize() const { return m_dwSize; }
  HGLOBAL GetHandle() const { return m_hMem; }
  BOOL IsLocked() const { return m_bLocked; }

 protected:
  DWORD m_dwSize = 0;
  BOOL m_bLocked = FALSE;
  HGLOBAL m_hMem = 0;
};
