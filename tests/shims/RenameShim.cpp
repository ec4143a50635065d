// Preloaded into the pelmoric binary (LD_PRELOAD) by end-to-end tests: rename, renameat and
// renameat2 fail with EIO, moving nothing, when the last part of the new name is the one in
// PELMORIC_TEST_FAIL_RENAME; fsync of a folder fails with EIO, after syncing it, when the
// folder's last name part is the one in PELMORIC_TEST_FAIL_FOLDER_SYNC; every other call is
// passed on to the C library's.
// Declares nothing from <stdio.h>: the definitions below stand in for the C library's own, and
// the next definition of each name is reached through dlsym(RTLD_NEXT).
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

template <typename F>
F Next(const char* lpszName) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, lpszName));
}

// Whether a rename to lpszNewPath is to fail; sets errno when it is.
bool RenameFails(const char* lpszNewPath) {
  const char* lpszFailing = std::getenv("PELMORIC_TEST_FAIL_RENAME");
  if (lpszFailing == nullptr || *lpszFailing == '\0' || lpszNewPath == nullptr) return false;
  const char* lpszSlash = std::strrchr(lpszNewPath, '/');
  if (std::strcmp(lpszSlash != nullptr ? lpszSlash + 1 : lpszNewPath, lpszFailing) != 0)
    return false;
  errno = EIO;
  return true;
}

// Whether an fsync of fd is to fail: fd is a folder whose last name part is the one asked for.
bool FolderSyncFails(int fd) {
  const char* lpszFailing = std::getenv("PELMORIC_TEST_FAIL_FOLDER_SYNC");
  struct stat st;
  if (lpszFailing == nullptr || *lpszFailing == '\0' || ::fstat(fd, &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return false;
  char szLink[64] = "/proc/self/fd/";
  char szDigits[16];
  int nDigits = 0;
  for (int n = fd; nDigits == 0 || n > 0; n /= 10)
    szDigits[nDigits++] = static_cast<char>('0' + n % 10);
  size_t nAt = std::strlen(szLink);
  while (nDigits > 0) szLink[nAt++] = szDigits[--nDigits];
  szLink[nAt] = '\0';
  char szPath[PATH_MAX];
  ssize_t nLength = ::readlink(szLink, szPath, sizeof szPath - 1);
  if (nLength <= 0) return false;
  szPath[nLength] = '\0';
  const char* lpszSlash = std::strrchr(szPath, '/');
  return std::strcmp(lpszSlash != nullptr ? lpszSlash + 1 : szPath, lpszFailing) == 0;
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static auto pNext = Next<int (*)(int)>("fsync");
  int nResult = pNext(fd);
  if (nResult != 0 || !FolderSyncFails(fd)) return nResult;
  errno = EIO;
  return -1;
}

int rename(const char* lpszOldPath, const char* lpszNewPath) {
  static auto pNext = Next<int (*)(const char*, const char*)>("rename");
  return RenameFails(lpszNewPath) ? -1 : pNext(lpszOldPath, lpszNewPath);
}

int renameat(int fdOldDir, const char* lpszOldPath, int fdNewDir, const char* lpszNewPath) {
  static auto pNext = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return RenameFails(lpszNewPath) ? -1 : pNext(fdOldDir, lpszOldPath, fdNewDir, lpszNewPath);
}

int renameat2(int fdOldDir, const char* lpszOldPath, int fdNewDir, const char* lpszNewPath,
              unsigned int nFlags) {
  static auto pNext = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return RenameFails(lpszNewPath) ? -1
                                  : pNext(fdOldDir, lpszOldPath, fdNewDir, lpszNewPath, nFlags);
}

}  // extern "C"
