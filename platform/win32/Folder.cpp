// Folders and whole files on Windows (platform/Folder.h): the wide functions, with a path
// beneath its root when the final path the system gives for it is.
#include "platform/Folder.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win32/Wide.h"

namespace {

// The final path of what wstrPath names, links followed; FALSE with the error set when it
// cannot be opened.
BOOL FinalPathOf(const std::wstring& wstrPath, std::wstring& wstrFinal, DWORD& dwAttributes) {
  // Asking for no access rights is enough to query a path and attributes, and full sharing keeps
  // the open from failing because others have the file open. FILE_FLAG_BACKUP_SEMANTICS is what
  // lets a folder be opened at all.
  HANDLE h =
      ::CreateFileW(wstrPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  std::vector<wchar_t> vecFinal(MAX_PATH);
  DWORD dwLength;
  // On success the call returns the length without the terminator, which is less than the buffer
  // size; when the buffer is too small it returns the size needed. A result of 300 against 260
  // grows the buffer to 301 and asks again. Failure returns 0, which also ends the loop.
  while ((dwLength = ::GetFinalPathNameByHandleW(
              h, vecFinal.data(), static_cast<DWORD>(vecFinal.size()), FILE_NAME_NORMALIZED)) >=
         vecFinal.size())
    vecFinal.resize(dwLength + 1);
  BY_HANDLE_FILE_INFORMATION info;
  BOOL bOk = dwLength > 0 && ::GetFileInformationByHandle(h, &info);
  // Taken before CloseHandle, which may replace it; callers tell a missing file from other
  // failures by this value.
  DWORD dwError = ::GetLastError();
  ::CloseHandle(h);
  if (!bOk) {
    ::SetLastError(dwError);
    return FALSE;
  }
  wstrFinal.assign(vecFinal.data(), dwLength);
  dwAttributes = info.dwFileAttributes;
  return TRUE;
}

// Whether wstrFinal is wstrRoot or lies beneath it; names compare without case, as the
// file system does.
BOOL IsBeneath(const std::wstring& wstrFinal, const std::wstring& wstrRoot) {
  std::wstring wstrPrefix = wstrRoot;
  // The closing backslash keeps a sibling out: with root C:\work, C:\workshop\a does not start
  // with C:\work\. The root of a drive already ends in one.
  if (!wstrPrefix.empty() && wstrPrefix.back() != L'\\') wstrPrefix += L'\\';
  auto same = [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
  };
  // The root itself lacks that backslash, so the prefix test below would miss it.
  if (same(wstrFinal, wstrRoot)) return TRUE;
  return wstrFinal.size() > wstrPrefix.size() &&
         same(wstrFinal.substr(0, wstrPrefix.size()), wstrPrefix);
}

// An empty root means the current folder, so strPath is never empty when back() is called. "work"
// and "a/b" give "work\a/b"; "work/" and "a/b" give "work/a/b".
std::string Joined(const CString& strRoot, const std::string& strRelative) {
  std::string strPath = strRoot.IsEmpty() ? std::string(".") : strRoot.str();
  if (strRelative.empty()) return strPath;
  if (strPath.back() != '\\' && strPath.back() != '/') strPath += '\\';
  return strPath + strRelative;
}

// Judges the place reached, not the spelling: a link or a ".." that leads out of the root gives
// kOutside, whatever it names there. An empty strRelative examines the root itself.
EBeneath Examine(const CString& strRoot, const std::wstring& wstrRootFinal,
                 const std::string& strRelative) {
  std::wstring wstrFinal;
  DWORD dwAttributes = 0;
  if (!FinalPathOf(LongPathFrom(Joined(strRoot, strRelative)), wstrFinal, dwAttributes)) {
    DWORD dwError = ::GetLastError();
    // A link that cannot be resolved, such as one in a loop, counts as missing, like one whose
    // target is gone.
    return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ||
                   dwError == ERROR_CANT_RESOLVE_FILENAME
               ? EBeneath::kMissing
               : EBeneath::kOther;
  }
  if (!IsBeneath(wstrFinal, wstrRootFinal)) return EBeneath::kOutside;
  return (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EBeneath::kFolder : EBeneath::kFile;
}

// The root is resolved the same way as the entries, so that IsBeneath compares two final paths.
// After FALSE, callers read GetLastError at once.
BOOL RootFinal(const CString& strRoot, std::wstring& wstrRootFinal) {
  DWORD dwAttributes;
  return FinalPathOf(LongPathFrom(Joined(strRoot, std::string())), wstrRootFinal, dwAttributes);
}

struct CEntry {
  std::string strName;
  DWORD dwAttributes;
};

// Goes depth first, reporting a folder before its contents. The result of fnEntry matters only for
// a folder, where FALSE skips the contents. The first folder that cannot be listed ends the whole
// walk, after earlier entries have been reported.
BOOL Walk(const CString& strRoot, const std::wstring& wstrRootFinal, const std::string& strFolder,
          const std::function<BOOL(const CString&, EBeneath)>& fnEntry, CString& strReason) {
  WIN32_FIND_DATAW data;
  // A root given with a slash at its end ("work/") keeps it in the long form, which takes no
  // second one.
  std::wstring wstrPattern = LongPathFrom(Joined(strRoot, strFolder));
  if (wstrPattern.empty() || wstrPattern.back() != L'\\') wstrPattern += L'\\';
  HANDLE hFind = ::FindFirstFileW((wstrPattern + L"*").c_str(), &data);
  if (hFind == INVALID_HANDLE_VALUE) {
    strReason = SystemMessage(::GetLastError()).c_str();
    return FALSE;
  }
  // The listing is complete and its handle closed before fnEntry or a deeper Walk runs, so depth
  // does not pile up open handles and a callback that changes this folder does not disturb its
  // listing.
  std::vector<CEntry> vecEntries;
  do {
    if (std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0) continue;
    vecEntries.push_back({NarrowFromWide(data.cFileName), data.dwFileAttributes});
  } while (::FindNextFileW(hFind, &data));
  // FindNextFileW returns FALSE both at the end and on failure; only this code, read before
  // FindClose, tells a full listing from a partial one.
  DWORD dwError = ::GetLastError();
  ::FindClose(hFind);
  if (dwError != ERROR_NO_MORE_FILES) {
    strReason = SystemMessage(dwError).c_str();
    return FALSE;
  }
  // Plain byte order, so "B" comes before "a", whatever order the file system lists in.
  std::sort(vecEntries.begin(), vecEntries.end(),
            [](const CEntry& a, const CEntry& b) { return a.strName < b.strName; });
  for (const CEntry& entry : vecEntries) {
    const std::string strRelative =
        strFolder.empty() ? entry.strName : strFolder + "/" + entry.strName;
    // The listed attributes describe the link, not its target, so a link needs Examine. It may
    // come back as kFolder, yet it is not entered below: a link to a parent folder would otherwise
    // recurse without end.
    const BOOL bLink = (entry.dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    EBeneath eKind = bLink ? Examine(strRoot, wstrRootFinal, strRelative)
                     : (entry.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EBeneath::kFolder
                                                                       : EBeneath::kFile;
    if (fnEntry(CString(strRelative.c_str()), eKind) && eKind == EBeneath::kFolder && !bLink &&
        !Walk(strRoot, wstrRootFinal, strRelative, fnEntry, strReason)) {
      return FALSE;
    }
  }
  return TRUE;
}

// Appends, so callers clear strText first. fread returns 0 at the end and on error alike, and
// ferror separates the two.
BOOL ReadStream(std::FILE* pFile, std::string& strText) {
  char achBuffer[65536];
  size_t n;
  while ((n = std::fread(achBuffer, 1, sizeof achBuffer, pFile)) > 0) strText.append(achBuffer, n);
  return !std::ferror(pFile);
}

}  // namespace

// Resolves the root on each call; CRootExaminer does so once for many entries.
EBeneath ExamineBeneath(const CString& strRoot, const CString& strRelative) {
  std::wstring wstrRootFinal;
  if (!RootFinal(strRoot, wstrRootFinal)) {
    DWORD dwError = ::GetLastError();
    return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ? EBeneath::kMissing
                                                                              : EBeneath::kOther;
  }
  return Examine(strRoot, wstrRootFinal, strRelative.str());
}

struct CRootExaminer::CState {
  CString strRoot;
  std::wstring wstrRootFinal;
  DWORD dwError;  // why there is no final path of the root; 0 when there is one
};

CRootExaminer::CRootExaminer(const CString& strRoot)
    : m_pState(new CState{strRoot, std::wstring(), 0}) {
  // Construction does not report the failure; each later Examine answers from the kept error
  // without trying the root again.
  if (!RootFinal(strRoot, m_pState->wstrRootFinal)) m_pState->dwError = ::GetLastError();
}

CRootExaminer::~CRootExaminer() { delete m_pState; }

EBeneath CRootExaminer::Examine(const CString& strRelative) const {
  const DWORD dwError = m_pState->dwError;
  if (dwError != 0)
    return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ? EBeneath::kMissing
                                                                              : EBeneath::kOther;
  // The :: is needed: inside the class, a plain Examine would name this member.
  return ::Examine(m_pState->strRoot, m_pState->wstrRootFinal, strRelative.str());
}

// The root itself is not passed to fnEntry; entries below it arrive as "a" or "a/b", joined with
// "/".
BOOL WalkFolder(const CString& strRoot,
                const std::function<BOOL(const CString& strRelative, EBeneath eKind)>& fnEntry,
                CString& strReason) {
  std::wstring wstrRootFinal;
  if (!RootFinal(strRoot, wstrRootFinal)) {
    strReason = SystemMessage(::GetLastError()).c_str();
    return FALSE;
  }
  return Walk(strRoot, wstrRootFinal, std::string(), fnEntry, strReason);
}

BOOL ReadWholeFile(const CString& strPath, std::string& strText, CString& strReason) {
  strText.clear();
  // Binary mode keeps the bytes as they are; text mode would turn CR LF into LF.
  std::FILE* pFile = ::_wfopen(WideFromNarrow(strPath.str()).c_str(), L"rb");
  if (pFile == nullptr) {
    strReason = std::strerror(errno);
    return FALSE;
  }
  // Cleared so that an old value is not given as the reason; if the read fails without setting
  // errno, EIO stands in.
  errno = 0;
  BOOL bRead = ReadStream(pFile, strText);
  // Saved before fclose, which may change it.
  int nErrno = errno;
  std::fclose(pFile);
  if (!bRead) {
    strText.clear();
    strReason = std::strerror(nErrno != 0 ? nErrno : EIO);
    return FALSE;
  }
  return TRUE;
}

// Reads from wherever earlier input left off, and leaves stdin open.
BOOL ReadStandardInput(std::string& strText, CString& strReason) {
  strText.clear();
  errno = 0;
  if (!ReadStream(stdin, strText)) {
    strText.clear();
    strReason = std::strerror(errno != 0 ? errno : EIO);
    return FALSE;
  }
  return TRUE;
}
