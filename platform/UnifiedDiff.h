// Shows a change the way `diff -u` does. On POSIX the system's diff (found on PATH, no shell)
// runs on private temporary copies of the changed middles of the old and new texts (CDiffParts);
// Windows has no diff, and there the same output comes from a diff of our own (the shortest
// edit script between the lines, deletions before insertions in each change). The labels are
// a/PATH and b/PATH as git writes them (DiffLabel), so that `git apply` and `patch -p1` both
// take the output, with three lines of context; every byte is shown as it is, so the CR of a
// CR LF line stands before the line's end, and a last line without line end is marked
// "\ No newline at end of file". A new file is shown against an empty old text, labelled
// /dev/null.
#pragma once

#include <functional>
#include <memory>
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

// A middle of a CDiffParts kept in a private temporary file rather than in memory (POSIX).
class CDiffCopy;

// A middle of this many bytes or more is kept in a CDiffCopy where the system allows.
const unsigned long long kDiffCopyFrom = 8ull << 20;

// What the diff of a change needs of its two texts. The lines both texts begin with and the
// lines both end with never show in it beyond the few around a change, so only the middle of
// each text is kept, with enough of those shared lines around it that the diff of the two
// middles is the diff of the two whole texts: the lines diff shows as context and the lines
// its own setting-aside of shared ends keeps beyond them. qwHeadLines counts the shared lines
// left out in front, by which the line numbers of the hunks are moved.
// POSIX: a middle of kDiffCopyFrom bytes or more (the threshold TrimForDiff is given) is written,
// as it is made, to a private temporary file in $TMPDIR (or /tmp) that has no name, so that it
// goes with its last descriptor however the process ends: its copy (oldCopy, newCopy) holds
// it, and its string stays empty. Windows keeps every middle in memory.
struct CDiffParts {
  unsigned long long qwHeadLines = 0;
  std::string strOld;
  std::string strNew;
  std::shared_ptr<CDiffCopy> oldCopy, newCopy;
  // The old side is the file strPath as the disk holds it, strNew the whole new text.
  BOOL bOldOnDisk = FALSE;
  // Why a middle's copy could not be made: PrintUnifiedDiff fails with it.
  CString strError;
};

// Calls its argument on every piece of a text in order (the pieces' addresses hold only during
// each call); FALSE when a piece could not be reached or the argument returned false.
using CTextPieces = std::function<bool(const std::function<bool(const char*, DWORD)>&)>;

// Fills parts with the middles of the old text (qwOld bytes at lpOld) and of the new one
// (qwNew bytes, visited twice through visitNew). FALSE when a visit failed; parts is then
// incomplete. Raises std::bad_alloc when there is no memory for the middles. A middle of
// qwCopyFrom bytes or more goes to a temporary copy where the system allows; when the copy
// cannot be made, parts.strError says why. The old middle is copied a megabyte at a time,
// fnOldCopied (when given) called with the offset and length of each part once it is copied:
// the caller may give back the memory that held it.
BOOL TrimForDiff(const char* lpOld, unsigned long long qwOld, unsigned long long qwNew,
                 const CTextPieces& visitNew, CDiffParts& parts,
                 const std::function<void(unsigned long long, size_t)>& fnOldCopied = nullptr,
                 unsigned long long qwCopyFrom = kDiffCopyFrom);
void TrimForDiff(const std::string& strOld, const std::string& strNew, CDiffParts& parts,
                 unsigned long long qwCopyFrom = kDiffCopyFrom);

// The temporary copy of a middle, for TrimForDiff: qwHeadLines line ends, then the bytes
// appended. TRUE with copy null where middles are kept in memory (Windows); FALSE, with
// strError set, when the copy cannot be made or written.
BOOL MakeDiffCopy(unsigned long long qwHeadLines, std::shared_ptr<CDiffCopy>& copy,
                  CString& strError);
BOOL AppendToDiffCopy(CDiffCopy& copy, const char* lpBytes, size_t nCount, CString& strError);
// Writes out what the copy still stages; FALSE, with strError set, on failure.
BOOL FinishDiffCopy(CDiffCopy& copy, CString& strError);

// Prints on standard output the diff from the old text of parts (an empty text when bNewFile)
// to its new text, as the diff of the two whole texts is printed. POSIX: diff reads each middle
// after qwHeadLines empty lines, so that it numbers the lines as in the whole files, from a copy
// without a name (given to diff as /dev/fd/N): its own, or one made now in $TMPDIR (or /tmp) of
// a middle kept in memory. FALSE, with strError set, when parts.strError is set, when a copy
// cannot be made or diff cannot run or reports trouble (diff's own message is then on standard
// error); with bOldOnDisk, also when the old file cannot be read (Windows).
BOOL PrintUnifiedDiff(const CString& strPath, BOOL bNewFile, const CDiffParts& parts,
                      CString& strError);
