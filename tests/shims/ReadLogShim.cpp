// Preloaded into the pelmoric binary (LD_PRELOAD) by end-to-end tests: every pread (pread64)
// from the first byte of a file that moves at least one byte appends the file's identity,
// "DEVICE:INODE" and a line end, to the file PELMORIC_TEST_READ_LOG names, so that a test
// counts how often each file is read whole. Every call is passed on to the C library's.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename F>
F Next(const char* lpszName) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, lpszName));
}

void LogRead(int fd, off_t nOffset, ssize_t nRead) {
  const char* lpszLog = std::getenv("PELMORIC_TEST_READ_LOG");
  struct stat st;
  if (lpszLog == nullptr || *lpszLog == '\0' || nOffset != 0 || nRead <= 0 ||
      ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return;
  char achLine[64];
  int nLength = std::snprintf(achLine, sizeof achLine, "%llu:%llu\n",
                              static_cast<unsigned long long>(st.st_dev),
                              static_cast<unsigned long long>(st.st_ino));
  int fdLog = ::open(lpszLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fdLog < 0) return;
  // One write of a short line to a file opened for appending: lines of threads never mix.
  ssize_t nWritten = ::write(fdLog, achLine, static_cast<size_t>(nLength));
  (void)nWritten;
  ::close(fdLog);
}

// The read pNext makes, logged; errno stays what the read left in it.
ssize_t LoggedRead(ssize_t (*pNext)(int, void*, size_t, off_t), int fd, void* lpBuffer,
                   size_t nCount, off_t nOffset) {
  ssize_t nRead = pNext(fd, lpBuffer, nCount, nOffset);
  int nErrno = errno;
  LogRead(fd, nOffset, nRead);
  errno = nErrno;
  return nRead;
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* lpBuffer, size_t nCount, off_t nOffset) {
  static auto pNext = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return LoggedRead(pNext, fd, lpBuffer, nCount, nOffset);
}

ssize_t pread64(int fd, void* lpBuffer, size_t nCount, off_t nOffset) {
  static auto pNext = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  return LoggedRead(pNext, fd, lpBuffer, nCount, nOffset);
}

}  // extern "C"
