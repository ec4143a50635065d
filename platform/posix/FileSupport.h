// Errors, paths, retries and whole-range reads and writes shared by the POSIX file layer.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/File.h"

std::string DirectoryOf(const std::string& strPath);
std::string NameOf(const std::string& strPath);
bool IsDirectory(const std::string& strPath);
// strExamined is the path the failing call was given (links followed); the exception names
// the path the caller gave.
[[noreturn]] void Throw(int nErrno, const std::string& strExamined, const std::string& strPath);
// A directory, FIFO or device: refused before anything could block on it.
[[noreturn]] void ThrowNotRegular(mode_t mode, const std::string& strPath);
// The exception for a name that no longer refers to the file that was read.
[[noreturn]] void ThrowChanged(const std::string& strPath);
bool WriteAll(int fd, const char* lpData, unsigned long long qwCount);
// WriteAll of the bytes that go at qwOffset of fd, in chunks whose writeback to the disk
// starts as soon as each is written.
bool WriteStartingWriteback(int fd, const char* lpData, unsigned long long qwCount,
                            unsigned long long qwOffset);
bool WriteAllAt(int fd, const char* lpData, unsigned long long qwCount, off_t nOffset);
// Closes fd; EINTR still closes it on Linux, so only other errors count.
bool CloseChecked(int fd);
// Calls fn until it fails with something other than EINTR; fn returns 0 or -1 with errno set.
template <typename F>
int RetryOnEintr(F fn) {
  int nResult;
  do {
    nResult = fn();
  } while (nResult == -1 && errno == EINTR);
  return nResult;
}
bool SyncChecked(int fd);
// Syncs and closes fd, a folder open for reading; a folder its filesystem cannot sync (EINVAL)
// counts as synced. Returns the errno of a failure, else 0.
int SyncAndCloseFolder(int fd);
// Syncs the folder fdDir refers to (itself when bReadable: open for reading, else a descriptor
// opened on it); a folder that cannot be opened or synced on its filesystem (EINVAL) is passed
// over. Returns the errno of a failure, else 0.
int SyncFolder(int fdDir, bool bReadable);
// Reads the whole of fd from offset 0 into vecBytes (at most qwSize bytes).
bool ReadAllAt0(int fd, unsigned long long qwSize, std::vector<char>& vecBytes);
