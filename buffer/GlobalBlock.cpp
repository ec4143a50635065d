#include "buffer/GlobalBlock.h"

CGlobalBlock::CGlobalBlock(DWORD nBytes) {
  m_hMem = GlobalAlloc(GMEM_MOVEABLE, nBytes);
  if (m_hMem != 0) m_dwSize = nBytes;
}

CGlobalBlock::~CGlobalBlock() {
  // By now a derived part is gone, so its Unlock must not be reached.
  if (m_bLocked) CGlobalBlock::Unlock();
  if (m_hMem != 0) GlobalFree(m_hMem);
}

BOOL CGlobalBlock::Free() {
  if (m_bLocked) Unlock();
  if (m_hMem != 0) GlobalFree(m_hMem);
  m_hMem = 0;
  m_bLocked = FALSE;
  // Empty again: a size left behind would let Reserve pass on a block that is gone.
  m_dwSize = 0;
  return TRUE;
}

LPVOID CGlobalBlock::Lock() {
  m_bLocked = TRUE;
  return GlobalLock(m_hMem);
}

BOOL CGlobalBlock::Unlock() {
  if (!m_bLocked) return FALSE;
  m_bLocked = FALSE;
  return GlobalUnlock(m_hMem) == 0 ? TRUE : FALSE;
}

BOOL CGlobalBlock::Allocate(DWORD nBytes) {
  HGLOBAL hNew = m_hMem == 0 ? GlobalAlloc(GMEM_MOVEABLE, nBytes)
                             : GlobalReAlloc(m_hMem, nBytes, GMEM_MOVEABLE);
  if (hNew == 0) return FALSE;
  m_hMem = hNew;
  m_dwSize = nBytes;
  return TRUE;
}
