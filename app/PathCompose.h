// Counterpart paths: a file's place under the root of a second directory tree. Pure string
// work; nothing looks at the file system. The separator is the system's (AfxGetPathSeparator):
// '/' on POSIX, where the backslash is ordinary, and '\' on Windows, where the slash is; every
// other character is ordinary too, and characters are compared by code. The examples below are
// POSIX's; on Windows, RebasePath("C:\SRC", "D:\NEW", "C:\SRC\SUB\A.CPP") == "D:\NEW\SUB\A.CPP".
#pragma once

#include "platform/CString.h"

// strPath moved from under strFromRoot to under strToRoot. The first n characters of strPath
// are dropped when strFromRoot (n long) ends in the separator, else n + 1, whatever those
// characters are: nothing compares strPath with strFromRoot. An empty strFromRoot drops nothing.
//   RebasePath("/src", "/new", "/src/sub/a.cpp")  == "/new/sub/a.cpp"
//   RebasePath("/src", "/new", "/source/a.cpp")   == "/new/ce/a.cpp"
CString RebasePath(const CString& strFromRoot, const CString& strToRoot, const CString& strPath);

// strName under strDirectory with one separator between them: strName alone when the directory
// is empty, none added when it ends in one. The name is never examined.
CString JoinPath(const CString& strDirectory, CString strName);
