#include <cstring>

#include "platform/System.h"

namespace {

bool IsBlankOrTab(char ch) { return ch == ' ' || ch == '\t'; }

}  // namespace

std::vector<CString> AfxSplitCommandLine(LPCSTR lpszCommandLine) {
  std::vector<CString> vecArgs;
  LPCSTR lpsz = lpszCommandLine;
  LPCSTR lpszName = lpsz;
  if (*lpsz == '"') {
    LPCSTR lpszQuote = std::strchr(lpsz + 1, '"');
    LPCSTR lpszNameEnd = lpszQuote != nullptr ? lpszQuote : lpsz + std::strlen(lpsz);
    vecArgs.emplace_back(lpszName + 1, static_cast<int>(lpszNameEnd - lpszName - 1));
    lpsz = lpszQuote != nullptr ? lpszQuote + 1 : lpszNameEnd;
  } else {
    while (*lpsz != '\0' && !IsBlankOrTab(*lpsz)) ++lpsz;
    vecArgs.emplace_back(lpszName, static_cast<int>(lpsz - lpszName));
  }
  while (IsBlankOrTab(*lpsz)) ++lpsz;
  while (std::strncmp(lpsz, "--", 2) == 0) {
    LPCSTR lpszBlank = std::strchr(lpsz, ' ');
    LPCSTR lpszEnd = lpszBlank != nullptr ? lpszBlank : lpsz + std::strlen(lpsz);
    vecArgs.emplace_back(lpsz, static_cast<int>(lpszEnd - lpsz));
    lpsz = lpszEnd;
    while (*lpsz == ' ') ++lpsz;
  }
  if (*lpsz != '\0') vecArgs.emplace_back(lpsz);
  return vecArgs;
}
