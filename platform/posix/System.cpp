/*
 * Answers small questions about the system, such as processor count, file identity and error text,
 * through POSIX, Linux and glibc calls. The functions don't call one another and share no state.
 */
#include "platform/System.h"

#include <sched.h>
#if defined(__x86_64__) || defined(__i386__)
// glibc's header is written for C and GNU C++: it names its results _Bool, which clang's C++
// does not know.
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

char AfxGetPathSeparator() { return '/'; }

void AfxWriteText(std::FILE* pStream, const char* lpData, size_t nCount) {
  std::fwrite(lpData, 1, nCount, pStream);
}

// POSIX streams make no difference between text and binary.
void AfxSetBinaryStreams() {}

CString AfxGetSystemErrorText(long lError) {
  return CString(std::strerror(static_cast<int>(lError)));
}

BOOL IsErrorTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int CountProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first: a process confined to 2 of 16 processors gets 2. If that call
  // fails, the online count serves, with 1 as the floor.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int nCount = CPU_COUNT(&set);
    if (nCount > 0) return nCount;
  }
  long nOnline = ::sysconf(_SC_NPROCESSORS_ONLN);
  return nOnline > 0 ? static_cast<int>(nOnline) : 1;
}

BOOL GetFileIdentity(const CString& strPath, CString& strIdentity) {
  struct stat st;
  // stat follows symbolic links, so a link and its target get the same identity. On failure
  // strIdentity is left unchanged.
  if (::stat(strPath, &st) != 0) return FALSE;
  std::string s = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                  std::to_string(static_cast<unsigned long long>(st.st_ino));
  strIdentity = CString(s.c_str());
  return TRUE;
}

BOOL ProcessorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  return CPU_FEATURE_ACTIVE(AVX2) ? TRUE : FALSE;
#else
  return FALSE;
#endif
}
