// A locked target. The lock is a named mutex whose name comes from the target's full path as
// the system finally resolves it (folded to upper case): runs in this session that lock one
// file wait for each other, threads of one process included, and a thread may lock again what
// it holds. bExisted and the file index tell which file the path named when it was locked.
// Locking is FileLock.h's; this is only the state.
#pragma once

#include <windows.h>

#include <string>

struct CTargetLock {
  std::wstring wstrKey;
  HANDLE hMutex = nullptr;
  bool bExisted = false;
  BY_HANDLE_FILE_INFORMATION info = {};
};
