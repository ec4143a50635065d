#include "buffer/SourceBuffer.h"

#include <cstring>
#include <new>

void CSourceBuffer::ClearCursor() {
  m_lpCurrent = nullptr;
  m_lpBase = nullptr;
  m_dwOffset = 0;
}

BOOL CSourceBuffer::Free() {
  BOOL bResult = CGlobalBlock::Free();
  ClearCursor();
  return bResult;
}

LPVOID CSourceBuffer::Lock() {
  if (!IsLocked() && GetHandle() != 0) {
    m_lpBase = static_cast<LPSTR>(CGlobalBlock::Lock());
    m_lpCurrent = m_lpBase;
    m_dwOffset = 0;
  }
  return m_lpBase;
}

BOOL CSourceBuffer::Unlock() {
  BOOL bResult = CGlobalBlock::Unlock();
  if (bResult) ClearCursor();
  return bResult;
}

BOOL CSourceBuffer::Allocate(DWORD nBytes) {
  BOOL bWasLocked = IsLocked();
  DWORD dwOffset = m_dwOffset;
  if (bWasLocked) Unlock();
  BOOL bResult = CGlobalBlock::Allocate(nBytes);
  if (bResult && bWasLocked) {
    Lock();
    Seek(dwOffset);
  }
  return bResult;
}

BOOL CSourceBuffer::BorrowText(LPCSTR lpBytes, DWORD dwCount) {
  HGLOBAL hBorrowed = GlobalAllocBorrowed(lpBytes, dwCount);
  if (hBorrowed == 0) return FALSE;
  TakeBlock(hBorrowed, dwCount);
  return TRUE;
}

void CSourceBuffer::TakeBlock(HGLOBAL hMem, DWORD dwSize) {
  Free();
  m_hMem = hMem;
  m_dwSize = dwSize;
}

BOOL CSourceBuffer::IsIntact() const { return GlobalIsIntact(GetHandle()); }

void CSourceBuffer::Rewind() {
  m_lpCurrent = m_lpBase;
  m_dwOffset = 0;
}

BOOL CSourceBuffer::FindPair(LPCSTR lpPair) {
  DWORD dwSize = GetSize();
  if (m_lpBase == nullptr || dwSize < 2 || m_dwOffset >= dwSize - 1) return FALSE;
  // Candidates for the first byte come from memchr; the last one that can start a pair is at
  // size - 2.
  DWORD dwLast = dwSize - 2;
  DWORD dwPos = m_dwOffset;
  while (dwPos <= dwLast) {
    const void* p =
        std::memchr(m_lpBase + dwPos, static_cast<unsigned char>(lpPair[0]), dwLast - dwPos + 1);
    if (p == nullptr) break;
    dwPos = static_cast<DWORD>(static_cast<const char*>(p) - m_lpBase);
    if (m_lpBase[dwPos + 1] == lpPair[1]) {
      Seek(dwPos);
      return TRUE;
    }
    ++dwPos;
  }
  Seek(dwSize - 1);
  return FALSE;
}

BOOL CSourceBuffer::FindLineEnd() {
  static const char kCrLf[2] = {'\r', '\n'};
  return FindPair(kCrLf);
}

BOOL CSourceBuffer::FindPairBackward(LPCSTR lpPair) {
  DWORD dwSize = GetSize();
  if (m_lpBase == nullptr || dwSize < 2 || m_dwOffset == 0) return FALSE;
  // At the very end there is no byte at the cursor; the last byte is the first candidate.
  DWORD dwPos = m_dwOffset >= dwSize ? dwSize - 1 : m_dwOffset;
  while (dwPos != 0) {
    if (m_lpBase[dwPos] == lpPair[1] && m_lpBase[dwPos - 1] == lpPair[0]) {
      Seek(dwPos - 1);
      return TRUE;
    }
    --dwPos;
  }
  Seek(0);
  return FALSE;
}

DWORD CSourceBuffer::FindGivingBack(const char* lpText, DWORD dwLen, CTextPattern* pPattern,
                                    DWORD dwLastStart) const {
  // A match found in a step is the first of the whole range: no start in front of it matched.
  const DWORD dwStep = static_cast<DWORD>(kGivenBackStep);
  for (DWORD dwFrom = m_dwOffset;;) {
    const DWORD dwLast = dwLastStart - dwFrom >= dwStep ? dwFrom + dwStep - 1 : dwLastStart;
    const DWORD dwFound = FindBetween(lpText, dwLen, pPattern, dwFrom, dwLast);
    if (dwFound != CTextPattern::kNone || dwLast == dwLastStart) return dwFound;
    GiveBackPassed(m_lpBase + dwFrom, dwLast + 1 - dwFrom);
    dwFrom = dwLast + 1;
  }
}

CTextPattern* CSourceBuffer::PatternFor(const char* lpText, DWORD dwLen) {
  for (CTextPattern& pattern : m_aPatterns)
    if (pattern.Is(lpText, dwLen)) return &pattern;
  // The copying primitives look for a begin and an end marker in turn: two are kept.
  m_nNextPattern = 1 - m_nNextPattern;
  CTextPattern& pattern = m_aPatterns[m_nNextPattern];
  try {
    pattern.Prepare(lpText, dwLen);
  } catch (const std::bad_alloc&) {
    pattern = CTextPattern();
    return nullptr;
  }
  return &pattern;
}

CSearchText::CSearchText(const CString& strText) : m_strText(strText) {
  if (m_strText.IsEmpty()) return;
  try {
    m_pattern.Prepare(m_strText.GetData(), GetLength());
  } catch (const std::bad_alloc&) {
    m_pattern = CTextPattern();
  }
}

BOOL CSourceBuffer::FindText(const CString& strText) {
  DWORD dwLen = static_cast<DWORD>(strText.GetLength());
  if (m_lpBase == nullptr || dwLen == 0 || dwLen > GetSize()) return FALSE;
  if (m_dwOffset > GetSize() - dwLen) return FALSE;
  // A search that goes on from where the last one stopped reuses what it prepared.
  const char* lpText = strText.GetData();
  return FindPrepared(lpText, dwLen, PatternFor(lpText, dwLen));
}

BOOL CSourceBuffer::CopyBytes(CSourceBuffer& dest, DWORD dwFrom, DWORD dwTo) {
  DWORD dwCount = dwTo - dwFrom;
  if (!dest.Reserve(dwCount)) return FALSE;
  BOOL bLockedHere = FALSE;
  if (!dest.IsLocked()) {
    dest.Lock();
    bLockedHere = TRUE;
  }
  hmemcpy(dest.GetCurrent(), m_lpBase + dwFrom, dwCount);
  Seek(dwTo);
  dest.Seek(dest.GetOffset() + dwCount);
  if (bLockedHere) dest.Unlock();
  return TRUE;
}

BOOL CSourceBuffer::CopyRanges(CSourceBuffer& dest, const DWORD* pdwBounds, size_t nRanges) {
  if (!dest.KeepsRanges() || &dest == this || m_lpBase == nullptr) {
    for (size_t i = 0; i < nRanges; ++i)
      if (!CopyRange(dest, pdwBounds[2 * i], pdwBounds[2 * i + 1])) return FALSE;
    return TRUE;
  }
  // Runs of ranges that CopyRange takes as they are go to the destination together; any other
  // (the end given as 0xFFFFFFFF, or one it refuses) goes through CopyRange by itself.
  const DWORD dwSize = GetSize();
  size_t nRun = 0;
  for (size_t i = 0; i <= nRanges; ++i) {
    if (i < nRanges) {
      const DWORD dwFrom = pdwBounds[2 * i], dwTo = pdwBounds[2 * i + 1];
      if (dwTo != 0xFFFFFFFF && dwFrom <= dwTo && dwTo <= dwSize) continue;
    }
    if (i > nRun) {
      const size_t nKept = dest.KeepRanges(*this, pdwBounds + 2 * nRun, i - nRun);
      if (nKept != 0) Seek(pdwBounds[2 * (nRun + nKept) - 1]);
      if (nKept != i - nRun) return FALSE;
    }
    if (i == nRanges) break;
    if (!CopyRange(dest, pdwBounds[2 * i], pdwBounds[2 * i + 1])) return FALSE;
    nRun = i + 1;
  }
  return TRUE;
}

BOOL CSourceBuffer::Reserve(DWORD nBytes) {
  // Computed in 64 bits: an end beyond 32 bits cannot be had.
  unsigned long long qwEnd = static_cast<unsigned long long>(m_dwOffset) + nBytes;
  if (qwEnd <= GetSize()) return TRUE;
  if (qwEnd > 0xFFFFFFFFull) return FALSE;
  BOOL bWasLocked = IsLocked();
  DWORD dwOffset = m_dwOffset;
  if (bWasLocked) Unlock();
  BOOL bResult = Allocate(dwOffset + nBytes);
  // Relocked whether or not the growth succeeded, so a refusal leaves the buffer as it was.
  if (bWasLocked) {
    Lock();
    Seek(dwOffset);
  }
  return bResult;
}

BOOL CSourceBuffer::AppendText(const CString& strText) {
  DWORD dwLen = static_cast<DWORD>(strText.GetLength());
  if (!Reserve(dwLen)) return FALSE;
  if (GetCurrent() == nullptr) return FALSE;
  hmemcpy(GetCurrent(), strText.GetData(), dwLen);
  Seek(GetOffset() + dwLen);
  return TRUE;
}
