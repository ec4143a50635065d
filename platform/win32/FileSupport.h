// Errors, paths, opening and whole-range reads and writes shared by the Win32 file layer. Paths
// go to the wide functions in their long form ("\\?\C:\..."), so that no MAX_PATH limit applies.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/File.h"

// The folder part of a path ("." when it has none).
std::wstring FolderOf(const std::wstring& wstrPath);
// The lock key of a name that does not exist yet (see FileLock.cpp).
std::wstring UpperCaseKey(std::wstring wstr);
bool IsFolder(const std::wstring& wstrPath);
// The error that making the entry wstrName in the folder wstrFolder would give, found without
// making anything: ERROR_SUCCESS when it could be made. A name longer than a folder entry may be
// (255 UTF-16 units on NTFS, ReFS, exFAT and FAT's long names) gets what the system says of
// that name; a folder whose access list does not grant this process dwRight (FILE_ADD_FILE,
// FILE_ADD_SUBDIRECTORY) gets ERROR_ACCESS_DENIED. A folder whose access list cannot be read
// (a filesystem without one) refuses nothing.
DWORD WhyFolderRefuses(const std::wstring& wstrFolder, const std::wstring& wstrName, DWORD dwRight);
// The CFileException cause of a system error. ERROR_FILE_NOT_FOUND is fileNotFound only when
// the folder that should hold wstrExamined exists.
int CauseOf(DWORD dwError, const std::wstring& wstrExamined);
// wstrExamined is the path the failing call was given; the exception names the path the
// caller gave.
[[noreturn]] void Throw(DWORD dwError, const std::wstring& wstrExamined,
                        const std::string& strPath);
// A folder or a device: refused before anything could block on it.
[[noreturn]] void ThrowNotRegular(const std::string& strPath);
// The name no longer refers to the file that was read (or, for a new file, to nothing).
[[noreturn]] void ThrowChanged(const std::string& strPath);
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b);
bool SeekTo(HANDLE h, unsigned long long qwOffset);
bool SetLength(HANDLE h, unsigned long long qwLength);
// Writes all qwCount bytes at the file's position; false (GetLastError) on failure.
bool WriteAllBytes(HANDLE h, const char* lpData, unsigned long long qwCount);
bool WriteAllAt(HANDLE h, const char* lpData, unsigned long long qwCount,
                unsigned long long qwOffset);
// FlushFileBuffers, through a seam: tests set g_pfnFlushFileBuffers to make it fail.
extern BOOL(WINAPI* g_pfnFlushFileBuffers)(HANDLE h);
inline bool FlushFile(HANDLE h) { return g_pfnFlushFileBuffers(h) != 0; }
// Reads the whole of h from offset 0 into vecBytes (at most qwSize bytes).
bool ReadAllAt0(HANDLE h, unsigned long long qwSize, std::vector<char>& vecBytes);
// CreateFileW, through a seam for the opens of existing files (OpenExisting, a journal found):
// tests set g_pfnCreateFileW to refuse one.
extern HANDLE(WINAPI* g_pfnCreateFileW)(LPCWSTR lpwszName, DWORD dwAccess, DWORD dwShare,
                                        LPSECURITY_ATTRIBUTES lpAttributes, DWORD dwDisposition,
                                        DWORD dwFlags, HANDLE hTemplate);
// Opens an existing file with every sharing mode, so that no reader or writer is refused.
HANDLE OpenExisting(const std::wstring& wstrPath, DWORD dwAccess);
// Checks what h refers to: a file on disk, not a folder. Closes it and raises otherwise.
void RequireRegular(HANDLE h, const std::string& strPath, BY_HANDLE_FILE_INFORMATION& info);
// The path of the file h finally refers to, links followed, in the long form.
std::wstring FinalPathOf(HANDLE h, const std::wstring& wstrFallback);
