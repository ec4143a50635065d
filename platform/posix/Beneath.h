// Opening a path beneath a root folder without being led out of it (see platform/Folder.h).
#pragma once

#include <sys/stat.h>

#include <string>

enum class EResolve {
  kKernel,  // openat2 with RESOLVE_BENEATH where the kernel has it, else by hand
  kByHand,  // part by part, as where the kernel has no openat2
};

// Opens strRelative beneath the folder fdRoot with nFlags (O_CLOEXEC is added), following links
// as long as they stay beneath it. Returns the descriptor, or -1 with errno set: EXDEV when a
// link or ".." leads out of the root, ELOOP after too many links, and what opening gives else.
// With O_NOFOLLOW the last part is not followed when it is a link.
int OpenBeneath(int fdRoot, const std::string& strRelative, int nFlags,
                EResolve eResolve = EResolve::kKernel);
// Follows strRelative beneath fdRoot as OpenBeneath does, its last part too while it is a link,
// to the name it finally leads to: fdDir, the folder that holds that name (a new descriptor),
// strName, the name there (which need not exist), and strFolder, the folder's path below the
// root ("" for the root itself). Returns 0, or an errno: EXDEV when a link or ".." leads out of
// the root, EISDIR when the path names a folder. pName, when given, gets what strName was when
// it was looked at (fstatat without following it; st_mode 0 when it could not be looked at).
int ResolveBeneath(int fdRoot, const std::string& strRelative, int& fdDir, std::string& strName,
                   std::string& strFolder, struct stat* pName = nullptr);
