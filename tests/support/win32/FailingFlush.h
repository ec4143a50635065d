// FlushFileBuffers fails (the disk is full) in its calls nFailFrom to nFailTo,
// counted from 1, through the file layer's seam, for as long as the object lives.
#pragma once

#include <windows.h>

#include "platform/win32/FileSupport.h"

namespace testsupport {

class CFailingFlush {
 public:
  CFailingFlush(int nFailFrom, int nFailTo) {
    s_nCalls = 0;
    s_nFailFrom = nFailFrom;
    s_nFailTo = nFailTo;
    g_pfnFlushFileBuffers = &Flush;
  }
  ~CFailingFlush() { g_pfnFlushFileBuffers = ::FlushFileBuffers; }
  CFailingFlush(const CFailingFlush&) = delete;
  CFailingFlush& operator=(const CFailingFlush&) = delete;

 private:
  static BOOL WINAPI Flush(HANDLE h) {
    ++s_nCalls;
    if (s_nCalls < s_nFailFrom || s_nCalls > s_nFailTo) return ::FlushFileBuffers(h);
    ::SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  static inline int s_nCalls = 0;
  static inline int s_nFailFrom = 0;
  static inline int s_nFailTo = 0;
};

}  // namespace testsupport
