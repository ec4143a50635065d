// Declares nothing from <unistd.h>: the definitions below stand in for the C library's own, and
// the next definition of each name (the C library's) is reached through dlsym(RTLD_NEXT).
#include "tests/shims/FaultShim.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

namespace {

struct CFaults {
  bool bFailWrites = false;
  unsigned long long qwAllowed = 0;
  int nWriteErrno = 0;
  int nWriteFailures = 0;
  size_t nMaxBytes = 0;  // 0: no limit
  bool bInterrupt = false;
  bool bInterruptNow = true;
  int nFsyncErrno = 0;
  int nFallocateErrno = 0;
  int nUnlinkErrno = 0;
  int nFolderFsyncErrno = 0;
  int nFolderFsyncs = 0;
  std::string strMakeBeforeRename;  // a path to make before the next rename, with its bytes
  std::string strMadeBytes;
  bool bInterruptOpens = false;
  bool bInterruptReads = false;
  bool bOpenInterrupted = false;  // the last open failed: the next one goes through
  bool bReadInterrupted = false;
  std::string strCountedName;
  int nOpens = 0;
  std::string strRefusedName;  // opens of this name fail with nRefusedErrno
  bool bRefuseOnlyWriting = false;
  int nRefusedErrno = 0;
  unsigned long long qwWritten = 0;
  int nFdatasyncErrno = 0;
  int nSyncfsErrno = 0;
  bool bHideUsers = false;
  bool bLog = false;
  std::vector<faultshim::CEvent> vecEvents;
  bool bWatch = false;  // count only the bytes moved into the file watched
  dev_t devWatched = 0;
  ino_t inoWatched = 0;
};

CFaults g_faults;

template <typename F>
F Next(const char* lpszName) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, lpszName));
}

// Decides what the next write of nCount bytes may do: -1 with errno set to fail it, else the
// count it may move.
ssize_t Admit(size_t& nCount) {
  CFaults& f = g_faults;
  if (f.bInterrupt) {
    f.bInterruptNow = !f.bInterruptNow;
    if (!f.bInterruptNow) {
      errno = EINTR;
      return -1;
    }
  }
  if (f.nMaxBytes != 0 && nCount > f.nMaxBytes) nCount = f.nMaxBytes;
  if (f.bFailWrites) {
    if (f.qwAllowed == 0 && nCount > 0) {
      if (--f.nWriteFailures == 0) f.bFailWrites = false;
      errno = f.nWriteErrno;
      return -1;
    }
    if (nCount > f.qwAllowed) nCount = static_cast<size_t>(f.qwAllowed);
  }
  return 0;
}

void Count(int fd, ssize_t nMoved) {
  if (nMoved <= 0) return;
  struct stat st;
  if (!g_faults.bWatch || (::fstat(fd, &st) == 0 && st.st_dev == g_faults.devWatched &&
                           st.st_ino == g_faults.inoWatched)) {
    g_faults.qwWritten += static_cast<unsigned long long>(nMoved);
  }
  if (g_faults.bFailWrites) g_faults.qwAllowed -= static_cast<unsigned long long>(nMoved);
}

void Log(faultshim::CEvent::EKind eKind, int fd, const char* lpszName = nullptr) {
  if (!g_faults.bLog) return;
  struct stat st = {};
  if (fd >= 0) ::fstat(fd, &st);
  g_faults.vecEvents.push_back({eKind, st.st_dev, st.st_ino, lpszName != nullptr ? lpszName : ""});
}

// Linux's values, spelled here because <fcntl.h> would declare open itself.
const int kAtFdCwd = -100;
const int kCreate = 0100;
const int kTmpFile = 020000000;

// The mode argument comes only with O_CREAT or O_TMPFILE.
mode_t ModeArgument(int nFlags, va_list args) {
  return (nFlags & (kCreate | kTmpFile)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Whether the last part of lpszPath is strName.
bool IsNamed(const char* lpszPath, const std::string& strName) {
  if (strName.empty() || lpszPath == nullptr) return false;
  const char* lpszSlash = std::strrchr(lpszPath, '/');
  return strName == (lpszSlash != nullptr ? lpszSlash + 1 : lpszPath);
}

// Counts an open of lpszPath when its last part is the name counted.
void NoteOpen(const char* lpszPath) {
  if (IsNamed(lpszPath, g_faults.strCountedName)) ++g_faults.nOpens;
}

const int kAccessModes = 03;  // O_ACCMODE: O_RDONLY 0, O_WRONLY 1, O_RDWR 2

// TRUE, with errno set, when an open of lpszPath with nFlags is refused.
bool Refused(const char* lpszPath, int nFlags) {
  if (!IsNamed(lpszPath, g_faults.strRefusedName)) return false;
  if (g_faults.bRefuseOnlyWriting && (nFlags & kAccessModes) == 0) return false;
  errno = g_faults.nRefusedErrno;
  return true;
}

// TRUE, with errno EINTR, when this call of its kind is to fail: every other one while armed.
bool Interrupted(bool bArmed, bool& bLastInterrupted) {
  if (!bArmed) return false;
  bLastInterrupted = !bLastInterrupted;
  if (bLastInterrupted) errno = EINTR;
  return bLastInterrupted;
}

int OpenAt(int fdDir, const char* lpszPath, int nFlags, mode_t mode) {
  static auto pNext = Next<int (*)(int, const char*, int, ...)>("openat");
  if (Interrupted(g_faults.bInterruptOpens, g_faults.bOpenInterrupted)) return -1;
  if (Refused(lpszPath, nFlags)) return -1;
  NoteOpen(lpszPath);
  return pNext(fdDir, lpszPath, nFlags, mode);
}

}  // namespace

namespace faultshim {

void FailWritesAfter(unsigned long long qwAllowedBytes, int nErrno, int nFailures) {
  g_faults.bFailWrites = true;
  g_faults.qwAllowed = qwAllowedBytes;
  g_faults.nWriteErrno = nErrno;
  g_faults.nWriteFailures = nFailures;
}

void ShortWrites(size_t nMaxBytes, bool bInterrupt) {
  g_faults.nMaxBytes = nMaxBytes;
  g_faults.bInterrupt = bInterrupt;
  g_faults.bInterruptNow = true;
}

void FailNextFsync(int nErrno) { g_faults.nFsyncErrno = nErrno; }
void FailNextFallocate(int nErrno) { g_faults.nFallocateErrno = nErrno; }
void FailNextUnlink(int nErrno) { g_faults.nUnlinkErrno = nErrno; }
void FailNextFolderFsync(int nErrno) { g_faults.nFolderFsyncErrno = nErrno; }
void MakeBeforeNextRename(const std::string& strPath, const std::string& strBytes) {
  g_faults.strMakeBeforeRename = strPath;
  g_faults.strMadeBytes = strBytes;
}
void InterruptOpens() { g_faults.bInterruptOpens = true; }
void InterruptReads() { g_faults.bInterruptReads = true; }
int FolderFsyncs() { return g_faults.nFolderFsyncs; }
void CountOpensOf(const char* lpszName) { g_faults.strCountedName = lpszName; }
int OpensCounted() { return g_faults.nOpens; }
void RefuseOpensOf(const char* lpszName, bool bOnlyWriting, int nErrno) {
  g_faults.strRefusedName = lpszName;
  g_faults.bRefuseOnlyWriting = bOnlyWriting;
  g_faults.nRefusedErrno = nErrno;
}
void FailNextFdatasync(int nErrno) { g_faults.nFdatasyncErrno = nErrno; }
void FailNextSyncfs(int nErrno) { g_faults.nSyncfsErrno = nErrno; }
void HideUsers() { g_faults.bHideUsers = true; }
void Reset() { g_faults = CFaults(); }
void StartLog() {
  g_faults.vecEvents.clear();
  g_faults.bLog = true;
}
const std::vector<CEvent>& Events() { return g_faults.vecEvents; }
unsigned long long BytesWritten() { return g_faults.qwWritten; }

void WatchFile(const char* lpszPath) {
  struct stat st = {};
  g_faults.bWatch = ::stat(lpszPath, &st) == 0;
  g_faults.devWatched = st.st_dev;
  g_faults.inoWatched = st.st_ino;
  g_faults.qwWritten = 0;
}

}  // namespace faultshim

extern "C" {

ssize_t write(int fd, const void* lpBuffer, size_t nCount) {
  static auto pNext = Next<ssize_t (*)(int, const void*, size_t)>("write");
  if (Admit(nCount) < 0) return -1;
  ssize_t nMoved = pNext(fd, lpBuffer, nCount);
  Count(fd, nMoved);
  if (nMoved > 0) Log(faultshim::CEvent::write, fd);
  return nMoved;
}

ssize_t pwrite(int fd, const void* lpBuffer, size_t nCount, off_t nOffset) {
  static auto pNext = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (Admit(nCount) < 0) return -1;
  ssize_t nMoved = pNext(fd, lpBuffer, nCount, nOffset);
  Count(fd, nMoved);
  if (nMoved > 0) Log(faultshim::CEvent::write, fd);
  return nMoved;
}

ssize_t pwrite64(int fd, const void* lpBuffer, size_t nCount, off_t nOffset) {
  return pwrite(fd, lpBuffer, nCount, nOffset);
}

int fsync(int fd) {
  static auto pNext = Next<int (*)(int)>("fsync");
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ++g_faults.nFolderFsyncs;
    if (g_faults.nFolderFsyncErrno != 0) {
      errno = g_faults.nFolderFsyncErrno;
      g_faults.nFolderFsyncErrno = 0;
      return -1;
    }
  } else if (g_faults.nFsyncErrno != 0) {
    errno = g_faults.nFsyncErrno;
    g_faults.nFsyncErrno = 0;
    return -1;
  }
  int nResult = pNext(fd);
  if (nResult == 0) Log(faultshim::CEvent::fsync, fd);
  return nResult;
}

int fdatasync(int fd) {
  static auto pNext = Next<int (*)(int)>("fdatasync");
  if (g_faults.nFdatasyncErrno != 0) {
    errno = g_faults.nFdatasyncErrno;
    g_faults.nFdatasyncErrno = 0;
    return -1;
  }
  int nResult = pNext(fd);
  if (nResult == 0) Log(faultshim::CEvent::fdatasync, fd);
  return nResult;
}

int syncfs(int fd) {
  static auto pNext = Next<int (*)(int)>("syncfs");
  if (g_faults.nSyncfsErrno != 0) {
    errno = g_faults.nSyncfsErrno;
    g_faults.nSyncfsErrno = 0;
    return -1;
  }
  int nResult = pNext(fd);
  if (nResult == 0) Log(faultshim::CEvent::syncfs, fd);
  return nResult;
}

// Reports its failure by its result, as the real one does, leaving errno alone.
int posix_fallocate(int fd, off_t nOffset, off_t nLength) {
  static auto pNext = Next<int (*)(int, off_t, off_t)>("posix_fallocate");
  if (g_faults.nFallocateErrno != 0) {
    int nErrno = g_faults.nFallocateErrno;
    g_faults.nFallocateErrno = 0;
    return nErrno;
  }
  return pNext(fd, nOffset, nLength);
}

int posix_fallocate64(int fd, off_t nOffset, off_t nLength) {
  return posix_fallocate(fd, nOffset, nLength);
}

// unlink and unlinkat share one fault.
bool UnlinkFails() {
  if (g_faults.nUnlinkErrno == 0) return false;
  errno = g_faults.nUnlinkErrno;
  g_faults.nUnlinkErrno = 0;
  return true;
}

ssize_t read(int fd, void* lpBuffer, size_t nCount) {
  static auto pNext = Next<ssize_t (*)(int, void*, size_t)>("read");
  return Interrupted(g_faults.bInterruptReads, g_faults.bReadInterrupted)
             ? -1
             : pNext(fd, lpBuffer, nCount);
}

// Linux's number of openat2 on x86-64 and arm64 alike; every other call passes unchanged.
const long kOpenat2 = 437;

// Every call is passed on with six arguments, as the system call takes them, however many the
// caller gave: the extra ones are read from where the caller left nothing, which the address
// sanitizer would report, so it does not watch this function.
__attribute__((no_sanitize("address"))) long syscall(long nNumber, ...) {
  static auto pNext = Next<long (*)(long, ...)>("syscall");
  va_list args;
  va_start(args, nNumber);
  long al[6];
  for (long& l : al) l = va_arg(args, long);
  va_end(args);
  if (nNumber == kOpenat2 && Interrupted(g_faults.bInterruptOpens, g_faults.bOpenInterrupted))
    return -1;
  return pNext(nNumber, al[0], al[1], al[2], al[3], al[4], al[5]);
}

// Makes the file armed by MakeBeforeNextRename, once.
void MakeArmedFile() {
  if (g_faults.strMakeBeforeRename.empty()) return;
  static auto pOpen = Next<int (*)(const char*, int, ...)>("open");
  static auto pWrite = Next<ssize_t (*)(int, const void*, size_t)>("write");
  static auto pClose = Next<int (*)(int)>("close");
  const std::string strPath = g_faults.strMakeBeforeRename;
  g_faults.strMakeBeforeRename.clear();
  int fd = pOpen(strPath.c_str(), 01 | kCreate | 01000, 0644);  // O_WRONLY | O_CREAT | O_TRUNC
  if (fd < 0) return;
  pWrite(fd, g_faults.strMadeBytes.data(), g_faults.strMadeBytes.size());
  pClose(fd);
}

int renameat(int fdFrom, const char* lpszFrom, int fdTo, const char* lpszTo) {
  static auto pNext = Next<int (*)(int, const char*, int, const char*)>("renameat");
  MakeArmedFile();
  return pNext(fdFrom, lpszFrom, fdTo, lpszTo);
}

int renameat2(int fdFrom, const char* lpszFrom, int fdTo, const char* lpszTo, unsigned int nFlags) {
  static auto pNext = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  MakeArmedFile();
  return pNext(fdFrom, lpszFrom, fdTo, lpszTo, nFlags);
}

int unlink(const char* lpszPath) {
  static auto pNext = Next<int (*)(const char*)>("unlink");
  if (UnlinkFails()) return -1;
  int nResult = pNext(lpszPath);
  if (nResult == 0) Log(faultshim::CEvent::unlink, -1, lpszPath);
  return nResult;
}

int unlinkat(int fdDir, const char* lpszPath, int nFlags) {
  static auto pNext = Next<int (*)(int, const char*, int)>("unlinkat");
  if (UnlinkFails()) return -1;
  int nResult = pNext(fdDir, lpszPath, nFlags);
  if (nResult == 0) Log(faultshim::CEvent::unlink, -1, lpszPath);
  return nResult;
}

struct passwd* getpwuid(uid_t uid) {
  static auto pNext = Next<struct passwd* (*)(uid_t)>("getpwuid");
  if (!g_faults.bHideUsers) return pNext(uid);
  errno = 0;  // no such user, which is no error
  return nullptr;
}

int open(const char* lpszPath, int nFlags, ...) {
  va_list args;
  va_start(args, nFlags);
  mode_t mode = ModeArgument(nFlags, args);
  va_end(args);
  return OpenAt(kAtFdCwd, lpszPath, nFlags, mode);
}

int open64(const char* lpszPath, int nFlags, ...) {
  va_list args;
  va_start(args, nFlags);
  mode_t mode = ModeArgument(nFlags, args);
  va_end(args);
  return OpenAt(kAtFdCwd, lpszPath, nFlags, mode);
}

int openat(int fdDir, const char* lpszPath, int nFlags, ...) {
  va_list args;
  va_start(args, nFlags);
  mode_t mode = ModeArgument(nFlags, args);
  va_end(args);
  return OpenAt(fdDir, lpszPath, nFlags, mode);
}

int openat64(int fdDir, const char* lpszPath, int nFlags, ...) {
  va_list args;
  va_start(args, nFlags);
  mode_t mode = ModeArgument(nFlags, args);
  va_end(args);
  return OpenAt(fdDir, lpszPath, nFlags, mode);
}

}  // extern "C"
