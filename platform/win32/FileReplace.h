// The safe replacement (FileReplace.cpp): the top of the write path, above the lock and the
// rename.
#pragma once

#include <string>

#include "platform/win32/FileState.h"

void OpenForReplacing(CFileState& s);
// Raises what OpenForReplacing or putting the file in place would raise, making nothing.
void CheckReplacing(const std::string& strPath);
void CommitReplacement(CFileState& s);
