// Preloaded into the pelmoric binary (LD_PRELOAD) by end-to-end tests: rename, renameat and
// renameat2 fail with EIO, moving nothing, when the last part of the new name is the one in
// PELMORIC_TEST_FAIL_RENAME; every other call is passed on to the C library's.
// Declares nothing from <stdio.h>: the definitions below stand in for the C library's own, and
// the next definition of each name is reached through dlsym(RTLD_NEXT).
#include <dlfcn.h>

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

}  // namespace

extern "C" {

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
