#include "buffer/SourceBuffer.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

inline unsigned char FoldAZ(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// FoldAZ on eight bytes at once: 0x20 is added to each byte from 'A' to 'Z' and to no other.
// No sum carries into the next byte (each is at most 0x7F + 0x3F).
inline uint64_t FoldAZ8(uint64_t qw) {
  const uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t qwLow = qw & (0x7F * kOnes);
  const uint64_t qwFromA = qwLow + (0x80 - 'A') * kOnes;      // high bit: at least 'A'
  const uint64_t qwPastZ = qwLow + (0x80 - 'Z' - 1) * kOnes;  // high bit: beyond 'Z'
  const uint64_t qwUpper = qwFromA & ~qwPastZ & ~qw & (0x80 * kOnes);
  return qw | (qwUpper >> 2);
}

inline uint64_t Load8(const char* p) {
  uint64_t qw;
  std::memcpy(&qw, p, sizeof qw);
  return qw;
}

// Compares nCount bytes, treating A-Z as a-z and no other byte as another. After the first
// byte (where most candidates fail), eight bytes at a time, the last eight overlapping the
// ones before: a marker that differs late (a file full of "//%%RaRuz:CFo") costs three steps
// per candidate, not fifteen.
bool EqualFoldAZ(const char* a, const char* b, DWORD nCount) {
  if (nCount >= 8) {
    if (FoldAZ(static_cast<unsigned char>(a[0])) != FoldAZ(static_cast<unsigned char>(b[0])))
      return false;
    for (DWORD i = 0; i + 8 < nCount; i += 8) {
      if (FoldAZ8(Load8(a + i)) != FoldAZ8(Load8(b + i))) return false;
    }
    return FoldAZ8(Load8(a + nCount - 8)) == FoldAZ8(Load8(b + nCount - 8));
  }
  for (DWORD i = 0; i < nCount; ++i) {
    if (FoldAZ(static_cast<unsigned char>(a[i])) != FoldAZ(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Bytes seldom seen in C++ source: '%', '@', '#' and the like, control bytes other than tabs
// and line ends, and bytes over 127.
bool IsRareInSource(unsigned char c) {
  if (c >= 0x80) return true;
  if (c < 0x20) return c != '\t' && c != '\r' && c != '\n';
  return std::strchr("%@$`~^\\?!|#&", c) != nullptr;
}

bool IsLetter(unsigned char c) {
  unsigned char chLower = static_cast<unsigned char>(c | 0x20);
  return chLower >= 'a' && chLower <= 'z';
}

// One byte of the text that a match must hold at m_dwIndex from its start: (byte | m_chMask)
// == m_chValue. A letter after the first byte matches either case (mask 0x20); every other
// byte, and the first, matches exactly.
struct CAnchor {
  DWORD m_dwIndex;
  unsigned char m_chValue;
  unsigned char m_chMask;
};

CAnchor AnchorAt(const char* lpText, DWORD dwIndex) {
  unsigned char c = static_cast<unsigned char>(lpText[dwIndex]);
  if (dwIndex != 0 && IsLetter(c)) return {dwIndex, static_cast<unsigned char>(c | 0x20), 0x20};
  return {dwIndex, c, 0};
}

// The three bytes FindText filters its candidates by: the first, the last, and one in between
// that differs from both, rare in source text where possible. For a marker that is the ':':
// text made of marker fragments ("/%/%", "//%%", "//%%RaRuz:CFo" lines) then holds no
// candidate at all, so no input costs more than ordinary text.
void ChooseAnchors(const char* lpText, DWORD dwLen, CAnchor anchors[3]) {
  const char chFirst = lpText[0], chLast = lpText[dwLen - 1];
  DWORD dwMid = dwLen / 2, nBest = 0;
  for (DWORD i = 1; i + 1 < dwLen; ++i) {
    unsigned char c = static_cast<unsigned char>(lpText[i]);
    if (lpText[i] == chFirst || lpText[i] == chLast) continue;
    DWORD nScore = IsLetter(c) ? 1 : IsRareInSource(c) ? 3 : 2;
    if (nScore > nBest) {
      nBest = nScore;
      dwMid = i;
    }
  }
  anchors[0] = AnchorAt(lpText, 0);
  anchors[1] = AnchorAt(lpText, dwMid);
  anchors[2] = AnchorAt(lpText, dwLen - 1);
}

// The index of the byte of lpText that FindText looks for with memchr: the first one after the
// first byte that is rare in source text and compared exactly (not a letter), or 0. For a
// marker it is the '%' behind "//".
DWORD RareAnchorOf(const char* lpText, DWORD dwLen) {
  for (DWORD i = 1; i < dwLen; ++i) {
    unsigned char c = static_cast<unsigned char>(lpText[i]);
    if (!IsLetter(c) && IsRareInSource(c)) return i;
  }
  return 0;
}

// memchr hits closer than this to the position before make FindText filter the next
// kFilterStretch positions word by word.
const DWORD kDenseHits = 64;
const DWORD kFilterStretch = 4096;

// Nonzero when one of the sixteen positions starting at lpAt holds all three anchors. With
// SSE2 (every x86-64 processor) sixteen bytes are compared at once; elsewhere two words of
// eight, where a byte of the OR of the three differences is zero exactly where all of them
// match. Either way sixteen positions cost about a dozen operations, whatever the text.
#if defined(__SSE2__) || defined(_M_X64)
inline unsigned AnyCandidate16(const char* lpAt, const CAnchor anchors[3]) {
  __m128i xAll = _mm_set1_epi8(-1);
  for (int i = 0; i < 3; ++i) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lpAt + anchors[i].m_dwIndex));
    x = _mm_or_si128(x, _mm_set1_epi8(static_cast<char>(anchors[i].m_chMask)));
    xAll = _mm_and_si128(xAll,
                         _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(anchors[i].m_chValue))));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(xAll));
}
#else
inline uint64_t AnyCandidate8(const char* lpAt, const CAnchor anchors[3]) {
  const uint64_t kOnes = 0x0101010101010101ull;
  uint64_t qwDiff = 0;
  for (int i = 0; i < 3; ++i) {
    const uint64_t qw = Load8(lpAt + anchors[i].m_dwIndex);
    qwDiff |= (qw | anchors[i].m_chMask * kOnes) ^ (anchors[i].m_chValue * kOnes);
  }
  // The high bit of each byte is set exactly where that byte is zero.
  const uint64_t qwLow7 = 0x7F * kOnes;
  return ~(((qwDiff & qwLow7) + qwLow7) | qwDiff | qwLow7);
}

inline uint64_t AnyCandidate16(const char* lpAt, const CAnchor anchors[3]) {
  return AnyCandidate8(lpAt, anchors) | AnyCandidate8(lpAt + 8, anchors);
}
#endif

}  // namespace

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

void CSourceBuffer::Rewind() {
  m_lpCurrent = m_lpBase;
  m_dwOffset = 0;
}

BOOL CSourceBuffer::Seek(DWORD dwOffset) {
  if (!IsLocked()) return FALSE;
  m_lpCurrent = m_lpBase + dwOffset;
  m_dwOffset = dwOffset;
  return TRUE;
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

BOOL CSourceBuffer::FindText(const CString& strText) {
  DWORD dwLen = static_cast<DWORD>(strText.GetLength());
  DWORD dwSize = GetSize();
  if (m_lpBase == nullptr || dwLen == 0 || dwLen > dwSize) return FALSE;
  DWORD dwLastStart = dwSize - dwLen;
  if (m_dwOffset > dwLastStart) return FALSE;
  const char* lpText = strText.GetData();
  CAnchor anchors[3];
  ChooseAnchors(lpText, dwLen, anchors);
  const DWORD dwRare = RareAnchorOf(lpText, dwLen);
  const unsigned char chRare = static_cast<unsigned char>(lpText[dwRare]);
  // A position is a match when its first byte is the text's first byte exactly and the rest
  // compare equal with A-Z taken as a-z. Every position is examined.
  auto bMatchAt = [&](DWORD dwPos) {
    return m_lpBase[dwPos] == lpText[0] && EqualFoldAZ(m_lpBase + dwPos + 1, lpText + 1, dwLen - 1);
  };
  DWORD dwPos = m_dwOffset;  // where the text would start
  while (dwPos <= dwLastStart) {
    // memchr for one rare byte crosses ordinary text fastest. Where its hits come close
    // together (text made of marker fragments), a call per hit would cost more than the
    // text: the next stretch is filtered eight positions at a time instead.
    const void* p = std::memchr(m_lpBase + dwPos + dwRare, chRare, dwLastStart - dwPos + 1);
    if (p == nullptr) break;
    const DWORD dwHit = static_cast<DWORD>(static_cast<const char*>(p) - m_lpBase) - dwRare;
    if (dwHit - dwPos >= kDenseHits) {
      if (bMatchAt(dwHit)) {
        Seek(dwHit);
        return TRUE;
      }
      dwPos = dwHit + 1;
      continue;
    }
    // Sixteen positions at a time while all their anchor bytes lie inside the text and the
    // stretch lasts; only a group holding a candidate is looked at position by position.
    const DWORD dwStretchEnd =
        dwLastStart - dwPos > kFilterStretch ? dwPos + kFilterStretch : dwLastStart + 1;
    for (; dwStretchEnd - dwPos >= 16; dwPos += 16) {
      if (AnyCandidate16(m_lpBase + dwPos, anchors) == 0) continue;
      for (DWORD i = 0; i < 16; ++i) {
        if (bMatchAt(dwPos + i)) {
          Seek(dwPos + i);
          return TRUE;
        }
      }
    }
    for (; dwPos < dwStretchEnd; ++dwPos) {
      if (bMatchAt(dwPos)) {
        Seek(dwPos);
        return TRUE;
      }
    }
  }
  Seek(dwLastStart + 1);
  return FALSE;
}

BOOL CSourceBuffer::CopyRange(CSourceBuffer& dest, DWORD dwFrom, DWORD dwTo) {
  if (dwTo == 0xFFFFFFFF) dwTo = GetSize();
  if (&dest == this || m_lpBase == nullptr || dwFrom > dwTo || dwTo > GetSize()) return FALSE;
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
