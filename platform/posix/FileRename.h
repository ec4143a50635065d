// Putting a finished temporary file in its locked target's place: the check that the name still
// refers to the locked file, and the rename. Below the save group and the lock; calls neither.
#pragma once

#include <string>

#include "platform/posix/TargetLock.h"

// TRUE when the lock's name still refers to its file, or still to nothing for a new file.
bool StillNamesLockedFile(const CTargetLock& lock);
// Renames strTempName over the lock's name after checking that the name still refers to the
// locked file. Raises CFileException naming strPath; the temporary file then stays.
void RenameOverTarget(const CTargetLock& lock, const std::string& strTempName);
