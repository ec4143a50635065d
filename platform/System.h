// What the tool asks of the operating system outside files: whether standard error is a
// terminal, how many processors the process may use, and which file a path names. Each system
// has its own source (platform/posix/System.cpp); GetFileKey is shared (platform/System.cpp).
#pragma once

#include "platform/CString.h"
#include "platform/Types.h"

// TRUE when standard error is a terminal (a progress line may be drawn there).
BOOL IsErrorTerminal();

// The processors this process may run on (its affinity mask where the system has one); at
// least 1.
int CountProcessors();

// Sets strIdentity to a text that is the same for two paths exactly when they name the same
// existing file (links followed): "device:inode" here. FALSE, leaving it unchanged, when the
// path names nothing that can be examined.
BOOL GetFileIdentity(const CString& strPath, CString& strIdentity);

// A text that is the same for two paths that name the same file, also one still to be made:
// the file's identity when it exists, else its folder's identity and its name, else the path
// made absolute. Two names of one file thus get one key, whatever links or "." and ".." they
// take, as long as the file or its folder exists.
CString GetFileKey(const CString& strPath);
