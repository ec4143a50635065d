// What the Win32 file sources share: the targets this thread has locked with CFileLock.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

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

// Writes all qwCount bytes at the file's position; false (GetLastError) on failure.
bool WriteAllBytes(HANDLE h, const char* lpData, unsigned long long qwCount);

// The journal of a rewrite in place (Journal.cpp). WriteJournal makes the old text durable
// before the first byte of the target is overwritten; false (GetLastError) when it cannot.
bool WriteJournal(const std::wstring& wstrTarget, const BY_HANDLE_FILE_INFORMATION& info,
                  const std::vector<char>& vecOld, std::wstring& wstrJournal);
// Once the target holds a whole text again (the new one, or the old one put back).
void RemoveJournal(std::wstring& wstrJournal);
// Puts back the old text of a rewrite in place that a killed run left unfinished, saying so on
// standard error; nothing when there is no journal of the target.
void UndoUnfinishedRewrite(const std::wstring& wstrTarget, const std::string& strPath);
