// Folders and whole files for the runs of many requests: walking a folder, asking what a path
// beneath a root names without being led out of that root, and reading a whole file. Names are
// UTF-8 on every system (Windows converts them to and from UTF-16); relative paths use "/"
// between their parts on every system.
//
// Beneath a root: a path relative to a root is followed part by part from the root, and so are
// the links it meets, as long as they stay beneath the root. A link to an absolute path, or a
// ".." that climbs above the root, leads out of it: such a path is kOutside, whatever it would
// name. The root itself is taken as given, links and all: it is the caller's.
//   root "work", "a/x.h" with work/a -> ../out     kOutside
//   root "work", "a/x.h" with work/a -> b          what work/b/x.h names
// On Linux the kernel does the following where it can (openat2 with RESOLVE_BENEATH); the same
// rule is applied part by part where it cannot. On Windows a path is opened with its links
// followed and is beneath the root when the final path the system gives for it is.
#pragma once

#include <functional>
#include <string>

#include "platform/CString.h"
#include "platform/Types.h"

enum class EBeneath {
  kMissing,  // nothing there (a link to nothing included), or a chain of links too long
  kFile,     // a regular file
  kFolder,
  kOther,    // a device, FIFO, socket, or a name that cannot be examined
  kOutside,  // a link or ".." leads out of the root
};

// What strRelative names beneath the folder strRoot; strRelative "" is the root itself.
EBeneath ExamineBeneath(const CString& strRoot, const CString& strRelative);

// ExamineBeneath of many paths beneath one root, the root taken once, when this is made (a
// root that cannot be had gives each path what ExamineBeneath would give). Examine may run on
// several threads at once.
class CRootExaminer {
 public:
  explicit CRootExaminer(const CString& strRoot);
  ~CRootExaminer();
  CRootExaminer(const CRootExaminer&) = delete;
  CRootExaminer& operator=(const CRootExaminer&) = delete;
  EBeneath Examine(const CString& strRelative) const;

  struct CState;  // each system's own

 private:
  CState* m_pState;
};

// Walks the folder strRoot depth first: each folder's entries in byte order of their names, so
// that "a/x.h" comes before "a.h" (the folder "a" sorts before the name "a.h"). fnEntry gets each
// entry's path relative to strRoot and what it names beneath strRoot (a link: what it leads to);
// for a folder that is no link, fnEntry returns TRUE to walk into it. A link to a folder is
// never walked into. Opening or reading a folder retries when a signal interrupts it. FALSE,
// with strReason set to the system's text, when strRoot or a folder beneath it cannot be read;
// fnEntry may have been called for the entries before it.
BOOL WalkFolder(const CString& strRoot,
                const std::function<BOOL(const CString& strRelative, EBeneath eKind)>& fnEntry,
                CString& strReason);

// Reads the whole file strPath (links followed) into strText. FALSE, with strReason set to the
// system's text ("No such file or directory"), when it cannot be opened or read; strText is
// then empty. An open or read that a signal interrupts is retried.
BOOL ReadWholeFile(const CString& strPath, std::string& strText, CString& strReason);
// The same for standard input, read to its end.
BOOL ReadStandardInput(std::string& strText, CString& strReason);
