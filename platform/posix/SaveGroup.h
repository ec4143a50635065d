// The save group's side that the file layer calls (SaveGroup.cpp; CSaveGroup is in File.h).
// Below the lock: it renames and syncs through FileRename.h and FileSupport.h only.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/posix/TargetLock.h"

// The open save group of this thread.
bool SaveGroupIsOpen();
// Takes a closed, durable-to-be replacement: the temporary file strTempName in the lock's folder,
// recorded for the signal handlers in nTempSlot, and fdTempLock, which holds its lock (closed
// once it is renamed or removed).
void DeferReplacement(const std::shared_ptr<CTargetLock>& pLock, const std::string& strTempName,
                      int nTempSlot, int fdTempLock);
// Commit the open group, if any, before a path or file is worked on again, so that the work sees
// the new text. Each returns TRUE when it committed.
//   ...IfPathPending: a pending replacement was made through strPath (as given);
//   ...Holding: one replaces st's file;
//   ...Creating: one creates strName in the folder stDir describes.
bool CommitGroupIfPathPending(const std::string& strPath);
bool CommitGroupHolding(const struct stat& st);
bool CommitGroupCreating(const struct stat& stDir, const std::string& strName);
