#include "app/LspTransport.h"

#include <cctype>
#include <vector>

namespace {

const char kContentLength[] = "content-length:";
// A header line longer than this is no header.
const size_t kMaxHeaderLine = 4096;

bool StartsWithNoCase(const std::string& strText, const char* lpszPrefix) {
  size_t i = 0;
  for (; lpszPrefix[i] != '\0'; ++i) {
    if (i >= strText.size()) return false;
    if (std::tolower(static_cast<unsigned char>(strText[i])) != lpszPrefix[i]) return false;
  }
  return true;
}

size_t FindNoCase(const std::string& strText, const char* lpszWanted) {
  for (size_t i = 0; i < strText.size(); ++i)
    if (StartsWithNoCase(strText.substr(i, 32), lpszWanted)) return i;
  return std::string::npos;
}

// The digits of a Content-Length value, blanks around them allowed; false for anything else or
// a number over 19 digits.
bool ParseLength(const std::string& strValue, unsigned long long& qwLength) {
  size_t i = 0, n = strValue.size();
  while (i < n && (strValue[i] == ' ' || strValue[i] == '\t')) ++i;
  while (n > i && (strValue[n - 1] == ' ' || strValue[n - 1] == '\t')) --n;
  if (i == n || n - i > 19) return false;
  qwLength = 0;
  for (; i < n; ++i) {
    if (strValue[i] < '0' || strValue[i] > '9') return false;
    qwLength = qwLength * 10 + static_cast<unsigned>(strValue[i] - '0');
  }
  return true;
}

}  // namespace

CLspReader::CLspReader(std::FILE* pInput, size_t nMaxBody)
    : m_pInput(pInput), m_nMaxBody(nMaxBody) {}

bool CLspReader::ReadLine(std::string& strLine) {
  strLine.clear();
  for (;;) {
    int ch = std::getc(m_pInput);
    if (ch == EOF) return false;
    if (ch == '\n') break;
    // A line too long for a header is cut; the block it is in is then not valid.
    if (strLine.size() <= kMaxHeaderLine) strLine += static_cast<char>(ch);
  }
  if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
  return true;
}

ELspRead CLspReader::Read(std::string& strBody) {
  std::string strLine;
  if (m_bResync) {
    // Everything up to the next "Content-Length:" belongs to the broken message; a body of
    // unknown length may end on the line where the next header starts.
    size_t nStart = std::string::npos;
    while (nStart == std::string::npos) {
      if (!ReadLine(strLine)) return ELspRead::kEnd;
      nStart = FindNoCase(strLine, kContentLength);
    }
    m_bResync = false;
    m_strPending = strLine.substr(nStart);
  }
  bool bLength = false, bValid = true;
  unsigned long long qwLength = 0;
  for (bool bFirst = true;; bFirst = false) {
    if (!m_strPending.empty()) {
      strLine.swap(m_strPending);
      m_strPending.clear();
    } else if (!ReadLine(strLine)) {
      return ELspRead::kEnd;
    }
    if (strLine.empty()) {
      if (bFirst) continue;  // blank lines between messages
      break;
    }
    if (strLine.size() > kMaxHeaderLine || strLine.find(':') == std::string::npos) {
      bValid = false;
    } else if (StartsWithNoCase(strLine, kContentLength)) {
      bValid =
          bValid && !bLength && ParseLength(strLine.substr(sizeof kContentLength - 1), qwLength);
      bLength = true;
    }
  }
  if (!bValid || !bLength) {
    m_bResync = true;
    return ELspRead::kBadHeader;
  }
  if (qwLength > m_nMaxBody) {
    m_qwSkip = qwLength;
    return ELspRead::kTooLarge;
  }
  strBody.resize(static_cast<size_t>(qwLength));
  size_t nRead = qwLength == 0 ? 0 : std::fread(&strBody[0], 1, strBody.size(), m_pInput);
  if (nRead != strBody.size()) return ELspRead::kEnd;
  return ELspRead::kMessage;
}

bool CLspReader::SkipBody() {
  std::vector<char> vecChunk(1 << 16);
  while (m_qwSkip > 0) {
    size_t nWant = m_qwSkip < vecChunk.size() ? static_cast<size_t>(m_qwSkip) : vecChunk.size();
    size_t nRead = std::fread(vecChunk.data(), 1, nWant, m_pInput);
    if (nRead == 0) return false;
    m_qwSkip -= nRead;
  }
  return true;
}

bool WriteLspMessage(std::FILE* pOutput, const std::string& strBody) {
  std::string strHeader = "Content-Length: " + std::to_string(strBody.size()) + "\r\n\r\n";
  return std::fwrite(strHeader.data(), 1, strHeader.size(), pOutput) == strHeader.size() &&
         std::fwrite(strBody.data(), 1, strBody.size(), pOutput) == strBody.size() &&
         std::fflush(pOutput) == 0;
}
