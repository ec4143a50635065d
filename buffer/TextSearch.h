// The search behind CSourceBuffer::FindText: a string is found where the text holds its first
// byte exactly and the rest with the letters A-Z taken as a-z (no other byte is folded).
//
// A CTextPattern is prepared once for a string and then finds it in any text, as often as
// asked. It crosses ordinary text with memchr for one byte of the string that is rare in C++
// source (a marker's '%'). Where such bytes crowd (text made of marker fragments, or of marker
// lines of other names), it filters sixteen positions at once on three anchor bytes: the first,
// the last and one in between, a position being looked at only when all three hold there. The
// one in between starts as the byte most telling for a marker (its ':'); when candidates keep
// failing on the same other byte (lines "//%%RaRuz:CFoX%%" when looking for CFoo), that byte
// becomes the one in between, so that such lines are passed over sixteen at a time as well.
// Whatever the anchors, a position is reported only after the whole string is compared there.
//
// A pattern is used by one thread at a time (it learns as it searches); nothing here allocates
// after Prepare, and nothing throws but Prepare (std::bad_alloc).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Types.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

class CTextPattern {
 public:
  // One byte that a match must hold at m_dwIndex from its start: (byte | m_chMask) == m_chValue.
  // A letter after the first byte matches either case (mask 0x20); every other byte, and the
  // first, matches exactly.
  struct CAnchor {
    DWORD m_dwIndex;
    unsigned char m_chValue;
    unsigned char m_chMask;
  };

  CTextPattern() = default;

  // Prepares the search for the dwLen bytes at lpText. REQUIRES: dwLen >= 1.
  void Prepare(const char* lpText, DWORD dwLen);
  // TRUE when the pattern was prepared for exactly these bytes.
  BOOL Is(const char* lpText, DWORD dwLen) const;
  BOOL IsEmpty() const { return m_strText.empty(); }

  // The first position p from dwFrom to dwLastStart where the string matches lpBase[p ..], or
  // kNone. Reads no byte past lpBase[dwLastStart + length - 1].
  // REQUIRES: prepared; dwLastStart + length does not overflow and bounds the text.
  DWORD Find(const char* lpBase, DWORD dwFrom, DWORD dwLastStart);

  // The same search without a prepared pattern, position by position: for when there is no
  // memory to prepare one.
  static DWORD FindUnprepared(const char* lpBase, DWORD dwFrom, DWORD dwLastStart,
                              const char* lpText, DWORD dwLen);

  // TRUE when the string matches at lpAt, as Find compares; bWide compares sixteen bytes at
  // once. REQUIRES: prepared; lpAt[0] .. lpAt[length - 1] lie in the text, and with bWide
  // lpAt[0] .. lpAt[15] as well.
  BOOL MatchesAt(const char* lpAt, BOOL bWide) const;

  static const DWORD kNone = 0xFFFFFFFF;

 private:
  BOOL MatchesAt(const char* lpAt) const;
  // The comparison sixteen bytes at once: TRUE on a match; else FALSE with *pdwMissAt the byte
  // a candidate failed on, or kNone when the miss teaches nothing.
  BOOL WideMatchAt(const char* lpAt, DWORD* pdwMissAt) const;
  // Compares the whole string at lpAt (sixteen bytes at once where they can be read) and
  // learns from a miss; REQUIRES: lpAt[0] .. lpAt[length - 1] lie in the text.
  BOOL CheckCandidate(const char* lpAt, BOOL bWide);
  void LearnMiss(DWORD dwIndex);
  // Compares whole the candidates of the group at dwPos (bit i: dwPos + i); TRUE with the first
  // match in dwFound.
  template <class F>
  BOOL CheckGroup(const char* lpBase, DWORD dwPos, uint64_t qwCandidates, F bWideAt,
                  DWORD& dwFound);
  DWORD FilterStretch(const char* lpBase, DWORD dwPos, DWORD dwStretchEnd, DWORD dwLastStart);

  std::string m_strText;
  DWORD m_dwRare = 0;         // index of the byte memchr looks for
  CAnchor m_anchors[3] = {};  // first, in between, last
  // The folded string and its masks for the comparison sixteen bytes at a time: the first
  // sixteen bytes, and the last sixteen (overlapping them) when the string is longer.
  unsigned char m_achValue[2][16] = {};
  unsigned char m_achMask[2][16] = {};
  // How often candidates failed on each byte since the anchor in between last changed.
  std::vector<DWORD> m_vecMisses;
};

// A short string compared at one place as CTextPattern compares it (the first byte exactly, the
// rest with A-Z taken as a-z), sixteen bytes at a time and without a call: for a walk that
// expects the string at a place it knows (a marker right after the line before) and looks
// there before it searches. A string longer than kMaxLength leaves the probe empty.
class CTextProbe {
 public:
  static const DWORD kMaxLength = 128;

  CTextProbe() = default;
  // Prepares the probe for the dwLen bytes at lpText; empty when dwLen is 0 or over kMaxLength.
  void Prepare(const char* lpText, DWORD dwLen);
  BOOL IsEmpty() const { return m_dwLength == 0; }
  // The bytes Matches reads from its lpAt on: the length, rounded up to sixteen where the
  // comparison takes sixteen bytes at once.
  DWORD GetReach() const { return m_dwReach; }
  // TRUE when the string lies at lpAt. REQUIRES: not empty; lpAt[0] .. lpAt[GetReach() - 1]
  // lie in the text.
  bool Matches(const char* lpAt) const {
#if defined(__SSE2__) || defined(_M_X64)
    auto Equal16 = [&](DWORD i) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lpAt + i));
      const __m128i xMask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_achMask + i));
      const __m128i xValue = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_achValue + i));
      return _mm_cmpeq_epi8(_mm_or_si128(x, xMask), xValue);
    };
    __m128i xEqual = Equal16(0);
    for (DWORD i = 16; i < m_dwReach; i += 16) xEqual = _mm_and_si128(xEqual, Equal16(i));
    return _mm_movemask_epi8(xEqual) == 0xFFFF;
#else
    for (DWORD i = 0; i < m_dwReach; ++i) {
      if ((static_cast<unsigned char>(lpAt[i]) | m_achMask[i]) != m_achValue[i]) return false;
    }
    return true;
#endif
  }

 private:
  DWORD m_dwLength = 0;
  DWORD m_dwReach = 0;
  // For each byte: (text byte | mask) == value where the string matches; the bytes past its
  // end up to the reach match whatever they hold (mask and value 0xFF).
  unsigned char m_achValue[kMaxLength] = {};
  unsigned char m_achMask[kMaxLength] = {};
};
