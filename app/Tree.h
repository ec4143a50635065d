// The requests of a whole tree (--tree LETTER FILE_ROOT OTHER_ROOT [CLASS]): one for every file
// under FILE_ROOT whose name matches the run's globs and whose counterpart under OTHER_ROOT
// exists, each the request one would type, "L work/a/x.h master work CFoo". Folders are walked
// depth first, each folder's entries in byte order of their names (so "a/x.h" before "a.h");
// entries whose name starts with "." are skipped and links to folders are not followed (links
// to files are taken). Nothing leads the run out of its roots: a file reached through a link
// that leaves FILE_ROOT, or whose counterpart is reached through one that leaves OTHER_ROOT
// (platform/Folder.h), gives no request and is counted as outside the roots; and the run reads
// and writes its files beneath the roots only (CFileRoots), so that a link put in a file's
// place after the walk fails its request ("outside the roots").
//   F, G   one request per file;
//   L, U   one request per class that has a section in the request's source file (L: the file,
//          U: its counterpart), each name once (A-Z compared without case), in file order;
//          with CLASS only that class, for files whose source has a section of it. The classes
//          are listed where the requests run, from the text the run reads from the source (so
//          the source is read once): the tree gives one request per file pair that stands for
//          them (CRunRequest::eClasses); ExpandSourceClasses lists them beforehand.
// The pieces are set directly, so names with blanks work.
#pragma once

#include <functional>
#include <vector>

#include "app/Batch.h"
#include "platform/CString.h"
#include "platform/File.h"

struct CTreeRun {
  char chLetter = 'F';  // F, G, L or U
  CString strFileRoot;
  CString strOtherRoot;
  BOOL bClass = FALSE;
  CString strClassName;
  std::vector<CString> vecIncludes;  // empty: the C and C++ sources (kDefaultIncludes)
  BOOL bProjectRoots = FALSE;  // no roots given: each pair of the project file (ProjectFile.h)
};

// "*.h *.hpp *.hxx *.hh *.inl *.c *.cc *.cpp *.cxx"
extern const char* const kDefaultIncludes[];

// Runs nCount calls of fnWork(i), on up to nJobs threads, each index once.
using ParallelForFn = std::function<void(int nCount, const std::function<void(int)>& fnWork)>;

// Appends the tree's requests to vecRequests in order, counts the matching files without a
// counterpart in nWithoutCounterpart and those outside the roots in nOutsideRoots; for L and U
// each stands for the classes of its source (ESourceClasses). fnParallel runs the looks at the
// counterparts. FALSE, with strError set and nothing appended, when FILE_ROOT cannot be walked.
BOOL CollectTreeRequests(const CTreeRun& tree, const ParallelForFn& fnParallel,
                         std::vector<CRunRequest>& vecRequests, int& nWithoutCounterpart,
                         int& nOutsideRoots, CString& strError);

// The classes that r (a request for the classes of its source, ESourceClasses) runs on, given
// its source's text: each class with a section there, in file order, or r's own class when
// the source has a section of it (kIfInSource).
std::vector<CString> ClassesOfSource(const CRunRequest& r, LPCSTR lpText, size_t nSize);

// The problem of a request for the classes of a source that cannot be read: "cannot read
// PATH: reason" (pError: the load's exception), or "cannot read PATH whole" (null: the load
// could not hold it).
CString SourceClassesProblem(const CString& strSource, const CFileException* pError);

// Replaces each request for the classes of its source by the requests it stands for, reading
// each source (on fnParallel): one per class, in order, or one with the problem when the source
// cannot be read. For --list, which prints the requests a run would make.
void ExpandSourceClasses(std::vector<CRunRequest>& vecRequests, const ParallelForFn& fnParallel);

// Whether lpszName matches lpszGlob: "*" any run of characters, "?" one character, "[...]" one
// of a set ("[!...]" none of it, "a-z" a range); every other character stands for itself.
// A glob with a "/" is matched against the path below FILE_ROOT, else against the file name;
// "*" and "?" never match a "/".
BOOL MatchGlob(LPCSTR lpszGlob, LPCSTR lpszName);

// The names of lpszText's sections in file order, each once (A-Z compared without case): the
// text between the begin prefix (first byte exact, the rest without case) and the next "%%"
// on the same line.
std::vector<CString> ListSectionNames(LPCSTR lpText, size_t nSize);
