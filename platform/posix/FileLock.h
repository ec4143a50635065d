// Resolving a target once and locking it (FileLock.cpp; CFileLock is in File.h).
#pragma once

#include <memory>
#include <string>

#include "platform/posix/TargetLock.h"

// Resolves strPath once, as the system opens it, and locks what it names, waiting up to the lock
// timeout (with bWait false, not at all). Raises CFileException: the path's own errors as opening
// would give them, lockViolation when the wait runs out, sharingViolation when the name keeps
// changing under it.
std::shared_ptr<CTargetLock> LockTarget(const std::string& strPath, bool bWait = true);
// The readers' lock, apart from the run lock above: the readers of a file share it and a
// rewrite in place takes it alone, so that no reader sees a file half rewritten and the rewrite
// waits for the readers before it. An open-file-description lock on one byte far past the
// file's end, held by fd (open for reading, or for writing) until fd is closed, by threads of
// one process as by processes. Waits up to the lock timeout; raises CFileException
// lockViolation naming strPath when the wait runs out. A filesystem without such locks leaves
// fd unlocked.
void LockForReading(int fd, const std::string& strPath);
// The readers' lock without a wait: FALSE when a rewrite in place holds it now.
bool TryLockForReading(int fd);
void LockForRewriting(int fd, const std::string& strPath);
// The lock this thread holds on strPath (compared as given), or null.
std::shared_ptr<CTargetLock> HeldLock(const std::string& strPath);
