// Temporary files (TempFiles.cpp). A writer holds an exclusive flock on its temporary file
// for as long as the file has its name, so that a file nobody holds is known to be stale.
#pragma once

#include <string>

const char kTempInfix[] = ".pelmoric-";

// Locks the new temporary file fd; false when another run (a sweep) holds it already, and
// the caller makes another.
bool LockTempFile(int fd);
// Removes the stale temporary files in the folder fdDir whose names are strPrefix
// (".NAME.pelmoric-") and six letters or digits: the regular files that no writer holds.
void SweepStaleTempFiles(int fdDir, const std::string& strPrefix);
