// The targets this thread has locked, and the save's own lock on a target it opens for writing
// (FileLock.cpp; CFileLock is in File.h).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/win32/FileState.h"
#include "platform/win32/TargetLock.h"

// The full path of the file h is open on, as lock keys are made.
std::wstring LockKeyOfHandle(HANDLE h);
// Locks what wstrPath (the long form of lpszPath) names, waiting up to the lock timeout (not at
// all without bWait), as CFileLock does; null when the path cannot be resolved. Raises
// CFileException lockViolation naming lpszPath when the wait runs out. The lock is released with
// the last owner of the result, on this thread.
std::shared_ptr<CTargetLock> LockTarget(const std::wstring& wstrPath, LPCSTR lpszPath,
                                        BOOL bWait = TRUE);
// The lock this thread holds on the path whose key is wstrKey, or null.
std::shared_ptr<CTargetLock> FindHeldLock(const std::wstring& wstrKey);
// A path this thread has locked must still name the file it named then: the lock was taken for
// that file's text. A read (bRead) records the file's size and last write time; a save also
// requires them unchanged since, so that what another program wrote in place in between stays.
// Closes h and raises ThrowChanged otherwise.
void CheckHeldLock(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info, const std::string& strPath,
                   bool bRead);
// The readers' lock (LockFileEx on the byte after the save lock's): the readers of a file share
// it and a rewrite in place takes it alone, so that no reader sees a file half rewritten and
// the rewrite waits for the readers before it. Held by h until it is closed; waits up to the
// lock timeout and raises CFileException lockViolation naming strPath when the wait runs out.
void LockForReading(HANDLE h, const std::string& strPath);
// Takes the readers' lock at once; FALSE when a rewrite in place holds it.
bool TryLockForReading(HANDLE h);
void LockForRewriting(HANDLE h, const std::string& strPath);
// Opens the existing target for writing and takes the save's lock on it (LockFileEx on a byte
// far past any file's end, so that readers are never refused), waiting for another save of the
// same file; once the lock is had, the name still refers to the file locked.
HANDLE OpenAndLockTarget(CFileState& s, const std::wstring& wstrPath,
                         BY_HANDLE_FILE_INFORMATION& info);
// Takes the save's lock on h at once; FALSE (GetLastError) when a save holds it, or a rewrite
// in place is running.
bool TryLockForSave(HANDLE h);
void UnlockForSave(HANDLE h);
