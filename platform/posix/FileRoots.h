// The roots of this thread's CFileRoots (FileRoots.cpp; the class is in File.h).
#pragma once

#include <string>

struct CRoot {
  std::string strRoot;  // as given, without a separator at its end
  int fdRoot = -1;      // the root folder (O_PATH), its own links followed
};

// The root of this thread's open CFileRoots that strPath lies under (the longest that fits),
// with strPath's part below it in strRelative; null when there is none.
const CRoot* RootOf(const std::string& strPath, std::string& strRelative);
// The exception for strPath, which a link or ".." leads out of its root.
[[noreturn]] void ThrowOutside(const std::string& strPath);
