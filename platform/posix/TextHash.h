// A 64-bit hash of a byte stream fed in pieces (Journal.cpp).
#pragma once

#include <cstddef>

// The same bytes give the same value whatever the pieces. Not for security: it tells a whole
// journal or text from a torn one.
class CTextHash {
 public:
  CTextHash();
  void Add(const char* lpData, size_t nCount);
  unsigned long long Value() const;

 private:
  unsigned long long m_aqwLane[4];
  unsigned char m_abPending[32];
  size_t m_nPending = 0;
  unsigned long long m_qwTotal = 0;
};
