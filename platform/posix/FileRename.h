// Putting a finished temporary file in its locked target's place: the check that the name still
// refers to the locked file, and the rename. Below the save group and the lock; calls neither.
#pragma once

#include <string>

#include "platform/posix/TargetLock.h"

// TRUE when the lock's name still refers to its file, or still to nothing for a new file. For
// an existing file, pOpen (when given) gets the locked file's state as it was looked at.
bool StillNamesLockedFile(const CTargetLock& lock, struct stat* pOpen = nullptr);
// TRUE when st, the locked existing file as it is now, has the identity, size, modification and
// change times (to the nanosecond) it had when it was read: no other program wrote it since,
// not even in place.
bool UnchangedSinceRead(const CTargetLock& lock, const struct stat& st);
// Renames strTempName over the lock's name after checking that the name still refers to the
// locked file, unchanged since it was read. Raises CFileException naming strPath ("changed on
// disk since it was read" for a changed file); the temporary file then stays.
void RenameOverTarget(const CTargetLock& lock, const std::string& strTempName);
