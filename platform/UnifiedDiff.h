// Shows a change the way `diff -u` does. On POSIX the system's diff (found on PATH, no shell)
// runs on the old file and a private temporary copy of the new text; Windows has no diff, and
// there the same output comes from a diff of our own (the shortest edit script between the
// lines, deletions before insertions in each change). The labels are a/PATH and b/PATH as git
// writes them (DiffLabel), so that `git apply` and `patch -p1` both take the output, with three
// lines of context; every byte is shown as it is, so the CR of a CR LF line stands before the
// line's end, and a last line without line end is marked "\ No newline at end of file". A new
// file is shown against an empty old text, labelled /dev/null.
#pragma once

#include <string>

#include "platform/CString.h"
#include "platform/Types.h"

// The label of one side of a diff of strPath, as git writes it: strPrefix ("a/" or "b/"), then
// the path without "." components and doubled separators, relative to strCurrentDir when it is
// an absolute path under it, else without its root; with bBackslashSeparates (Windows) '\' is a
// separator too, written '/', and a drive ("C:") is a root. A label that holds '"', '\' or a
// control character is quoted in C style; one that holds a blank is followed by a tab, where
// patch ends the name.
//   ./src/Foo.h           a/src/Foo.h
//   /home/me/w/Foo.h      a/w/Foo.h (from /home/me), a/home/me/w/Foo.h (from /tmp)
//   my dir/Foo.h          a/my dir/Foo.h<TAB>
//   x"y.h                 "a/x\"y.h"
std::string DiffLabel(const std::string& strPrefix, const std::string& strPath,
                      const std::string& strCurrentDir, BOOL bBackslashSeparates);

// The two labels of the diff of strPath from the current folder: "/dev/null" for the old side of
// a new file.
void GetDiffLabels(const CString& strPath, BOOL bNewFile, std::string& strOldLabel,
                   std::string& strNewLabel);

// Prints on standard output the diff from the file strPath (an empty text when bNewFile; the
// bytes *pOldText instead of the file when given) to strNewText. POSIX: the temporary copies
// lie in $TMPDIR (or /tmp) and are removed before the return. FALSE, with strError set, when a
// copy cannot be made or diff cannot run or reports trouble (diff's own message is then on
// standard error); on Windows, when the old file cannot be read.
BOOL PrintUnifiedDiff(const CString& strPath, BOOL bNewFile, const std::string& strNewText,
                      CString& strError, const std::string* pOldText = nullptr);
