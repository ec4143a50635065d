// The safe replacement (FileReplace.cpp): the top of the write path, above the lock, the save
// group and the rename.
#pragma once

#include "platform/posix/FileState.h"

void OpenForReplacing(CFileState& s);
// Raises what OpenForReplacing or the rename would raise, making nothing.
void CheckReplacing(CFileState& s);
// Drops a replacement: the temporary file goes, the target was never touched.
void AbandonReplacement(CFileState& s);
void CommitReplacement(CFileState& s);
