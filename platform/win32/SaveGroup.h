// The save group's side that the file layer calls (SaveGroup.cpp; CSaveGroup is in File.h).
// Below the lock: it puts replacements in place through FileRename.h only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/win32/FileState.h"
#include "platform/win32/TargetLock.h"

// The open save group of this thread.
bool SaveGroupIsOpen();
// Takes a written replacement over from s, whose Close it stands for: its temporary file, still
// open and not yet flushed, and pLock, the target's lock (null: none), which stays held until
// the group commits. The target's handle is closed.
// REQUIRES: SaveGroupIsOpen().
void DeferReplacement(CFileState& s, std::shared_ptr<CTargetLock> pLock);
// Commit the open group, if any, before a file is worked on again, so that the work sees the
// new text. Each returns TRUE when it committed.
//   ...Holding: a pending replacement replaces the file info describes;
//   ...Creating: one creates the file whose lock key (FileLock.h) is wstrKey.
//   ...IfPathPending: one replaces or creates the file wstrPath (in the long form) names.
bool CommitGroupHolding(const BY_HANDLE_FILE_INFORMATION& info);
bool CommitGroupCreating(const std::wstring& wstrKey);
bool CommitGroupIfPathPending(const std::wstring& wstrPath);
