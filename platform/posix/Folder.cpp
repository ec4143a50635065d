// Folders and whole files on POSIX (platform/Folder.h).
#include "platform/Folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/System.h"
#include "platform/posix/Beneath.h"
#include "platform/posix/FileSupport.h"

namespace {

const int kMaxLinks = 40;

// The kernel's answer, or -1 with errno ENOSYS where it has no openat2 (older kernels, or a
// sandbox that refuses the call).
int OpenBeneathByKernel(int fdRoot, const std::string& strRelative, int nFlags) {
  static std::atomic<bool> s_bMissing{false};
  if (s_bMissing.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<unsigned long long>(nFlags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* lpszPath = strRelative.empty() ? "." : strRelative.c_str();
  int fd = RetryOnEintr(
      [&] { return static_cast<int>(::syscall(SYS_openat2, fdRoot, lpszPath, &how, sizeof how)); });
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    s_bMissing.store(true, std::memory_order_relaxed);
    errno = ENOSYS;
  }
  return fd;
}

std::vector<std::string> SplitParts(const std::string& strPath) {
  std::vector<std::string> vecParts;
  size_t nStart = 0;
  while (nStart <= strPath.size()) {
    size_t nEnd = strPath.find('/', nStart);
    if (nEnd == std::string::npos) nEnd = strPath.size();
    vecParts.push_back(strPath.substr(nStart, nEnd - nStart));
    nStart = nEnd + 1;
  }
  return vecParts;
}

// The folders walked so far, the root first, with their names; each is closed when it goes.
class CFolderChain {
 public:
  explicit CFolderChain(int fdRoot) : m_vecFd{fdRoot} {}
  ~CFolderChain() {
    for (size_t i = 1; i < m_vecFd.size(); ++i) ::close(m_vecFd[i]);
  }
  CFolderChain(const CFolderChain&) = delete;
  CFolderChain& operator=(const CFolderChain&) = delete;
  int Top() const { return m_vecFd.back(); }
  bool AtRoot() const { return m_vecFd.size() == 1; }
  void Push(int fd, const std::string& strName) {
    m_vecFd.push_back(fd);
    m_vecNames.push_back(strName);
  }
  void Pop() {
    ::close(m_vecFd.back());
    m_vecFd.pop_back();
    m_vecNames.pop_back();
  }
  // The top folder's descriptor, from now on the caller's: taken off the chain, or, for the
  // root (which the chain does not own), a new one.
  int TakeTop() {
    if (AtRoot()) return ::fcntl(m_vecFd[0], F_DUPFD_CLOEXEC, 0);
    int fd = m_vecFd.back();
    m_vecFd.pop_back();
    m_vecNames.pop_back();
    return fd;
  }
  // The top folder's path below the root ("" for the root).
  std::string Path() const {
    std::string strPath;
    for (const std::string& strName : m_vecNames) strPath += (strPath.empty() ? "" : "/") + strName;
    return strPath;
  }

 private:
  std::vector<int> m_vecFd;
  std::vector<std::string> m_vecNames;
};

// The rule one part at a time: every folder on the way is held open, so that nothing renamed
// meanwhile can lead the walk elsewhere; each link's text is put in its place. Walks strRelative
// to its last part, following that too when it is a link and bFollowLast: the chain then ends in
// the folder that holds strLast, the last part ("" when strRelative names a folder, the chain's
// last). 0, or -1 with errno set (EXDEV: led out of the root).
int WalkBeneath(const std::string& strRelative, bool bFollowLast, CFolderChain& chain,
                std::string& strLast, struct stat* pLast = nullptr) {
  std::vector<std::string> vecLeft = SplitParts(strRelative);
  std::reverse(vecLeft.begin(), vecLeft.end());  // the next part last
  int nLinks = 0;
  strLast.clear();
  while (!vecLeft.empty()) {
    const std::string strPart = vecLeft.back();
    vecLeft.pop_back();
    const bool bLast = vecLeft.empty();
    if (strPart.empty() || strPart == ".") continue;
    if (strPart == "..") {
      if (chain.AtRoot()) {
        errno = EXDEV;
        return -1;
      }
      chain.Pop();
      continue;
    }
    // A folder on the way is opened at once; only a part that is no folder is looked at, in
    // case it is a link to follow.
    if (!bLast) {
      int fd = RetryOnEintr([&] {
        return ::openat(chain.Top(), strPart.c_str(),
                        O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      });
      if (fd >= 0) {
        chain.Push(fd, strPart);
        continue;
      }
      if (errno != ENOTDIR && errno != ELOOP) return -1;
    }
    struct stat st = {};
    const bool bLooked = (!bLast || bFollowLast) &&
                         ::fstatat(chain.Top(), strPart.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (bLooked && S_ISLNK(st.st_mode)) {
      if (++nLinks > kMaxLinks) {
        errno = ELOOP;
        return -1;
      }
      std::vector<char> vecLink(static_cast<size_t>(st.st_size) + 2);
      ssize_t nLength = ::readlinkat(chain.Top(), strPart.c_str(), vecLink.data(), vecLink.size());
      if (nLength < 0) return -1;
      // A link that grew since it was examined is read again.
      if (static_cast<size_t>(nLength) == vecLink.size()) {
        vecLeft.push_back(strPart);
        --nLinks;
        continue;
      }
      const std::string strLink(vecLink.data(), static_cast<size_t>(nLength));
      if (strLink.empty() || strLink[0] == '/') {
        errno = EXDEV;
        return -1;
      }
      std::vector<std::string> vecLinkParts = SplitParts(strLink);
      for (auto it = vecLinkParts.rbegin(); it != vecLinkParts.rend(); ++it) vecLeft.push_back(*it);
      continue;
    }
    if (bLast) {
      strLast = strPart;
      // What the last part was when it was looked at (st_mode 0: not looked at, or missing).
      if (pLast != nullptr) {
        if (!bLooked) st.st_mode = 0;
        *pLast = st;
      }
      return 0;
    }
    // No link (any more): opened as a folder once more, which says why it is none.
    int fd = RetryOnEintr([&] {
      return ::openat(chain.Top(), strPart.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0) return -1;
    chain.Push(fd, strPart);
  }
  return 0;
}

int OpenBeneathByHand(int fdRoot, const std::string& strRelative, int nFlags) {
  CFolderChain chain(fdRoot);
  std::string strLast;
  if (WalkBeneath(strRelative, !(nFlags & O_NOFOLLOW), chain, strLast) != 0) return -1;
  // A link put in the last part's place since it was examined is not followed out.
  return RetryOnEintr([&] {
    return strLast.empty()
               ? ::openat(chain.Top(), ".", nFlags | O_CLOEXEC)
               : ::openat(chain.Top(), strLast.c_str(), nFlags | O_NOFOLLOW | O_CLOEXEC);
  });
}

EBeneath KindOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return EBeneath::kOther;
  if (S_ISREG(st.st_mode)) return EBeneath::kFile;
  if (S_ISDIR(st.st_mode)) return EBeneath::kFolder;
  return EBeneath::kOther;
}

EBeneath KindBeneath(int fdRoot, const std::string& strRelative) {
  int fd = OpenBeneath(fdRoot, strRelative, O_PATH);
  if (fd < 0) {
    switch (errno) {
      case EXDEV:
        return EBeneath::kOutside;
      case ENOENT:
      case ENOTDIR:
      case ELOOP:
        return EBeneath::kMissing;
      default:
        return EBeneath::kOther;
    }
  }
  EBeneath eKind = KindOf(fd);
  ::close(fd);
  return eKind;
}

int OpenRoot(const CString& strRoot) {
  return RetryOnEintr(
      [&] { return ::open(strRoot.IsEmpty() ? "." : strRoot.str().c_str(), O_PATH | O_CLOEXEC); });
}

struct CEntry {
  std::string strName;
  unsigned char chType;  // d_type
};

// The names in the folder fdFolder (a descriptor open for reading, which this takes), sorted.
bool ReadEntries(int fdFolder, std::vector<CEntry>& vecEntries) {
  DIR* pDir = ::fdopendir(fdFolder);
  if (pDir == nullptr) {
    ::close(fdFolder);
    return false;
  }
  errno = 0;
  while (dirent* pEntry = ::readdir(pDir)) {
    if (std::strcmp(pEntry->d_name, ".") == 0 || std::strcmp(pEntry->d_name, "..") == 0) continue;
    vecEntries.push_back({pEntry->d_name, pEntry->d_type});
  }
  const int nErrno = errno;
  ::closedir(pDir);
  if (nErrno != 0) {
    errno = nErrno;
    return false;
  }
  std::sort(vecEntries.begin(), vecEntries.end(),
            [](const CEntry& a, const CEntry& b) { return a.strName < b.strName; });
  return true;
}

bool Walk(int fdRoot, const std::string& strFolder,
          const std::function<BOOL(const CString&, EBeneath)>& fnEntry, CString& strReason) {
  int fdFolder = OpenBeneath(fdRoot, strFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  std::vector<CEntry> vecEntries;
  if (fdFolder < 0 || !ReadEntries(fdFolder, vecEntries)) {
    strReason = AfxGetSystemErrorText(errno);
    return false;
  }
  for (const CEntry& entry : vecEntries) {
    const std::string strRelative =
        strFolder.empty() ? entry.strName : strFolder + "/" + entry.strName;
    EBeneath eKind;
    bool bLink = entry.chType == DT_LNK;
    if (entry.chType == DT_REG) {
      eKind = EBeneath::kFile;
    } else if (entry.chType == DT_DIR) {
      eKind = EBeneath::kFolder;
    } else {
      struct stat st;
      int fdEntry = OpenBeneath(fdRoot, strRelative, O_PATH | O_NOFOLLOW);
      bLink = fdEntry >= 0 && ::fstat(fdEntry, &st) == 0 && S_ISLNK(st.st_mode);
      if (fdEntry >= 0) ::close(fdEntry);
      eKind = KindBeneath(fdRoot, strRelative);
    }
    if (bLink) eKind = KindBeneath(fdRoot, strRelative);
    if (fnEntry(CString(strRelative.c_str()), eKind) && eKind == EBeneath::kFolder && !bLink &&
        !Walk(fdRoot, strRelative, fnEntry, strReason)) {
      return false;
    }
  }
  return true;
}

bool ReadAll(int fd, std::string& strText) {
  char achBuffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, achBuffer, sizeof achBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    strText.append(achBuffer, static_cast<size_t>(n));
  }
}

}  // namespace

int OpenBeneath(int fdRoot, const std::string& strRelative, int nFlags, EResolve eResolve) {
  if (eResolve == EResolve::kKernel) {
    int fd = OpenBeneathByKernel(fdRoot, strRelative, nFlags);
    if (fd >= 0 || errno != ENOSYS) return fd;
  }
  return OpenBeneathByHand(fdRoot, strRelative, nFlags);
}

int ResolveBeneath(int fdRoot, const std::string& strRelative, int& fdDir, std::string& strName,
                   std::string& strFolder, struct stat* pName) {
  CFolderChain chain(fdRoot);
  if (WalkBeneath(strRelative, true, chain, strName, pName) != 0) return errno;
  if (strName.empty()) return EISDIR;
  strFolder = chain.Path();
  fdDir = chain.TakeTop();
  return fdDir < 0 ? errno : 0;
}

EBeneath ExamineBeneath(const CString& strRoot, const CString& strRelative) {
  int fdRoot = OpenRoot(strRoot);
  if (fdRoot < 0)
    return errno == ENOENT || errno == ENOTDIR ? EBeneath::kMissing : EBeneath::kOther;
  EBeneath eKind = KindBeneath(fdRoot, strRelative.str());
  ::close(fdRoot);
  return eKind;
}

struct CRootExaminer::CState {
  int fdRoot;
  int nErrno;  // why there is no fdRoot
};

CRootExaminer::CRootExaminer(const CString& strRoot) : m_pState(new CState{OpenRoot(strRoot), 0}) {
  m_pState->nErrno = m_pState->fdRoot < 0 ? errno : 0;
}

CRootExaminer::~CRootExaminer() {
  if (m_pState->fdRoot >= 0) ::close(m_pState->fdRoot);
  delete m_pState;
}

EBeneath CRootExaminer::Examine(const CString& strRelative) const {
  if (m_pState->fdRoot < 0)
    return m_pState->nErrno == ENOENT || m_pState->nErrno == ENOTDIR ? EBeneath::kMissing
                                                                     : EBeneath::kOther;
  return KindBeneath(m_pState->fdRoot, strRelative.str());
}

BOOL WalkFolder(const CString& strRoot,
                const std::function<BOOL(const CString& strRelative, EBeneath eKind)>& fnEntry,
                CString& strReason) {
  int fdRoot = OpenRoot(strRoot);
  if (fdRoot < 0) {
    strReason = AfxGetSystemErrorText(errno);
    return FALSE;
  }
  bool bWalked = Walk(fdRoot, std::string(), fnEntry, strReason);
  ::close(fdRoot);
  return bWalked ? TRUE : FALSE;
}

BOOL ReadWholeFile(const CString& strPath, std::string& strText, CString& strReason) {
  strText.clear();
  int fd = RetryOnEintr([&] { return ::open(strPath.str().c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    strReason = AfxGetSystemErrorText(errno);
    return FALSE;
  }
  bool bRead = ReadAll(fd, strText);
  const int nErrno = errno;
  ::close(fd);
  if (!bRead) {
    strText.clear();
    strReason = AfxGetSystemErrorText(nErrno);
    return FALSE;
  }
  return TRUE;
}

BOOL ReadStandardInput(std::string& strText, CString& strReason) {
  strText.clear();
  if (!ReadAll(STDIN_FILENO, strText)) {
    strText.clear();
    strReason = AfxGetSystemErrorText(errno);
    return FALSE;
  }
  return TRUE;
}
