#include <windows.h>

#include <string>

#include "platform/Profile.h"
#include "platform/win32/Wide.h"

// The system's profile functions are macros that pick their narrow or wide form; ours are
// functions of their own.
#undef GetPrivateProfileString
#undef GetPrivateProfileInt
#undef WritePrivateProfileString

// The profile functions on Windows: the system's own, on a file that exists already. The
// system's writer would create a missing file, so a write first makes sure there is one.

namespace {

// FALSE when the name is empty or does not name an existing file (a folder is none).
BOOL IsExistingFile(const std::wstring& wstrFileName) {
  if (wstrFileName.empty()) return FALSE;
  DWORD dwAttributes = ::GetFileAttributesW(wstrFileName.c_str());
  return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The value, or FALSE when the file, the section or the key is missing. The system's function
// tells a missing key only by its default, so two different defaults are asked for.
BOOL ReadValue(LPCSTR lpszSection, LPCSTR lpszKey, const std::wstring& wstrFileName,
               CString& strValue) {
  if (!IsExistingFile(wstrFileName)) return FALSE;
  const std::wstring wstrSection = WideFromNarrow(lpszSection);
  const std::wstring wstrKey = WideFromNarrow(lpszKey);
  std::wstring wstrValue[2];
  const wchar_t* const kDefaults[2] = {L"\x1", L"\x2"};
  for (int i = 0; i < 2; ++i) {
    std::wstring& wstr = wstrValue[i];
    for (DWORD dwSize = 512;; dwSize *= 2) {
      wstr.assign(dwSize, L'\0');
      DWORD dwLength =
          ::GetPrivateProfileStringW(wstrSection.c_str(), wstrKey.c_str(), kDefaults[i], &wstr[0],
                                     dwSize, wstrFileName.c_str());
      // A value that fills the buffer may have been cut: ask again with more room.
      if (dwLength + 1 < dwSize) {
        wstr.resize(dwLength);
        break;
      }
    }
  }
  if (wstrValue[0] == kDefaults[0] && wstrValue[1] == kDefaults[1]) return FALSE;
  strValue = NarrowFromWide(wstrValue[0]).c_str();
  return TRUE;
}

BOOL WriteValue(LPCSTR lpszSection, LPCSTR lpszKey, const CString& strValue,
                const std::wstring& wstrFileName) {
  if (strValue.str().find_first_of("\r\n") != std::string::npos) return FALSE;
  return ::WritePrivateProfileStringW(WideFromNarrow(lpszSection).c_str(),
                                      WideFromNarrow(lpszKey).c_str(),
                                      WideFromNarrow(strValue.str()).c_str(), wstrFileName.c_str())
             ? TRUE
             : FALSE;
}

}  // namespace

CString GetPrivateProfileString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszDefault,
                                const CString& strFileName) {
  CString strValue;
  if (ReadValue(lpszSection, lpszKey, WideFromNarrow(strFileName.str()), strValue)) return strValue;
  return lpszDefault != nullptr ? CString(lpszDefault) : CString();
}

// The system's functions keep the file they read last in memory: each key is asked for alone.
void GetPrivateProfileValues(CProfileLookup* aLookups, int nCount, const CString& strFileName) {
  const std::wstring wstrFileName = WideFromNarrow(strFileName.str());
  for (int i = 0; i < nCount; ++i) {
    CProfileLookup& lookup = aLookups[i];
    lookup.bFound = ReadValue(lookup.lpszSection, lookup.lpszKey, wstrFileName, lookup.strValue);
  }
}

int GetPrivateProfileInt(LPCSTR lpszSection, LPCSTR lpszKey, int nDefault,
                         const CString& strFileName) {
  CString strValue;
  if (ReadValue(lpszSection, lpszKey, WideFromNarrow(strFileName.str()), strValue))
    return ParseProfileInt(strValue);
  return nDefault;
}

BOOL WritePrivateProfileString(LPCSTR lpszSection, LPCSTR lpszKey, const CString& strValue,
                               const CString& strFileName) {
  const std::wstring wstrFileName = WideFromNarrow(strFileName.str());
  if (!IsExistingFile(wstrFileName)) return FALSE;
  CString strHeld;
  const CString strNew = TrimProfileValue(strValue);
  if (ReadValue(lpszSection, lpszKey, wstrFileName, strHeld) && strHeld == strNew) return TRUE;
  return WriteValue(lpszSection, lpszKey, strNew, wstrFileName);
}

BOOL WritePrivateProfileInt(LPCSTR lpszSection, LPCSTR lpszKey, int nValue,
                            const CString& strFileName) {
  const std::wstring wstrFileName = WideFromNarrow(strFileName.str());
  if (!IsExistingFile(wstrFileName)) return FALSE;
  CString strHeld;
  if (ReadValue(lpszSection, lpszKey, wstrFileName, strHeld) && ParseProfileInt(strHeld) == nValue)
    return TRUE;
  return WriteValue(lpszSection, lpszKey, std::to_string(nValue).c_str(), wstrFileName);
}

CString ProfileFilePath(LPCSTR /*lpszDirName*/, LPCSTR lpszFileName) {
  wchar_t wszFolder[MAX_PATH + 1];
  UINT nLength = ::GetWindowsDirectoryW(wszFolder, MAX_PATH + 1);
  if (nLength == 0 || nLength > MAX_PATH) return CString();
  std::string strFolder = NarrowFromWide(std::wstring(wszFolder, nLength));
  if (strFolder.back() != '\\') strFolder += '\\';
  return CString(strFolder.c_str()) + lpszFileName;
}
