// CString: a byte string. Any byte may stand in it, including 0 and bytes over 127; the length
// is kept, not found by a terminating zero. Indexes and counts are ints, as callers compute them.
// Nothing outside the string is ever read: Left with a negative count gives the empty string,
// Mid with a negative index gives the whole string, and counts beyond the end stop at the end.
// Memory exhaustion raises CMemoryException; the string is then unchanged.
#pragma once

#include <string>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Types.h"

class CString {
 public:
  CString() = default;
  CString(LPCSTR lpsz);  // NOLINT: implicit, as literals are passed where strings are taken
  CString(LPCSTR lpch, int nLength);
  CString(char ch, int nRepeat);
  CString(const CString& other);
  CString& operator=(const CString& other);
  // A move takes the text over without copying it and leaves the source empty: a record that
  // holds strings moves whole (a vector that grows moves its records rather than copying them
  // and the large texts beside the strings).
  CString(CString&& other) noexcept : m_str(std::move(other.m_str)) { other.m_str.clear(); }
  CString& operator=(CString&& other) noexcept {
    if (this != &other) {
      m_str = std::move(other.m_str);
      other.m_str.clear();
    }
    return *this;
  }
  CString& operator=(LPCSTR lpsz);

  int GetLength() const { return static_cast<int>(m_str.size()); }
  BOOL IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }

  // REQUIRES: 0 <= nIndex < GetLength().
  char GetAt(int nIndex) const;
  char operator[](int nIndex) const { return GetAt(nIndex); }

  // Index of the first occurrence of ch, or -1 when there is none.
  int Find(char ch) const;
  // The first nCount characters: empty for nCount < 0, the whole string for nCount beyond it.
  CString Left(int nCount) const;
  // The characters from nFirst on: the whole string for nFirst < 0, empty from the end on.
  CString Mid(int nFirst) const;

  CString& operator+=(const CString& other);
  CString& operator+=(LPCSTR lpsz);
  CString& operator+=(char ch);

  friend CString operator+(const CString& a, const CString& b);
  friend CString operator+(const CString& a, LPCSTR b);
  friend CString operator+(LPCSTR a, const CString& b);
  friend CString operator+(const CString& a, char b);

  friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
  friend bool operator!=(const CString& a, const CString& b) { return a.m_str != b.m_str; }

  // The bytes followed by a terminating zero (which a string holding 0 bytes stops short of).
  operator LPCSTR() const { return m_str.c_str(); }
  LPCSTR GetData() const { return m_str.data(); }
  const std::string& str() const { return m_str; }

 private:
  std::string m_str;
};
