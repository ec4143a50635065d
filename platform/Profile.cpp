/*
 * Looks up and changes values in a text of sections and "key=value" lines, kept as plain bytes.
 * Every operation first splits the whole text anew into lines of offsets, and one malformed line
 * makes it fail. An edit then replaces or inserts only the bytes it needs, so comments, blanks and
 * line ends elsewhere stay as they were. The offsets hold only until the bytes change, which is
 * why each edit works them out first and returns right after its change.
 */
#include "platform/Profile.h"

#include <cassert>
#include <climits>
#include <cstring>
#include <vector>

namespace {

enum class ELine { kEmpty, kComment, kSection, kKey, kMalformed };

// One line of the text, as offsets into it. Lookups and edits share this one reading, so an
// edit always changes the line a lookup finds.
struct CLine {
  // Ranges leave out their end. In "k = v \r\n" the content ends at 6, the next line starts at 8,
  // the name is 0 to 1 and the value 4 to 5.
  ELine eKind = ELine::kEmpty;
  size_t nEnd = 0;                        // end of the content; the line end (if any) follows
  size_t nNext = 0;                       // start of the next line
  size_t nNameStart = 0, nNameEnd = 0;    // the section's name or the key
  size_t nValueStart = 0, nValueEnd = 0;  // the value without its outer blanks
};

const char kByteOrderMark[] = "\xEF\xBB\xBF";

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

char ToUpper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// The lengths are compared first, which keeps the index into lpszName in range. Case is ignored
// for ASCII letters only; other bytes must match exactly.
bool NameEquals(const std::string& strText, size_t nStart, size_t nEnd, LPCSTR lpszName) {
  if (std::strlen(lpszName) != nEnd - nStart) return false;
  for (size_t i = nStart; i < nEnd; ++i)
    if (ToUpper(strText[i]) != ToUpper(lpszName[i - nStart])) return false;
  return true;
}

CLine ReadLine(const std::string& s, size_t nStart) {
  CLine line;
  size_t nLineFeed = s.find('\n', nStart);
  line.nEnd = nLineFeed == std::string::npos ? s.size() : nLineFeed;
  line.nNext = nLineFeed == std::string::npos ? s.size() : nLineFeed + 1;
  // '\r' belongs to the line end only before a '\n'. The test against nStart keeps an empty line
  // from looking at the byte before it.
  if (nLineFeed != std::string::npos && line.nEnd > nStart && s[line.nEnd - 1] == '\r') --line.nEnd;
  size_t i = nStart;
  while (i < line.nEnd && IsBlank(s[i])) ++i;
  if (i == line.nEnd) {
    line.eKind = ELine::kEmpty;
  } else if (s[i] == ';' || s[i] == '#') {
    line.eKind = ELine::kComment;
  } else if (s[i] == '[') {
    // The search runs on into later lines, so a bracket found past this line's end counts as
    // missing. Text after the bracket is ignored, and blanks inside the brackets are part of the
    // name.
    size_t nClose = s.find(']', i + 1);
    if (nClose == std::string::npos || nClose >= line.nEnd) {
      line.eKind = ELine::kMalformed;
    } else {
      line.eKind = ELine::kSection;
      line.nNameStart = i + 1;
      line.nNameEnd = nClose;
    }
  } else {
    // The first '=' divides the line: "a=b=c" is key "a" with value "b=c".
    size_t nEquals = s.find('=', i);
    if (nEquals == std::string::npos || nEquals >= line.nEnd) {
      line.eKind = ELine::kMalformed;
    } else {
      line.eKind = ELine::kKey;
      line.nNameStart = i;
      line.nNameEnd = nEquals;
      while (line.nNameEnd > line.nNameStart && IsBlank(s[line.nNameEnd - 1])) --line.nNameEnd;
      line.nValueStart = nEquals + 1;
      while (line.nValueStart < line.nEnd && IsBlank(s[line.nValueStart])) ++line.nValueStart;
      line.nValueEnd = line.nEnd;
      while (line.nValueEnd > line.nValueStart && IsBlank(s[line.nValueEnd - 1])) --line.nValueEnd;
    }
  }
  return line;
}

// Every line of s; FALSE when one is malformed.
BOOL ReadLines(const std::string& s, std::vector<CLine>& vecLines) {
  // With the mark left in, a first line "[a]" would not start with its bracket and would be
  // malformed.
  size_t nPos = s.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
  while (nPos < s.size()) {
    vecLines.push_back(ReadLine(s, nPos));
    if (vecLines.back().eKind == ELine::kMalformed) return FALSE;
    nPos = vecLines.back().nNext;
  }
  return TRUE;
}

// Index of the first key line matching lpszKey in a section matching lpszSection, or -1.
int FindKey(const std::string& s, const std::vector<CLine>& vecLines, LPCSTR lpszSection,
            LPCSTR lpszKey) {
  // Keys above the first section header are never found. A section that appears twice is searched
  // in both places, and the first match wins.
  bool bInSection = false;
  for (size_t i = 0; i < vecLines.size(); ++i) {
    const CLine& line = vecLines[i];
    if (line.eKind == ELine::kSection)
      bInSection = NameEquals(s, line.nNameStart, line.nNameEnd, lpszSection);
    else if (bInSection && line.eKind == ELine::kKey &&
             NameEquals(s, line.nNameStart, line.nNameEnd, lpszKey))
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

CString TrimProfileValue(const CString& str) {
  const std::string& s = str.str();
  size_t nStart = 0, nEnd = s.size();
  while (nStart < nEnd && IsBlank(s[nStart])) ++nStart;
  while (nEnd > nStart && IsBlank(s[nEnd - 1])) --nEnd;
  return CString(s.data() + nStart, static_cast<int>(nEnd - nStart));
}

int ParseProfileInt(const CString& strValue) {
  const std::string& s = strValue.str();
  size_t i = 0;
  bool bNegative = i < s.size() && s[i] == '-';
  if (bNegative) ++i;
  long long llValue = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    llValue = llValue * 10 + (s[i] - '0');
    // Holding the value at 2147483648 keeps long digit strings from overflowing. That is one above
    // INT_MAX, so that "-2147483648" still comes out exact, while the positive number is lowered
    // to 2147483647 below.
    if (llValue > static_cast<long long>(INT_MAX) + 1)
      llValue = static_cast<long long>(INT_MAX) + 1;
  }
  if (bNegative) llValue = -llValue;
  if (llValue > INT_MAX) llValue = INT_MAX;
  return static_cast<int>(llValue);
}

BOOL CProfileText::IsWellFormed() const {
  std::vector<CLine> vecLines;
  return ReadLines(m_strBytes, vecLines);
}

// On FALSE strValue is left alone; a key with nothing after its '=' is found and gives an empty
// value.
BOOL CProfileText::Lookup(LPCSTR lpszSection, LPCSTR lpszKey, CString& strValue) const {
  std::vector<CLine> vecLines;
  if (!ReadLines(m_strBytes, vecLines)) return FALSE;
  int nLine = FindKey(m_strBytes, vecLines, lpszSection, lpszKey);
  if (nLine < 0) return FALSE;
  const CLine& line = vecLines[static_cast<size_t>(nLine)];
  strValue = CString(m_strBytes.data() + line.nValueStart,
                     static_cast<int>(line.nValueEnd - line.nValueStart));
  return TRUE;
}

BOOL CProfileText::SetValue(LPCSTR lpszSection, LPCSTR lpszKey, const CString& strValue) {
  assert(std::strpbrk(lpszSection, "]\r\n") == nullptr);
  // A key starting with one of these characters would be read back as a section or a comment, or
  // without its blank.
  assert(*lpszKey != '\0' && std::strpbrk(lpszKey, "=\r\n") == nullptr &&
         std::strchr(" \t[;#", *lpszKey) == nullptr);
  std::vector<CLine> vecLines;
  if (!ReadLines(m_strBytes, vecLines)) return FALSE;
  const std::string strNew = TrimProfileValue(strValue).str();
  // A line break inside the value would split it into two lines, so it is refused before anything
  // changes.
  if (strNew.find_first_of("\r\n") != std::string::npos) return FALSE;

  int nLine = FindKey(m_strBytes, vecLines, lpszSection, lpszKey);
  if (nLine >= 0) {
    const CLine& line = vecLines[static_cast<size_t>(nLine)];
    // Only the value is replaced: "k = old \r\n" set to "new" becomes "k = new \r\n".
    m_strBytes.replace(line.nValueStart, line.nValueEnd - line.nValueStart, strNew);
    return TRUE;
  }

  size_t nFirstLineFeed = m_strBytes.find('\n');
  const std::string strLineEnd = nFirstLineFeed != std::string::npos && nFirstLineFeed > 0 &&
                                         m_strBytes[nFirstLineFeed - 1] == '\r'
                                     ? "\r\n"
                                     : "\n";
  const std::string strKeyLine = std::string(lpszKey) + "=" + strNew + strLineEnd;

  // After the last key of the first section of that name, or after its header.
  int nAfter = -1;
  // Stops at the next header, so a second section of the same name gets nothing. Comments and
  // empty lines below the last key stay below the new one.
  for (size_t i = 0; i < vecLines.size(); ++i) {
    const CLine& line = vecLines[i];
    if (line.eKind == ELine::kSection) {
      if (nAfter >= 0) break;
      if (NameEquals(m_strBytes, line.nNameStart, line.nNameEnd, lpszSection))
        nAfter = static_cast<int>(i);
    } else if (nAfter >= 0 && line.eKind == ELine::kKey) {
      nAfter = static_cast<int>(i);
    }
  }
  if (nAfter >= 0) {
    const CLine& line = vecLines[static_cast<size_t>(nAfter)];
    // A last line without a line end gets one before the new line.
    bool bLineEnded = line.nNext > line.nEnd;
    m_strBytes.insert(line.nNext, bLineEnded ? strKeyLine : strLineEnd + strKeyLine);
    return TRUE;
  }
  size_t nContentStart = m_strBytes.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
  // An empty text, or one with only the mark, gets no line end before its first header.
  if (m_strBytes.size() > nContentStart && m_strBytes.back() != '\n') m_strBytes += strLineEnd;
  m_strBytes += "[" + std::string(lpszSection) + "]" + strLineEnd + strKeyLine;
  return TRUE;
}

CString CProfileText::GetBytes() const {
  return CString(m_strBytes.data(), static_cast<int>(m_strBytes.size()));
}
