#include "platform/CommandLine.h"

#include <cstring>
#include <string>

namespace {

bool IsBlankOrTab(char ch) { return ch == ' ' || ch == '\t'; }

// The program's name: up to the closing quote when it starts with one (no backslash rules
// there, as in CommandLineToArgvW), else up to the first blank or tab.
LPCSTR TakeProgramName(LPCSTR lpsz, std::vector<CString>& vecArgs) {
  if (*lpsz == '"') {
    LPCSTR lpszQuote = std::strchr(lpsz + 1, '"');
    LPCSTR lpszEnd = lpszQuote != nullptr ? lpszQuote : lpsz + std::strlen(lpsz);
    vecArgs.emplace_back(lpsz + 1, static_cast<int>(lpszEnd - lpsz - 1));
    return lpszQuote != nullptr ? lpszQuote + 1 : lpszEnd;
  }
  LPCSTR lpszEnd = lpsz;
  while (*lpszEnd != '\0' && !IsBlankOrTab(*lpszEnd)) ++lpszEnd;
  vecArgs.emplace_back(lpsz, static_cast<int>(lpszEnd - lpsz));
  return lpszEnd;
}

// One word after the name, by CommandLineToArgvW's rules; returns where the word ends. A run
// of quotes counts on from the quote state: every third one is a literal '"' and closes the
// quotes ("a""b" c is the one word a"b c).
LPCSTR TakeWord(LPCSTR lpsz, std::string& strWord) {
  int nQuotes = 0;  // 1 inside quotes
  while (*lpsz != '\0' && (nQuotes == 1 || !IsBlankOrTab(*lpsz))) {
    size_t nBackslashes = 0;
    while (lpsz[nBackslashes] == '\\') ++nBackslashes;
    if (nBackslashes > 0 && lpsz[nBackslashes] != '"') {
      strWord.append(nBackslashes, '\\');
      lpsz += nBackslashes;
      continue;
    }
    strWord.append(nBackslashes / 2, '\\');
    lpsz += nBackslashes;
    if (*lpsz != '"' || nBackslashes % 2 == 1) {
      strWord += *lpsz++;
    } else {
      for (++nQuotes, ++lpsz; *lpsz == '"'; ++lpsz) {
        if (++nQuotes == 3) {
          strWord += '"';
          nQuotes = 0;
        }
      }
      if (nQuotes == 2) nQuotes = 0;
    }
  }
  return lpsz;
}

bool IsOptionWord(const std::string& strWord) {
  return (strWord.size() > 1 && strWord[0] == '-') || strWord == "/?";
}

}  // namespace

std::vector<CString> AfxSplitCommandLine(LPCSTR lpszCommandLine) {
  std::vector<CString> vecArgs;
  LPCSTR lpsz = TakeProgramName(lpszCommandLine, vecArgs);
  bool bOperand = false;    // the next word is an option's operand
  bool bNoRequest = false;  // --batch or --tree: every word is an option or an operand
  for (;;) {
    while (IsBlankOrTab(*lpsz)) ++lpsz;
    if (*lpsz == '\0') break;
    std::string strWord;
    LPCSTR lpszEnd = TakeWord(lpsz, strWord);
    if (!bOperand && !bNoRequest && !IsOptionWord(strWord)) {
      vecArgs.emplace_back(lpsz);
      break;
    }
    lpsz = lpszEnd;
    if (strWord == "/?") strWord = "--help";
    vecArgs.emplace_back(strWord.data(), static_cast<int>(strWord.size()));
    if (strWord == "--" && !bOperand && !bNoRequest) {
      while (IsBlankOrTab(*lpsz)) ++lpsz;
      if (*lpsz != '\0') vecArgs.emplace_back(lpsz);
      break;
    }
    bOperand = !bOperand && strWord == "-j";
    bNoRequest = bNoRequest || strWord == "--batch" || strWord == "--tree";
  }
  return vecArgs;
}
