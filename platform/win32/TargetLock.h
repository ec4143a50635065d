// A locked target. The lock is a named mutex whose name comes from the target's full path as
// the system finally resolves it (folded to upper case): runs in this session that lock one
// file wait for each other, threads of one process included, and a thread may lock again what
// it holds. bExisted and the file index tell which file the path named when it was locked.
// Shared by the CFileLock that took it and a save group's pending replacement of the target:
// the mutex is released with the last of them. Locking is FileLock.h's; this is only the state.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

struct CTargetLock : std::enable_shared_from_this<CTargetLock> {
  CTargetLock() = default;
  // REQUIRES: on the thread that took the lock (a mutex is its thread's).
  ~CTargetLock() {
    if (hMutex == nullptr) return;
    if (bOwned) ::ReleaseMutex(hMutex);
    ::CloseHandle(hMutex);
  }
  CTargetLock(const CTargetLock&) = delete;
  CTargetLock& operator=(const CTargetLock&) = delete;

  std::wstring wstrKey;
  HANDLE hMutex = nullptr;
  bool bOwned = false;  // the wait for hMutex succeeded
  bool bExisted = false;
  BY_HANDLE_FILE_INFORMATION info = {};
};
