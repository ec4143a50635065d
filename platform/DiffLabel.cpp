/*
 * Builds the two file names that head a unified diff. GetDiffLabels supplies the current directory
 * and the system's separator, and DiffLabel does the rest from its arguments alone, which lets
 * either system's paths be tried anywhere. DiffLabel splits the path and the directory into
 * components, drops the directory from the front of an absolute path inside it, joins what is left
 * with '/' behind the prefix, and quotes or ends the name with a tab where its characters require
 * it.
 */
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/System.h"
#include "platform/UnifiedDiff.h"

namespace {

// The path's components without "." and empty ones; bAbsolute when it began at a root ("/",
// or a drive "C:/" where backslashes separate too).
std::vector<std::string> Components(std::string strPath, BOOL bBackslashSeparates,
                                    bool& bAbsolute) {
  if (bBackslashSeparates)
    for (char& ch : strPath)
      if (ch == '\\') ch = '/';
  size_t nStart = 0;
  // The drive is stepped over and never becomes a component: D:\x\Foo.h gives x and Foo.h, and
  // counts as absolute for the separator after the colon.
  if (bBackslashSeparates && strPath.size() >= 2 && strPath[1] == ':') nStart = 2;
  bAbsolute = nStart < strPath.size() && strPath[nStart] == '/';
  std::vector<std::string> vecParts;
  // The bound includes size(), where substr still gives an empty part; the last part sets n to
  // size() + 1, which ends the loop.
  for (size_t n = nStart; n <= strPath.size();) {
    size_t nEnd = strPath.find('/', n);
    if (nEnd == std::string::npos) nEnd = strPath.size();
    std::string strPart = strPath.substr(n, nEnd - n);
    // Dropping these makes spellings equal: src//./Foo.h gives src and Foo.h. A ".." is kept as it
    // stands.
    if (!strPart.empty() && strPart != ".") vecParts.push_back(strPart);
    n = nEnd + 1;
  }
  return vecParts;
}

// git's C-style quoting of a name that holds '"', '\' or a control character.
std::string Quoted(const std::string& strName) {
  std::string strOut = "\"";
  // Read as unsigned, bytes from 0x80 up are not below 0x20, so UTF-8 names pass through
  // unescaped.
  for (unsigned char ch : strName) {
    switch (ch) {
      case '"':
        strOut += "\\\"";
        break;
      case '\\':
        strOut += "\\\\";
        break;
      case '\a':
        strOut += "\\a";
        break;
      case '\b':
        strOut += "\\b";
        break;
      case '\t':
        strOut += "\\t";
        break;
      case '\n':
        strOut += "\\n";
        break;
      case '\v':
        strOut += "\\v";
        break;
      case '\f':
        strOut += "\\f";
        break;
      case '\r':
        strOut += "\\r";
        break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          char szOctal[8];
          // Three digits always, so that a digit following in the name is not read as part of the
          // escape: byte 1 gives \001.
          std::snprintf(szOctal, sizeof szOctal, "\\%03o", ch);
          strOut += szOctal;
        } else {
          strOut += static_cast<char>(ch);
        }
    }
  }
  return strOut + "\"";
}

}  // namespace

std::string DiffLabel(const std::string& strPrefix, const std::string& strPath,
                      const std::string& strCurrentDir, BOOL bBackslashSeparates) {
  bool bAbsolute = false, bCurrentAbsolute = false;
  std::vector<std::string> vecParts = Components(strPath, bBackslashSeparates, bAbsolute);
  const std::vector<std::string> vecCurrent =
      Components(strCurrentDir, bBackslashSeparates, bCurrentAbsolute);
  size_t nSkip = 0;
  // The directory must be strictly shorter, so that at least one component remains: /w seen from
  // /w stays a/w.
  if (bAbsolute && bCurrentAbsolute && vecCurrent.size() < vecParts.size()) {
    while (nSkip < vecCurrent.size() && vecCurrent[nSkip] == vecParts[nSkip]) ++nSkip;
    // A partial match counts for nothing: /a/b/Foo.h seen from /a/c matches one component, yet
    // keeps its full name a/a/b/Foo.h.
    if (nSkip < vecCurrent.size()) nSkip = 0;
  }
  std::string strName = strPrefix;
  for (size_t i = nSkip; i < vecParts.size(); ++i) strName += (i > nSkip ? "/" : "") + vecParts[i];
  for (unsigned char ch : strName)
    if (ch == '"' || ch == '\\' || ch < 0x20 || ch == 0x7f) return Quoted(strName);
  // The tab marks where a name with a blank ends; a quoted name has its closing quote for that and
  // gets none.
  return strName.find(' ') != std::string::npos ? strName + "\t" : strName;
}

void GetDiffLabels(const CString& strPath, BOOL bNewFile, std::string& strOldLabel,
                   std::string& strNewLabel) {
  std::error_code error;
  // With the error_code overload a failure gives an empty path instead of an exception; it is not
  // absolute, so nothing is stripped from the name.
  const std::string strCurrent = std::filesystem::current_path(error).string();
  const BOOL bBackslashSeparates = AfxGetPathSeparator() == '\\';
  strNewLabel = DiffLabel("b/", strPath.str(), strCurrent, bBackslashSeparates);
  strOldLabel =
      bNewFile ? "/dev/null" : DiffLabel("a/", strPath.str(), strCurrent, bBackslashSeparates);
}
