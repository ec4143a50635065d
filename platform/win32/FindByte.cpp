#include "platform/FindByte.h"

#include <cstring>

// Files are read, not mapped, on Windows, and a search runs on the caller's thread: no text is
// given back.
const char* FindByte(const char* lpBegin, char ch, size_t nLength) {
  return static_cast<const char*>(std::memchr(lpBegin, static_cast<unsigned char>(ch), nLength));
}

BOOL IsGivenBack(const char* /*lpAt*/) { return FALSE; }

void GiveBackPassed(const char* /*lpFrom*/, size_t /*nCount*/) {}
