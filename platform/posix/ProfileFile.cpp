/*
 * Looks up and changes single values in a settings file. No bytes are kept between calls, so each
 * lookup or write call reads the file afresh and hands the text to CProfileText. Lookups treat an
 * unreadable file like a missing key. Both writers read first and replace the file only when the
 * value differs; they fail when the file can't be read, so they don't create a missing one.
 * ProfileFilePath gives an empty path when the environment names no base folder, and
 * ReadProfileFile refuses that path.
 */
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/File.h"
#include "platform/Profile.h"

// The profile functions on POSIX: the file is read whole and, when a value changes, replaced
// safely with CFile, the edit made by CProfileText.

namespace {

// The whole file. FALSE when it cannot be read (missing, not a regular file, no permission).
BOOL ReadProfileFile(const CString& strFileName, CString& strBytes) {
  if (strFileName.IsEmpty()) return FALSE;
  // Most runs have no profile: one look settles that, where an open that fails would also look
  // at the folder to tell why.
  struct stat st;
  if (::stat(strFileName.str().c_str(), &st) != 0 && errno == ENOENT) return FALSE;
  try {
    CFile file(strFileName, CFile::modeRead | CFile::typeBinary);
    DWORD dwLength = file.GetLength();
    // The length is cast to int below, where anything above INT_MAX would not fit.
    if (dwLength > static_cast<DWORD>(INT_MAX)) return FALSE;
    std::vector<char> vecBytes(dwLength);
    // An empty file skips the read and still counts as read. The text takes dwRead bytes, not
    // dwLength, so a short read adds no padding.
    DWORD dwRead = dwLength == 0 ? 0 : file.ReadHuge(vecBytes.data(), dwLength);
    file.Close();
    strBytes = CString(vecBytes.data(), static_cast<int>(dwRead));
    return TRUE;
  } catch (const CFileException&) {
    return FALSE;
  }
}

BOOL ReplaceProfileFile(const CString& strFileName, const CString& strBytes) {
  try {
    CFile file(strFileName, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
    file.WriteHuge(strBytes.GetData(), static_cast<DWORD>(strBytes.GetLength()));
    // Closed inside the try, so that a CFileException raised here is also reported as FALSE.
    file.Close();
    return TRUE;
  } catch (const CFileException&) {
    return FALSE;
  }
}

BOOL LookupInFile(LPCSTR lpszSection, LPCSTR lpszKey, const CString& strFileName,
                  CString& strValue) {
  CString strBytes;
  if (!ReadProfileFile(strFileName, strBytes)) return FALSE;
  return CProfileText(strBytes).Lookup(lpszSection, lpszKey, strValue);
}

}  // namespace

CString GetPrivateProfileString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszDefault,
                                const CString& strFileName) {
  CString strValue;
  if (LookupInFile(lpszSection, lpszKey, strFileName, strValue)) return strValue;
  return lpszDefault != nullptr ? CString(lpszDefault) : CString();
}

int GetPrivateProfileInt(LPCSTR lpszSection, LPCSTR lpszKey, int nDefault,
                         const CString& strFileName) {
  CString strValue;
  // nDefault stands in only for a value that was not found; one that was found goes through
  // ParseProfileInt whatever its text.
  if (LookupInFile(lpszSection, lpszKey, strFileName, strValue)) return ParseProfileInt(strValue);
  return nDefault;
}

void GetPrivateProfileValues(CProfileLookup* aLookups, int nCount, const CString& strFileName) {
  CString strBytes;
  const BOOL bRead = ReadProfileFile(strFileName, strBytes);
  const CProfileText text(strBytes);
  for (int i = 0; i < nCount; ++i) {
    CProfileLookup& lookup = aLookups[i];
    // When the file could not be read, bFound is FALSE and strValue is left as the caller set it.
    lookup.bFound = bRead && text.Lookup(lookup.lpszSection, lookup.lpszKey, lookup.strValue);
  }
}

BOOL WritePrivateProfileString(LPCSTR lpszSection, LPCSTR lpszKey, const CString& strValue,
                               const CString& strFileName) {
  CString strBytes;
  if (!ReadProfileFile(strFileName, strBytes)) return FALSE;
  CProfileText text(strBytes);
  CString strHeld;
  // An unchanged value succeeds without touching the file.
  if (text.Lookup(lpszSection, lpszKey, strHeld) && strHeld == TrimProfileValue(strValue))
    return TRUE;
  if (!text.SetValue(lpszSection, lpszKey, strValue)) return FALSE;
  return ReplaceProfileFile(strFileName, text.GetBytes());
}

BOOL WritePrivateProfileInt(LPCSTR lpszSection, LPCSTR lpszKey, int nValue,
                            const CString& strFileName) {
  CString strBytes;
  if (!ReadProfileFile(strFileName, strBytes)) return FALSE;
  CProfileText text(strBytes);
  CString strHeld;
  // Compared as numbers, so text that already parses to nValue keeps its spelling.
  if (text.Lookup(lpszSection, lpszKey, strHeld) && ParseProfileInt(strHeld) == nValue) return TRUE;
  if (!text.SetValue(lpszSection, lpszKey, std::to_string(nValue).c_str())) return FALSE;
  return ReplaceProfileFile(strFileName, text.GetBytes());
}

CString ProfileFilePath(LPCSTR lpszDirName, LPCSTR lpszFileName) {
  const char* lpszConfig = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is passed over: with "conf" there and HOME "/home/u", the
  // path begins "/home/u/.config/".
  if (lpszConfig != nullptr && lpszConfig[0] == '/')
    return CString(lpszConfig) + "/" + lpszDirName + "/" + lpszFileName;
  const char* lpszHome = std::getenv("HOME");
  if (lpszHome != nullptr && lpszHome[0] != '\0')
    return CString(lpszHome) + "/.config/" + lpszDirName + "/" + lpszFileName;
  return CString();
}
