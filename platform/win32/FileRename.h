// Putting a finished temporary file in its target's place, or dropping it: the check that the
// name still refers to the file opened, and MoveFileExW. Calls neither the lock nor
// the save group.
#pragma once

#include "platform/win32/FileState.h"

// Flushes and closes s's temporary file, gives it the target's attributes and puts it in the
// target's place. Raises CFileException naming s.strPath (sharingViolation when the name no
// longer refers to the file opened); the temporary file is then gone.
void PutReplacementInPlace(CFileState& s);
// The two steps of PutReplacementInPlace, for a save group that makes many files durable
// before it renames any: flushing, closing and the attributes; the check and the rename.
void FinishReplacementFile(CFileState& s);
void RenameReplacement(CFileState& s);
// Drops a replacement: the temporary file goes, the target was never touched.
void AbandonReplacement(CFileState& s);
