// Errors, paths, opening and whole-range reads and writes shared by the Win32 file layer.
#include "platform/win32/FileSupport.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

bool IsSlash(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

// The length of the root a path begins with, its last backslash included: "\\?\C:\",
// "\\?\UNC\server\share\", "C:\", "\\server\share\" or "\"; 0 when it has none.
std::wstring::size_type RootLength(const std::wstring& wstr) {
  // nStart counts the characters before the drive or the server name. "\\?\C:\a" gives 4 here and
  // 7 as its root; "\\server\share\a" gives 2 here and 15 as its root, the slash after the share
  // at index 14 included.
  std::wstring::size_type nStart = 0;
  bool bShare = false;
  // The longest prefix is tested first: "\\?\UNC\" also begins with "\\?\", and both begin with
  // two slashes, which would make "?" the server's name.
  if (wstr.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    nStart = 8;
    bShare = true;
  } else if (wstr.compare(0, 4, L"\\\\?\\") == 0 || wstr.compare(0, 4, L"\\\\.\\") == 0) {
    nStart = 4;
  } else if (wstr.size() >= 2 && IsSlash(wstr[0]) && IsSlash(wstr[1])) {
    nStart = 2;
    bShare = true;
  }
  if (bShare) {  // the server's and the share's names, and the slash after them
    std::wstring::size_type nServerEnd = wstr.find_first_of(L"\\/", nStart);
    // A share with no slash after its name counts as no root: "\\server\share" gives 0, and
    // FolderOf then answers "\\server".
    if (nServerEnd == std::wstring::npos) return 0;
    std::wstring::size_type nShareEnd = wstr.find_first_of(L"\\/", nServerEnd + 1);
    return nShareEnd == std::wstring::npos ? 0 : nShareEnd + 1;
  }
  // The size test keeps both indexes in range. "C:Foo.h" fails the slash test and has no root,
  // while "\Foo.h" has one of length 1.
  if (wstr.size() >= nStart + 3 && wstr[nStart + 1] == L':' && IsSlash(wstr[nStart + 2]))
    return nStart + 3;
  return nStart == 0 && !wstr.empty() && IsSlash(wstr[0]) ? 1 : 0;
}

}  // namespace

// A file in a drive's or a share's root folder has the root as its folder, backslash and all:
// "\\?\C:" names no folder.
std::wstring FolderOf(const std::wstring& wstrPath) {
  std::wstring::size_type nSlash = wstrPath.find_last_of(L"\\/");
  if (nSlash == std::wstring::npos) return L".";
  std::wstring::size_type nRoot = RootLength(wstrPath);
  // For "C:\Foo.h" the last slash is at 2, inside the root of 3, so the folder is "C:\"; for
  // "C:\src\Foo.h" it is at 6 and the folder is "C:\src".
  return nSlash < nRoot ? wstrPath.substr(0, nRoot) : wstrPath.substr(0, nSlash);
}

std::wstring UpperCaseKey(std::wstring wstr) {
  // The buffer is converted in place and keeps its length. The test spares an empty string the
  // call.
  if (!wstr.empty()) ::CharUpperBuffW(&wstr[0], static_cast<DWORD>(wstr.size()));
  return wstr;
}

bool IsFolder(const std::wstring& wstrPath) {
  DWORD dwAttributes = ::GetFileAttributesW(wstrPath.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the folder bit too, so it must be ruled out first.
  // A path that cannot be looked up is thus no folder.
  return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

const std::wstring::size_type kMaxEntryLength = 255;

// Whether this process's token is granted dwRight on the file or folder by its access list.
bool AccessAllowed(const std::wstring& wstrPath, DWORD dwRight) {
  // AccessCheck fails on a descriptor without owner and group, so the access list alone would not
  // do.
  const SECURITY_INFORMATION kParts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  // The first call has no buffer and only reports the size needed; a size still 0 means the
  // descriptor cannot be read. Each step that fails from here on answers true, since only a
  // definite refusal may count as one.
  DWORD dwSize = 0;
  ::GetFileSecurityW(wstrPath.c_str(), kParts, nullptr, 0, &dwSize);
  if (dwSize == 0) return true;
  std::vector<char> vecDescriptor(dwSize);
  if (!::GetFileSecurityW(wstrPath.c_str(), kParts, vecDescriptor.data(), dwSize, &dwSize))
    return true;
  // AccessCheck takes an impersonation token, not the process's own.
  HANDLE hToken = nullptr;
  HANDLE hImpersonation = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &hToken))
    return true;
  BOOL bDuplicated = ::DuplicateToken(hToken, SecurityImpersonation, &hImpersonation);
  ::CloseHandle(hToken);
  if (!bDuplicated) return true;
  // AccessCheck wants no generic bits in the request, so dwRight must be a specific right such as
  // FILE_ADD_FILE.
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
  PRIVILEGE_SET privileges;
  DWORD dwPrivileges = sizeof privileges;
  DWORD dwGranted = 0;
  BOOL bAllowed = TRUE;
  BOOL bChecked = ::AccessCheck(vecDescriptor.data(), hImpersonation, dwRight, &mapping,
                                &privileges, &dwPrivileges, &dwGranted, &bAllowed);
  ::CloseHandle(hImpersonation);
  // bAllowed means something only when the check itself ran.
  return !bChecked || bAllowed;
}

}  // namespace

DWORD WhyFolderRefuses(const std::wstring& wstrFolder, const std::wstring& wstrName,
                       DWORD dwRight) {
  if (wstrName.size() > kMaxEntryLength) {
    std::wstring wstrPath = wstrFolder;
    // A root folder such as "C:\" already ends in its slash.
    if (!wstrPath.empty() && !IsSlash(wstrPath.back())) wstrPath += L'\\';
    wstrPath += wstrName;
    // Looking the name up tells the error that making it gives, and makes nothing.
    if (::GetFileAttributesW(wstrPath.c_str()) == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
    // The lookup found an entry despite the long name. It is still refused, with an error that
    // CauseOf turns into badPath.
    return ERROR_INVALID_NAME;
  }
  return AccessAllowed(wstrFolder, dwRight) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

int CauseOf(DWORD dwError, const std::wstring& wstrExamined) {
  switch (dwError) {
    case ERROR_FILE_NOT_FOUND:
      return IsFolder(FolderOf(wstrExamined)) ? CFileException::fileNotFound
                                              : CFileException::badPath;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
      return CFileException::badPath;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return CFileException::accessDenied;
    case ERROR_SHARING_VIOLATION:
      return CFileException::sharingViolation;
    case ERROR_LOCK_VIOLATION:
      return CFileException::lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return CFileException::diskFull;
    case ERROR_TOO_MANY_OPEN_FILES:
      return CFileException::tooManyOpenFiles;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      return CFileException::hardIO;
    default:
      // The cause is coarse here, but Throw also puts the system's own code in the exception.
      return CFileException::generic;
  }
}

[[noreturn]] void Throw(DWORD dwError, const std::wstring& wstrExamined,
                        const std::string& strPath) {
  // dwError comes in by value because CauseOf may call IsFolder, whose lookup can overwrite
  // GetLastError.
  throw CFileException(CauseOf(dwError, wstrExamined), static_cast<long>(dwError),
                       CString(strPath.c_str()));
}

[[noreturn]] void ThrowNotRegular(const std::string& strPath) {
  throw CFileException(CFileException::generic, -1, CString(strPath.c_str()));
}

[[noreturn]] void ThrowChanged(const std::string& strPath) {
  // The cause is the one a real sharing violation gets; the -1 where Throw puts the system's code
  // tells the two apart.
  throw CFileException(CFileException::sharingViolation, -1, CString(strPath.c_str()));
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  // A file index is unique only within its volume, hence the serial number. Two hard links to one
  // file compare equal.
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool SeekTo(HANDLE h, unsigned long long qwOffset) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(qwOffset);
  return ::SetFilePointerEx(h, li, nullptr, FILE_BEGIN) != 0;
}

bool SetLength(HANDLE h, unsigned long long qwLength) {
  // SetEndOfFile cuts or extends at the file position, so the seek comes first. The position stays
  // at the new end, and a write meant for elsewhere must seek again.
  return SeekTo(h, qwLength) && ::SetEndOfFile(h) != 0;
}

BOOL(WINAPI* g_pfnFlushFileBuffers)(HANDLE h) = ::FlushFileBuffers;

bool WriteAllBytes(HANDLE h, const char* lpData, unsigned long long qwCount) {
  while (qwCount > 0) {
    // WriteFile counts in a DWORD, so large data goes in pieces of at most 1 GiB: 0x90000000 bytes
    // go as 0x40000000, 0x40000000 and 0x10000000.
    DWORD dwChunk = qwCount > 0x40000000ull ? 0x40000000u : static_cast<DWORD>(qwCount);
    DWORD dwDone = 0;
    if (!::WriteFile(h, lpData, dwChunk, &dwDone, nullptr)) return false;
    // Advancing by what was written, not by what was asked, lets a partial write go on where it
    // stopped.
    lpData += dwDone;
    qwCount -= dwDone;
  }
  return true;
}

bool WriteAllAt(HANDLE h, const char* lpData, unsigned long long qwCount,
                unsigned long long qwOffset) {
  return SeekTo(h, qwOffset) && WriteAllBytes(h, lpData, qwCount);
}

bool ReadAllAt0(HANDLE h, unsigned long long qwSize, std::vector<char>& vecBytes) {
  vecBytes.resize(static_cast<size_t>(qwSize));
  if (!SeekTo(h, 0)) return false;
  unsigned long long qwDone = 0;
  while (qwDone < qwSize) {
    DWORD dwChunk =
        qwSize - qwDone > 0x40000000ull ? 0x40000000u : static_cast<DWORD>(qwSize - qwDone);
    DWORD dwRead = 0;
    // After a failure vecBytes still has its full size, with the unread part zero, and must not be
    // used.
    if (!::ReadFile(h, vecBytes.data() + qwDone, dwChunk, &dwRead, nullptr)) return false;
    // The file ended before qwSize. This is still success, with vecBytes cut to what was read, so
    // a caller that needs every byte must compare the sizes.
    if (dwRead == 0) break;
    qwDone += dwRead;
  }
  vecBytes.resize(static_cast<size_t>(qwDone));
  return true;
}

HANDLE(WINAPI* g_pfnCreateFileW)
(LPCWSTR lpwszName, DWORD dwAccess, DWORD dwShare, LPSECURITY_ATTRIBUTES lpAttributes,
 DWORD dwDisposition, DWORD dwFlags, HANDLE hTemplate) = ::CreateFileW;

HANDLE OpenExisting(const std::wstring& wstrPath, DWORD dwAccess) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder is not opened but refused. Failure is
  // INVALID_HANDLE_VALUE, not null.
  return g_pfnCreateFileW(wstrPath.c_str(), dwAccess,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void RequireRegular(HANDLE h, const std::string& strPath, BY_HANDLE_FILE_INFORMATION& info) {
  // The type is asked first, so a pipe or console never reaches the query for file information.
  // When this returns, info is filled and fit for SameFile.
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(h);
    ThrowNotRegular(strPath);
  }
}

std::wstring FinalPathOf(HANDLE h, const std::wstring& wstrFallback) {
  // Without a buffer the call counts the terminating null; when it succeeds below it does not.
  // "\\?\C:\a.h" gives 11 here and 10 there.
  DWORD dwNeeded = ::GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
  if (dwNeeded == 0) return wstrFallback;
  std::wstring wstr(dwNeeded, L'\0');
  DWORD dwLength = ::GetFinalPathNameByHandleW(h, &wstr[0], dwNeeded, FILE_NAME_NORMALIZED);
  // A length that no longer fits means the path grew between the two calls, as a rename can make
  // it.
  if (dwLength == 0 || dwLength >= dwNeeded) return wstrFallback;
  // Drops the terminating null, which would otherwise count as a character in comparisons.
  wstr.resize(dwLength);
  return wstr;
}
