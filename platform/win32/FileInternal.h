// What the Win32 file sources share: the targets this thread has locked with CFileLock.
#pragma once

#include <windows.h>

#include <string>

// A locked target. The lock is a named mutex whose name comes from the target's full path as
// the system finally resolves it (folded to upper case): runs in this session that lock one
// file wait for each other, threads of one process included, and a thread may lock again what
// it holds. bExisted and the file index tell which file the path named when it was locked.
struct CTargetLock {
  std::wstring wstrKey;
  HANDLE hMutex = nullptr;
  bool bExisted = false;
  BY_HANDLE_FILE_INFORMATION info = {};
};

// The full path of the file h is open on, as lock keys are made.
std::wstring LockKeyOfHandle(HANDLE h);
// The lock this thread holds on the path whose key is wstrKey, or null.
const CTargetLock* FindHeldLock(const std::wstring& wstrKey);
