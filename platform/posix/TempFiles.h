// Temporary files (TempFiles.cpp). A writer holds an exclusive flock on its temporary file
// for as long as the file has its name, so that a file nobody holds is known to be stale.
#pragma once

#include <string>

const char kTempInfix[] = ".pelmoric-";
const char kLockSuffix[] = "lock";

// The prefix of the temporary files of the target strName: ".Foo.h.pelmoric-", then six letters
// or digits make a name. A name too long for that is cut, and the hash of the whole name
// follows it, so that two names that begin alike never share a prefix.
std::string TempPrefixFor(const std::string& strName);
// The name lock of a target that does not exist yet: ".Foo.h.pelmoric-lock" (cut the same way).
std::string NameLockFor(const std::string& strName);

// Locks the new temporary file fd; false when another run (a sweep) holds it already, and
// the caller makes another.
bool LockTempFile(int fd);
// Removes the stale temporary files in the folder fdDir whose names are strPrefix
// (".NAME.pelmoric-") and six letters or digits, or the name lock (strPrefix and "lock"): the
// regular files that no writer holds. A folder is read once a process: from fdDir itself when
// bReadable (open for reading, not read from before), else from a descriptor opened on it.
void SweepStaleTempFiles(int fdDir, const std::string& strPrefix, bool bReadable);
