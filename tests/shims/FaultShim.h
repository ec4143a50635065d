// Fault injection for the file tests. FaultShim.cpp, linked into a test binary, defines write,
// pwrite, read, fsync, posix_fallocate, open, openat, unlink, unlinkat, renameat, renameat2,
// getpwuid and syscall (for openat2)
// in front of the C library's:
// every call made from that binary goes through them, and they pass each call on unchanged
// until a test arms a fault. One fault of each kind at a time; Reset disarms them all.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace faultshim {

// The write that would go past dwAllowedBytes more bytes writes up to that point (a short
// write); the next nFailures writes after it fail with nErrno; then writes pass again.
void FailWritesAfter(unsigned long long qwAllowedBytes, int nErrno, int nFailures = 1);
// Every write moves at most nMaxBytes; with bInterrupt every other write fails with EINTR
// before any byte moves.
void ShortWrites(size_t nMaxBytes, bool bInterrupt);
// The next fsync fails with nErrno.
void FailNextFsync(int nErrno);
// The next posix_fallocate fails with nErrno, reserving nothing.
void FailNextFallocate(int nErrno);
// The next unlink or unlinkat fails with nErrno, removing nothing.
void FailNextUnlink(int nErrno);
// The next fsync of a folder fails with nErrno (after syncing nothing).
void FailNextFolderFsync(int nErrno);
// From now until Reset, every other open (open, openat, openat2), or every other read, fails
// with EINTR before doing anything: each call made once fails, each one retried goes through.
void InterruptOpens();
void InterruptReads();
// Folders fsync has been called on since the last Reset.
int FolderFsyncs();
// Opens (open, openat) of a path whose last part is lpszName since the last Reset.
void CountOpensOf(const char* lpszName);
int OpensCounted();
// From now until Reset, every open (open, openat) of a path whose last part is lpszName fails
// with nErrno, opening nothing; with bOnlyWriting, only one that asks to write.
void RefuseOpensOf(const char* lpszName, bool bOnlyWriting, int nErrno);
// The next fdatasync fails with nErrno.
void FailNextFdatasync(int nErrno);
// The next syncfs fails with nErrno (after syncing nothing).
void FailNextSyncfs(int nErrno);
// Just before the next rename (renameat, renameat2), strPath is made holding strBytes, as
// another program would make it: what a name made between a check and the rename meets.
void MakeBeforeNextRename(const std::string& strPath, const std::string& strBytes);
// From now until Reset, getpwuid finds no user, as for a user number that the password
// database lacks (a container's).
void HideUsers();
void Reset();

// What the file calls did, in order, from StartLog to the next Reset: each write (write, pwrite),
// sync (fsync, fdatasync, syncfs) and removal (unlink, unlinkat) that succeeded, with the file
// it was made on (for a removal, the name given).
struct CEvent {
  enum EKind { write, fsync, fdatasync, syncfs, unlink } eKind;
  dev_t dev;
  ino_t ino;
  std::string strName;
};
void StartLog();
const std::vector<CEvent>& Events();

// Bytes that write and pwrite have moved since the last Reset (since WatchFile, only those
// moved into the file strPath names now).
unsigned long long BytesWritten();
void WatchFile(const char* lpszPath);

}  // namespace faultshim
