// Counterpart paths: a file's place under the root of a second directory tree. Pure string
// work; nothing looks at the file system. The separator is '/'; every other character,
// backslash included, is ordinary, and characters are compared by code.
#pragma once

#include "platform/CString.h"

// strPath moved from under strFromRoot to under strToRoot. The first n characters of strPath
// are dropped when strFromRoot (n long) ends in '/', else n + 1, whatever those characters
// are: nothing compares strPath with strFromRoot. An empty strFromRoot drops nothing.
//   RebasePath("/src", "/new", "/src/sub/a.cpp")  == "/new/sub/a.cpp"
//   RebasePath("/src", "/new", "/source/a.cpp")   == "/new/ce/a.cpp"
CString RebasePath(const CString& strFromRoot, const CString& strToRoot, const CString& strPath);

// strName under strDirectory with one '/' between them: strName alone when the directory is
// empty, no '/' added when it ends in one. The name is never examined.
CString JoinPath(const CString& strDirectory, CString strName);
