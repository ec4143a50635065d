#include "buffer/TextSearch.h"

#include <cstdint>
#include <cstring>

#include "platform/System.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PELMORIC_SEARCH_SSE2 1
#if defined(__GNUC__) || defined(__clang__)
#include <immintrin.h>
#define PELMORIC_SEARCH_AVX2 1
#endif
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

// Compares nCount bytes, treating A-Z as a-z and no other byte as another, eight bytes at a
// time after the first, the last eight overlapping the ones before.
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
  return c != 0 && std::strchr("%@$`~^\\?!|#&", c) != nullptr;
}

bool IsLetter(unsigned char c) {
  unsigned char chLower = static_cast<unsigned char>(c | 0x20);
  return chLower >= 'a' && chLower <= 'z';
}

CTextPattern::CAnchor AnchorAt(const char* lpText, DWORD dwIndex) {
  unsigned char c = static_cast<unsigned char>(lpText[dwIndex]);
  if (dwIndex != 0 && IsLetter(c)) return {dwIndex, static_cast<unsigned char>(c | 0x20), 0x20};
  return {dwIndex, c, 0};
}

// The byte in between the first and the last that differs from both, rare in source text
// where possible: for a marker the ':', so that text made of marker fragments ("/%/%", "//%%",
// "//%%RaRuz:CFo" lines) holds no candidate at all.
DWORD MiddleAnchorOf(const char* lpText, DWORD dwLen) {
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
  return dwMid;
}

// The byte memchr looks for: the first one after the first byte that is rare in source text and
// compared exactly (not a letter), or the first byte. For a marker it is the '%' behind "//".
DWORD RareAnchorOf(const char* lpText, DWORD dwLen) {
  for (DWORD i = 1; i < dwLen; ++i) {
    unsigned char c = static_cast<unsigned char>(lpText[i]);
    if (!IsLetter(c) && IsRareInSource(c)) return i;
  }
  return 0;
}

// memchr hits closer than this to the position before make Find filter the next kFilterStretch
// positions sixteen at a time.
const DWORD kDenseHits = 64;
const DWORD kFilterStretch = 4096;
// Candidates failing this often on one byte make it the anchor in between.
const DWORD kMissesToLearn = 16;

inline unsigned LowestBit(uint64_t qwMask) {
#if defined(__GNUC__) || defined(__clang__)
  return static_cast<unsigned>(__builtin_ctzll(qwMask));
#else
  unsigned i = 0;
  while ((qwMask & 1u) == 0) {
    qwMask >>= 1;
    ++i;
  }
  return i;
#endif
}

inline void PrefetchAhead(const char* lpAt) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(lpAt);
#else
  (void)lpAt;
#endif
}

// The positions among the sixteen starting at lpAt that hold all three anchors, one bit each
// (bit i: lpAt + i). With SSE2 (every x86-64 processor) the sixteen are compared at once and
// the bits are exact; elsewhere two words of eight, where a byte of the OR of the three
// differences is zero exactly where all of them match, and a half holding one sets all its
// eight bits. Either way sixteen positions cost about a dozen operations, whatever the text.
// The anchors are taken once, into registers, for a whole stretch.
class CAnchorFilter {
 public:
  explicit CAnchorFilter(const CTextPattern::CAnchor anchors[3]) {
    for (int i = 0; i < 3; ++i) {
      m_adwIndex[i] = anchors[i].m_dwIndex;
#ifdef PELMORIC_SEARCH_SSE2
      m_axMask[i] = _mm_set1_epi8(static_cast<char>(anchors[i].m_chMask));
      m_axValue[i] = _mm_set1_epi8(static_cast<char>(anchors[i].m_chValue));
#else
      m_aqwMask[i] = anchors[i].m_chMask * kOnes;
      m_aqwValue[i] = anchors[i].m_chValue * kOnes;
#endif
    }
  }

#ifdef PELMORIC_SEARCH_SSE2
  unsigned CandidatesIn16(const char* lpAt) const {
    __m128i xAll = _mm_set1_epi8(-1);
    for (int i = 0; i < 3; ++i) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lpAt + m_adwIndex[i]));
      xAll = _mm_and_si128(xAll, _mm_cmpeq_epi8(_mm_or_si128(x, m_axMask[i]), m_axValue[i]));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(xAll));
  }
#else
  unsigned CandidatesIn16(const char* lpAt) const {
    return (AnyIn8(lpAt) != 0 ? 0x00FFu : 0u) | (AnyIn8(lpAt + 8) != 0 ? 0xFF00u : 0u);
  }
#endif
  uint64_t CandidatesIn64(const char* lpAt) const {
    return static_cast<uint64_t>(CandidatesIn16(lpAt)) |
           static_cast<uint64_t>(CandidatesIn16(lpAt + 16)) << 16 |
           static_cast<uint64_t>(CandidatesIn16(lpAt + 32)) << 32 |
           static_cast<uint64_t>(CandidatesIn16(lpAt + 48)) << 48;
  }

 private:
  DWORD m_adwIndex[3];
#ifdef PELMORIC_SEARCH_SSE2
  __m128i m_axMask[3];
  __m128i m_axValue[3];
#else
  static constexpr uint64_t kOnes = 0x0101010101010101ull;
  uint64_t AnyIn8(const char* lpAt) const {
    uint64_t qwDiff = 0;
    for (int i = 0; i < 3; ++i)
      qwDiff |= (Load8(lpAt + m_adwIndex[i]) | m_aqwMask[i]) ^ m_aqwValue[i];
    // The high bit of each byte is set exactly where that byte is zero.
    const uint64_t qwLow7 = 0x7F * kOnes;
    return ~(((qwDiff & qwLow7) + qwLow7) | qwDiff | qwLow7);
  }
  uint64_t m_aqwMask[3];
  uint64_t m_aqwValue[3];
#endif
};

#ifdef PELMORIC_SEARCH_AVX2
// The filter on processors with AVX2, thirty-two positions an operation: from dwPos on, the
// first step of sixty-four positions that lies before dwEnd and holds a candidate, its bits in
// qwCandidates; or where the steps end (fewer than sixty-four positions left).
__attribute__((target("avx2"))) DWORD ScanAvx2(const char* lpBase, DWORD dwPos, DWORD dwEnd,
                                               const CTextPattern::CAnchor anchors[3],
                                               uint64_t& qwCandidates) {
  __m256i axMask[3], axValue[3];
  for (int i = 0; i < 3; ++i) {
    axMask[i] = _mm256_set1_epi8(static_cast<char>(anchors[i].m_chMask));
    axValue[i] = _mm256_set1_epi8(static_cast<char>(anchors[i].m_chValue));
  }
  for (; dwEnd - dwPos >= 64; dwPos += 64) {
    PrefetchAhead(lpBase + dwPos + 1024);
    __m256i xLow = _mm256_set1_epi8(-1), xHigh = xLow;
    for (int i = 0; i < 3; ++i) {
      const char* lpAt = lpBase + dwPos + anchors[i].m_dwIndex;
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lpAt));
      xLow = _mm256_and_si256(xLow, _mm256_cmpeq_epi8(_mm256_or_si256(x, axMask[i]), axValue[i]));
      x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lpAt + 32));
      xHigh = _mm256_and_si256(xHigh, _mm256_cmpeq_epi8(_mm256_or_si256(x, axMask[i]), axValue[i]));
    }
    const uint64_t qw = static_cast<uint32_t>(_mm256_movemask_epi8(xLow)) |
                        static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(xHigh)))
                            << 32;
    if (qw != 0) {
      qwCandidates = qw;
      return dwPos;
    }
  }
  return dwPos;
}

// Asked once: the search asks at every stretch.
bool HasAvx2() {
  static const bool bAvx2 = ProcessorHasAvx2() != FALSE;
  return bAvx2;
}
#endif

}  // namespace

void CTextPattern::Prepare(const char* lpText, DWORD dwLen) {
  m_strText.assign(lpText, dwLen);
  m_vecMisses.assign(dwLen, 0);
  m_dwRare = RareAnchorOf(lpText, dwLen);
  m_anchors[0] = AnchorAt(lpText, 0);
  m_anchors[1] = AnchorAt(lpText, MiddleAnchorOf(lpText, dwLen));
  m_anchors[2] = AnchorAt(lpText, dwLen - 1);
  std::memset(m_achValue, 0, sizeof m_achValue);
  std::memset(m_achMask, 0, sizeof m_achMask);
  for (DWORD i = 0; i < 16 && i < dwLen; ++i) {
    CAnchor first = AnchorAt(lpText, i);
    m_achValue[0][i] = first.m_chValue;
    m_achMask[0][i] = first.m_chMask;
    if (dwLen > 16) {
      CAnchor last = AnchorAt(lpText, dwLen - 16 + i);
      m_achValue[1][i] = last.m_chValue;
      m_achMask[1][i] = last.m_chMask;
    }
  }
}

BOOL CTextPattern::Is(const char* lpText, DWORD dwLen) const {
  return !m_strText.empty() && m_strText.size() == dwLen &&
         std::memcmp(m_strText.data(), lpText, dwLen) == 0;
}

BOOL CTextPattern::MatchesAt(const char* lpAt) const {
  const DWORD dwLen = static_cast<DWORD>(m_strText.size());
  return lpAt[0] == m_strText[0] && EqualFoldAZ(lpAt + 1, m_strText.data() + 1, dwLen - 1);
}

void CTextPattern::LearnMiss(DWORD dwIndex) {
  if (++m_vecMisses[dwIndex] < kMissesToLearn) return;
  m_anchors[1] = AnchorAt(m_strText.data(), dwIndex);
  m_vecMisses.assign(m_vecMisses.size(), 0);
}

BOOL CTextPattern::MatchesAt(const char* lpAt, BOOL bWide) const {
#ifdef PELMORIC_SEARCH_SSE2
  DWORD dwMissAt = kNone;
  if (bWide) return WideMatchAt(lpAt, &dwMissAt);
#else
  (void)bWide;
#endif
  return MatchesAt(lpAt);
}

#ifdef PELMORIC_SEARCH_SSE2
BOOL CTextPattern::WideMatchAt(const char* lpAt, DWORD* pdwMissAt) const {
  // Sixteen bytes at once, folded by the masks; the bits of a shorter string's lanes only.
  const DWORD dwLen = static_cast<DWORD>(m_strText.size());
  const unsigned nLanes = dwLen >= 16 ? 0xFFFFu : (1u << dwLen) - 1;
  auto Misses = [&](const char* lpFrom, int nHalf) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lpFrom));
    x = _mm_or_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_achMask[nHalf])));
    __m128i xEq =
        _mm_cmpeq_epi8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_achValue[nHalf])));
    return ~static_cast<unsigned>(_mm_movemask_epi8(xEq)) & nLanes;
  };
  unsigned nMiss = Misses(lpAt, 0);
  DWORD dwMissAt = 0;
  if (nMiss != 0) {
    dwMissAt = LowestBit(nMiss);
  } else if (dwLen > 16) {
    // The bytes from 16 on: whole sixteens, then the last sixteen, overlapping.
    for (DWORD i = 16; i + 16 < dwLen; i += 16) {
      if (!EqualFoldAZ(lpAt + i, m_strText.data() + i, 16)) {
        *pdwMissAt = kNone;
        return FALSE;
      }
    }
    nMiss = Misses(lpAt + dwLen - 16, 1);
    dwMissAt = dwLen - 16 + (nMiss != 0 ? LowestBit(nMiss) : 0);
  }
  if (nMiss == 0) return TRUE;
  *pdwMissAt = dwMissAt;
  return FALSE;
}
#endif

BOOL CTextPattern::CheckCandidate(const char* lpAt, BOOL bWide) {
#ifdef PELMORIC_SEARCH_SSE2
  if (bWide) {
    DWORD dwMissAt = kNone;
    if (WideMatchAt(lpAt, &dwMissAt)) return TRUE;
    if (dwMissAt != kNone) LearnMiss(dwMissAt);
    return FALSE;
  }
#else
  (void)bWide;
#endif
  return MatchesAt(lpAt);
}

template <class F>
BOOL CTextPattern::CheckGroup(const char* lpBase, DWORD dwPos, uint64_t qwCandidates, F bWideAt,
                              DWORD& dwFound) {
  do {
    const DWORD dwAt = dwPos + LowestBit(qwCandidates);
    qwCandidates &= qwCandidates - 1;
    if (CheckCandidate(lpBase + dwAt, bWideAt(dwAt))) {
      dwFound = dwAt;
      return TRUE;
    }
  } while (qwCandidates != 0);
  return FALSE;
}

DWORD CTextPattern::FilterStretch(const char* lpBase, DWORD dwPos, DWORD dwStretchEnd,
                                  DWORD dwLastStart) {
  const unsigned long long qwTextEnd =
      static_cast<unsigned long long>(dwLastStart) + m_strText.size();
  auto bWideAt = [&](DWORD dwAt) { return dwAt + 16ull <= qwTextEnd; };
  DWORD dwFound = kNone;
  // Sixteen positions at a time while all their anchor bytes lie inside the stretch; only the
  // positions that hold every anchor are compared whole.
  CAnchorFilter filter(m_anchors);
  // Sixty-four positions a step, the text ahead asked for early: a stretch is read at the
  // speed of memory, not of one load's wait after another.
  while (dwStretchEnd - dwPos >= 64) {
    uint64_t qwCandidates = 0;
#ifdef PELMORIC_SEARCH_AVX2
    if (HasAvx2()) {
      dwPos = ScanAvx2(lpBase, dwPos, dwStretchEnd, m_anchors, qwCandidates);
      if (dwStretchEnd - dwPos < 64) break;
    }
#endif
    if (qwCandidates == 0) {
      PrefetchAhead(lpBase + dwPos + 1024);
      qwCandidates = filter.CandidatesIn64(lpBase + dwPos);
    }
    if (qwCandidates != 0) {
      if (CheckGroup(lpBase, dwPos, qwCandidates, bWideAt, dwFound)) return dwFound;
      // A miss may have taught the pattern a better anchor.
      filter = CAnchorFilter(m_anchors);
    }
    dwPos += 64;
  }
  for (; dwStretchEnd - dwPos >= 16; dwPos += 16) {
    const unsigned nCandidates = filter.CandidatesIn16(lpBase + dwPos);
    if (nCandidates == 0) continue;
    if (CheckGroup(lpBase, dwPos, nCandidates, bWideAt, dwFound)) return dwFound;
    // A miss may have taught the pattern a better anchor.
    filter = CAnchorFilter(m_anchors);
  }
  for (; dwPos < dwStretchEnd; ++dwPos) {
    if (CheckCandidate(lpBase + dwPos, bWideAt(dwPos))) return dwPos;
  }
  return kNone;
}

DWORD CTextPattern::Find(const char* lpBase, DWORD dwFrom, DWORD dwLastStart) {
  const unsigned char chRare = static_cast<unsigned char>(m_strText[m_dwRare]);
  const unsigned long long qwTextEnd =
      static_cast<unsigned long long>(dwLastStart) + m_strText.size();
  DWORD dwPos = dwFrom;  // where the string would start
  while (dwPos <= dwLastStart) {
    // memchr for one rare byte crosses ordinary text fastest. Where its hits come close
    // together, a call per hit would cost more than the text: the next stretch is filtered
    // sixteen positions at a time instead.
    const void* p = std::memchr(lpBase + dwPos + m_dwRare, chRare, dwLastStart - dwPos + 1);
    if (p == nullptr) return kNone;
    const DWORD dwHit = static_cast<DWORD>(static_cast<const char*>(p) - lpBase) - m_dwRare;
    // The hit is compared first, wherever it lies: a search that goes on from one match to
    // the next (marker after marker) finds each with one memchr and one comparison. No
    // position before the hit can match, as none holds the rare byte.
    if (CheckCandidate(lpBase + dwHit, dwHit + 16ull <= qwTextEnd)) return dwHit;
    const BOOL bDense = dwHit - dwPos < kDenseHits;
    dwPos = dwHit + 1;
    if (!bDense || dwPos > dwLastStart) continue;
    // Text crowded with the rare byte may still lack the byte in between (text made of marker
    // fragments has no ':'): then memchr for that one crosses it as fast as ordinary text.
    const CAnchor& mid = m_anchors[1];
    if (mid.m_chMask == 0 && mid.m_dwIndex != m_dwRare) {
      const void* pMid =
          std::memchr(lpBase + dwPos + mid.m_dwIndex, mid.m_chValue, dwLastStart - dwPos + 1);
      if (pMid == nullptr) return kNone;
      const DWORD dwMidAt =
          static_cast<DWORD>(static_cast<const char*>(pMid) - lpBase) - mid.m_dwIndex;
      if (dwMidAt - dwPos >= kDenseHits) {
        dwPos = dwMidAt;
        continue;
      }
    }
    const DWORD dwStretchEnd =
        dwLastStart - dwPos > kFilterStretch ? dwPos + kFilterStretch : dwLastStart + 1;
    const DWORD dwFound = FilterStretch(lpBase, dwPos, dwStretchEnd, dwLastStart);
    if (dwFound != kNone) return dwFound;
    dwPos = dwStretchEnd;
  }
  return kNone;
}

DWORD CTextPattern::FindUnprepared(const char* lpBase, DWORD dwFrom, DWORD dwLastStart,
                                   const char* lpText, DWORD dwLen) {
  for (DWORD dwPos = dwFrom; dwPos <= dwLastStart; ++dwPos) {
    if (lpBase[dwPos] == lpText[0] && EqualFoldAZ(lpBase + dwPos + 1, lpText + 1, dwLen - 1))
      return dwPos;
  }
  return kNone;
}

void CTextProbe::Prepare(const char* lpText, DWORD dwLen) {
  m_dwLength = 0;
  m_dwReach = 0;
  if (dwLen == 0 || dwLen > kMaxLength) return;
  std::memset(m_achValue, 0xFF, sizeof m_achValue);
  std::memset(m_achMask, 0xFF, sizeof m_achMask);
  for (DWORD i = 0; i < dwLen; ++i) {
    const CTextPattern::CAnchor anchor = AnchorAt(lpText, i);
    m_achValue[i] = anchor.m_chValue;
    m_achMask[i] = anchor.m_chMask;
  }
  m_dwLength = dwLen;
#ifdef PELMORIC_SEARCH_SSE2
  m_dwReach = (dwLen + 15) / 16 * 16;
#else
  m_dwReach = dwLen;
#endif
}
