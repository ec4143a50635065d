// The safe replacement: a private temporary file beside the target takes its metadata, is
// made durable and is renamed over it.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/FileInternal.h"

namespace {

const int kMaxLinks = 40;

// Follows symbolic links from strPath to the name they finally lead to. bExists tells whether
// that name exists (st then holds its lstat); a missing name in an existing folder is a new file.
std::string ResolveLinks(const std::string& strPath, struct stat& st, bool& bExists) {
  std::string strCurrent = strPath;
  for (int nLinks = 0;; ++nLinks) {
    if (::lstat(strCurrent.c_str(), &st) != 0) {
      int nErrno = errno;
      if (nErrno == ENOENT && IsDirectory(DirectoryOf(strCurrent))) {
        bExists = false;
        return strCurrent;
      }
      Throw(nErrno, strCurrent, strPath);
    }
    if (!S_ISLNK(st.st_mode)) {
      bExists = true;
      return strCurrent;
    }
    if (nLinks == kMaxLinks) Throw(ELOOP, strCurrent, strPath);
    std::vector<char> vecLink(PATH_MAX);
    ssize_t nLength;
    while ((nLength = ::readlink(strCurrent.c_str(), vecLink.data(), vecLink.size())) >= 0 &&
           static_cast<size_t>(nLength) == vecLink.size()) {
      vecLink.resize(vecLink.size() * 2);
    }
    if (nLength < 0) Throw(errno, strCurrent, strPath);
    std::string strLink(vecLink.data(), static_cast<size_t>(nLength));
    strCurrent = strLink[0] == '/' ? strLink : DirectoryOf(strCurrent) + "/" + strLink;
  }
}

mode_t CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// ".Foo.h.pelmoric-XXXXXX" beside the target: a dot file that no source pattern matches. A
// long name is shortened so that the temporary name still fits in a directory entry.
std::string TempTemplateFor(const std::string& strTarget) {
  std::string strName = NameOf(strTarget);
  const size_t nExtra = 1 + (sizeof kTempInfix - 1) + 6;
  if (strName.size() + nExtra > NAME_MAX) strName.resize(NAME_MAX - nExtra);
  return DirectoryOf(strTarget) + "/." + strName + kTempInfix + "XXXXXX";
}

// --- Keeping the old file's metadata ---------------------------------------------------------

// Gives fdNew the owner and group of st where this process may; TRUE when both were kept.
bool CopyOwner(int fdNew, const struct stat& st) {
  if (::fchown(fdNew, st.st_uid, st.st_gid) == 0) return true;
  if (::fchown(fdNew, static_cast<uid_t>(-1), st.st_gid) == 0) return st.st_uid == ::geteuid();
  return false;
}

// Copies every extended attribute (ACLs and security labels among them) from fdOld to fdNew.
// A filesystem without them, or an attribute this process may not set, is passed over.
// Returns false with errno set on any other failure.
bool CopyExtendedAttributes(int fdOld, int fdNew) {
  std::vector<char> vecNames;
  for (;;) {
    ssize_t nSize = ::flistxattr(fdOld, nullptr, 0);
    if (nSize < 0) return errno == ENOTSUP || errno == EOPNOTSUPP;
    if (nSize == 0) return true;
    vecNames.resize(static_cast<size_t>(nSize));
    nSize = ::flistxattr(fdOld, vecNames.data(), vecNames.size());
    if (nSize >= 0) {
      vecNames.resize(static_cast<size_t>(nSize));
      break;
    }
    if (errno != ERANGE) return false;
  }
  std::vector<char> vecValue;
  for (size_t nName = 0; nName < vecNames.size(); nName += std::strlen(&vecNames[nName]) + 1) {
    const char* lpszName = &vecNames[nName];
    ssize_t nSize;
    for (;;) {
      nSize = ::fgetxattr(fdOld, lpszName, nullptr, 0);
      if (nSize < 0) break;
      vecValue.resize(static_cast<size_t>(nSize));
      nSize = ::fgetxattr(fdOld, lpszName, vecValue.data(), vecValue.size());
      if (nSize >= 0 || errno != ERANGE) break;
    }
    if (nSize < 0) {
      if (errno == ENODATA) continue;  // removed since it was listed
      return false;
    }
    if (::fsetxattr(fdNew, lpszName, vecValue.data(), static_cast<size_t>(nSize), 0) != 0 &&
        errno != ENOTSUP && errno != EOPNOTSUPP && errno != EPERM) {
      return false;
    }
  }
  return true;
}

// Opens the existing target for the check that it may be written, for its metadata and for a
// rewrite in place. Readable too when allowed, so that the old bytes can be kept.
int OpenTarget(CFileState& s, bool& bReadable) {
  int fd;
  int nFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bReadable = true;
  do {
    fd = ::open(s.strTarget.c_str(), O_RDWR | nFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EACCES) {
    bReadable = false;
    do {
      fd = ::open(s.strTarget.c_str(), O_WRONLY | nFlags);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) Throw(errno, s.strTarget, s.strPath);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    ThrowNotRegular(st.st_mode, s.strPath);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  s.stTarget = st;
  return fd;
}

}  // namespace

void OpenForReplacing(CFileState& s) {
  struct stat st;
  bool bExists;
  s.strTarget = ResolveLinks(s.strPath, st, bExists);
  if (bExists && !S_ISREG(st.st_mode)) ThrowNotRegular(st.st_mode, s.strPath);

  int fdTarget = -1;
  bool bReadable = false;
  if (bExists) {
    fdTarget = OpenTarget(s, bReadable);
    // Other names of the file must see the new content: only a rewrite in place keeps them.
    if (s.stTarget.st_nlink > 1) {
      StartInPlace(s, fdTarget, bReadable);
      return;
    }
  }

  std::string strTemplate = TempTemplateFor(s.strTarget);
  int fdTemp;
  int nErrno = 0;
  {
    CSignalBlock block;
    do {
      fdTemp = ::mkostemp(&strTemplate[0], O_CLOEXEC);
    } while (fdTemp < 0 && errno == EINTR);
    if (fdTemp < 0)
      nErrno = errno;
    else
      s.nTempSlot = RegisterTempFile(strTemplate);
  }
  if (fdTemp < 0) {
    // The folder takes no new file, but the target itself may be written.
    if (bExists && (nErrno == EACCES || nErrno == EPERM || nErrno == EROFS)) {
      StartInPlace(s, fdTarget, bReadable);
      return;
    }
    if (fdTarget >= 0) ::close(fdTarget);
    Throw(nErrno, s.strTarget, s.strPath);
  }
  s.mode = EMode::replace;
  s.fd = fdTemp;
  s.fdTarget = fdTarget;
  s.bNewFile = !bExists;
  s.strTemp = strTemplate;
}

void AbandonReplacement(CFileState& s) {
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  if (s.fdTarget >= 0) ::close(s.fdTarget);
  s.fdTarget = -1;
  if (!s.strTemp.empty()) {
    CSignalBlock block;
    ::unlink(s.strTemp.c_str());
    UnregisterTempFile(s.nTempSlot);
    s.nTempSlot = -1;
    s.strTemp.clear();
  }
  s.bFailed = true;
}

void CommitReplacement(CFileState& s) {
  auto fail = [&s](int nErrno) {
    AbandonReplacement(s);
    Throw(nErrno, s.strTarget, s.strPath);
  };
  mode_t mode;
  if (s.bNewFile) {
    mode = 0666 & ~CurrentUmask();
  } else {
    mode = s.stTarget.st_mode & 07777;
    // As cp -p does: set-id bits are not given to a file of another owner.
    if (!CopyOwner(s.fd, s.stTarget)) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  if (::fchmod(s.fd, mode) != 0) fail(errno);
  if (!s.bNewFile && !CopyExtendedAttributes(s.fdTarget, s.fd)) fail(errno);
  if (::fsync(s.fd) != 0) fail(errno);
  int fd = s.fd;
  s.fd = -1;
  if (!CloseChecked(fd)) fail(errno);
  {
    CSignalBlock block;
    if (::rename(s.strTemp.c_str(), s.strTarget.c_str()) != 0) fail(errno);
    UnregisterTempFile(s.nTempSlot);
    s.nTempSlot = -1;
    s.strTemp.clear();
  }
  if (s.fdTarget >= 0) ::close(s.fdTarget);
  s.fdTarget = -1;
  // The rename is durable only once the folder is. A folder that cannot be opened or synced
  // on this filesystem (EINVAL) is passed over; the new content is in place in any case.
  int fdDir = ::open(DirectoryOf(s.strTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdDir >= 0) {
    int nErrno = ::fsync(fdDir) == 0 ? 0 : errno;
    ::close(fdDir);
    if (nErrno != 0 && nErrno != EINVAL) Throw(nErrno, s.strTarget, s.strPath);
  }
}
