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
// The lock this thread holds on strPath (compared as given), or null.
std::shared_ptr<CTargetLock> HeldLock(const std::string& strPath);
