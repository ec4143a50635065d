/*
 * Turns file URIs into the system's paths and back. Reading decodes the percent escapes first and
 * only then splits host from path; writing turns separators into slashes, settles the leading
 * slash and then escapes byte by byte. AfxGetPathSeparator decides at run time which system's
 * rules hold.
 */
#include "app/LspUri.h"

#include <cctype>

#include "platform/System.h"

namespace {

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

bool IsDrive(const std::string& s, size_t i) {
  return s.size() >= i + 2 && std::isalpha(static_cast<unsigned char>(s[i])) && s[i + 1] == ':';
}

}  // namespace

BOOL FileUriToPath(const std::string& strUri, CString& strPath) {
  const std::string kScheme = "file://";
  if (strUri.size() < kScheme.size()) return FALSE;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(strUri[i])) != kScheme[i]) return FALSE;
  std::string strDecoded;
  for (size_t i = kScheme.size(); i < strUri.size(); ++i) {
    const char ch = strUri[i];
    // Only a literal '?' or '#' ends the path: an encoded one, "%23" say, is decoded below and
    // stays in the name.
    if (ch == '?' || ch == '#') break;
    int nHigh = 0, nLow = 0;
    // A percent sign without two hex digits after it is kept as it stands, as in "100%". For "%20"
    // the digits give 2 * 16 + 0 = 32, a blank.
    if (ch == '%' && i + 2 < strUri.size() && (nHigh = HexValue(strUri[i + 1])) >= 0 &&
        (nLow = HexValue(strUri[i + 2])) >= 0) {
      const char chDecoded = static_cast<char>(nHigh * 16 + nLow);
      // The path is handed on through c_str(), which a zero byte would cut short.
      if (chDecoded == '\0') return FALSE;
      strDecoded += chDecoded;
      i += 2;
    } else {
      strDecoded += ch;
    }
  }
  // The host: empty or localhost for a local file.
  const size_t nSlash = strDecoded.find('/');
  std::string strHost = strDecoded.substr(0, nSlash);
  std::string strRest = nSlash == std::string::npos ? "/" : strDecoded.substr(nSlash);
  const char chSeparator = AfxGetPathSeparator();
  if (chSeparator == '/') {
    if (!strHost.empty() && strHost != "localhost") return FALSE;
    strPath = strRest.c_str();
    return TRUE;
  }
  std::string strLocal;
  if (!strHost.empty() && strHost != "localhost") {
    strLocal = "//" + strHost + strRest;
  } else if (IsDrive(strRest, 1)) {
    // The slash in front of the drive goes: "/C:/a" becomes "C:/a".
    strLocal = strRest.substr(1);
  } else {
    strLocal = strRest;
  }
  for (char& ch : strLocal)
    if (ch == '/') ch = chSeparator;
  strPath = strLocal.c_str();
  return TRUE;
}

std::string PathToFileUri(const CString& strPath) {
  const char chSeparator = AfxGetPathSeparator();
  std::string strSlashed = strPath.str();
  for (char& ch : strSlashed)
    if (ch == chSeparator) ch = '/';
  std::string strUri = "file://";
  if (strSlashed.compare(0, 2, "//") == 0) {
    strSlashed.erase(0, 2);  // a host's path: the host follows "file://"
  } else if (strSlashed.empty() || strSlashed[0] != '/') {
    strUri += '/';
  }
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < strSlashed.size(); ++i) {
    // Unsigned, because a negative char shifted right would index in front of kHex.
    const unsigned char ch = static_cast<unsigned char>(strSlashed[i]);
    // A colon stays bare only as a drive's, at index 1 after a letter, as in "C:/a".
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == '/' ||
        (ch == ':' && i == 1 && IsDrive(strSlashed, 0))) {
      strUri += static_cast<char>(ch);
    } else {
      strUri += '%';
      strUri += kHex[ch >> 4];
      strUri += kHex[ch & 15];
    }
  }
  return strUri;
}
