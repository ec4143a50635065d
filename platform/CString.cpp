/*
 * Implements the byte string on top of std::string, which keeps the length, so zero bytes are
 * ordinary contents. Changes that may allocate go through Guard, and counts and positions are
 * brought into range before they reach std::string. The operators that join two strings copy the
 * left operand and append with +=, so they share its treatment of null.
 */
#include "platform/CString.h"

#include <cassert>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Runs a string operation, turning the standard library's allocation failure into ours.
template <typename F>
auto Guard(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    throw CMemoryException();
  } catch (const std::length_error&) {
    // A length beyond what std::string can hold is reported as memory exhaustion too.
    throw CMemoryException();
  }
}

}  // namespace

CString::CString(LPCSTR lpsz) {
  if (lpsz != nullptr) Guard([&] { m_str.assign(lpsz); });
}

CString::CString(LPCSTR lpch, int nLength) {
  // The test for a positive length must come before the cast, which would turn -1 into a huge
  // size_t.
  if (lpch != nullptr && nLength > 0)
    Guard([&] { m_str.assign(lpch, static_cast<size_t>(nLength)); });
}

CString::CString(char ch, int nRepeat) {
  if (nRepeat > 0) Guard([&] { m_str.assign(static_cast<size_t>(nRepeat), ch); });
}

CString::CString(const CString& other) {
  Guard([&] { m_str = other.m_str; });
}

CString& CString::operator=(const CString& other) {
  if (this != &other) Guard([&] { m_str = other.m_str; });
  return *this;
}

CString& CString::operator=(LPCSTR lpsz) {
  // Null clears the string here, whereas appending null leaves it unchanged.
  Guard([&] { m_str.assign(lpsz != nullptr ? lpsz : ""); });
  return *this;
}

char CString::GetAt(int nIndex) const {
  assert(nIndex >= 0 && nIndex < GetLength());
  return m_str[static_cast<size_t>(nIndex)];
}

int CString::Find(char ch) const {
  // The search is bounded by the length, not by a zero: in "ab\0c", 'c' is found at 3.
  const void* p = std::memchr(m_str.data(), static_cast<unsigned char>(ch), m_str.size());
  return p == nullptr ? -1 : static_cast<int>(static_cast<const char*>(p) - m_str.data());
}

CString CString::Left(int nCount) const {
  if (nCount <= 0) return CString();
  if (nCount >= GetLength()) return *this;
  return CString(m_str.data(), nCount);
}

CString CString::Mid(int nFirst) const {
  if (nFirst <= 0) return *this;
  if (nFirst >= GetLength()) return CString();
  return CString(m_str.data() + nFirst, GetLength() - nFirst);
}

CString& CString::operator+=(const CString& other) {
  Guard([&] { m_str.append(other.m_str); });
  return *this;
}

CString& CString::operator+=(LPCSTR lpsz) {
  if (lpsz != nullptr) Guard([&] { m_str.append(lpsz); });
  return *this;
}

CString& CString::operator+=(char ch) {
  Guard([&] { m_str.push_back(ch); });
  return *this;
}

CString operator+(const CString& a, const CString& b) {
  CString s(a);
  s += b;
  return s;
}

CString operator+(const CString& a, LPCSTR b) {
  CString s(a);
  s += b;
  return s;
}

CString operator+(LPCSTR a, const CString& b) {
  CString s(a);
  s += b;
  return s;
}

CString operator+(const CString& a, char b) {
  CString s(a);
  s += b;
  return s;
}
