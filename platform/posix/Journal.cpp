// The journal of a rewrite in place with POSIX calls: where it goes, who may read it, and how
// a run that finds one applies what platform/Journal.h decides. Before the first byte of the
// target is overwritten, the journal holds the old text and the new text's length and hash,
// durably; once the new text is durable it is marked complete and goes.
#include "platform/posix/Journal.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/FileState.h"
#include "platform/posix/FileSupport.h"
#include "platform/posix/Signals.h"

namespace {

const char kJournalSuffix[] = ".pelmoric-journal";
const char kAsideSuffix[] = ".aside";
const size_t kChunk = 1 << 20;

std::atomic<bool> g_bChangeNothing{false};

// The birth time in nanoseconds, which tells a file from a later one given the same inode
// number; where the filesystem keeps none, its generation, which does the same.
CJournalIdentity IdentityOf(int fd, const struct stat& st) {
  CJournalIdentity id;
  id.qwDevice = static_cast<unsigned long long>(st.st_dev);
  id.qwInode = static_cast<unsigned long long>(st.st_ino);
  struct statx stx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME)) {
    id.qwBirth = static_cast<unsigned long long>(stx.stx_btime.tv_sec) * 1000000000ull +
                 stx.stx_btime.tv_nsec;
  }
  unsigned int uGeneration = 0;
  if (id.qwBirth == 0 && ::ioctl(fd, FS_IOC_GETVERSION, &uGeneration) == 0)
    id.qwBirth = kJournalGeneration | uGeneration;
  return id;
}

bool ReadAllAt(int fd, char* lpData, size_t nCount, off_t nOffset) {
  while (nCount > 0) {
    ssize_t n = ::pread(fd, lpData, nCount, nOffset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // shorter than it said
      return false;
    }
    lpData += n;
    nCount -= static_cast<size_t>(n);
    nOffset += n;
  }
  return true;
}

// Copies qwCount bytes from fdFrom at nFrom to fdTo at nTo, a piece at a time, adding them to
// pHash when given. False with errno set on failure.
bool CopyRange(int fdFrom, off_t nFrom, int fdTo, off_t nTo, unsigned long long qwCount,
               CTextHash* pHash) {
  std::vector<char> vecChunk(qwCount < kChunk ? static_cast<size_t>(qwCount) : kChunk);
  while (qwCount > 0) {
    size_t nPiece = qwCount < vecChunk.size() ? static_cast<size_t>(qwCount) : vecChunk.size();
    if (!ReadAllAt(fdFrom, vecChunk.data(), nPiece, nFrom)) return false;
    if (pHash != nullptr) pHash->Add(vecChunk.data(), nPiece);
    if (!WriteAllAt(fdTo, vecChunk.data(), nPiece, nTo)) return false;
    nFrom += static_cast<off_t>(nPiece);
    nTo += static_cast<off_t>(nPiece);
    qwCount -= nPiece;
  }
  return true;
}

// $XDG_STATE_HOME/pelmoric, else ~/.local/state/pelmoric; empty when there is no home.
std::string StateFolder() {
  const char* lpszState = std::getenv("XDG_STATE_HOME");
  if (lpszState != nullptr && lpszState[0] == '/') return std::string(lpszState) + "/pelmoric";
  const char* lpszHome = std::getenv("HOME");
  if (lpszHome == nullptr || lpszHome[0] != '/') {
    struct passwd* pPasswd = ::getpwuid(::geteuid());
    lpszHome = pPasswd != nullptr ? pPasswd->pw_dir : nullptr;
  }
  if (lpszHome == nullptr || lpszHome[0] != '/') return std::string();
  return std::string(lpszHome) + "/.local/state/pelmoric";
}

// Makes the state folder and the folders above it that are missing, private to the user.
bool MakeStateFolder(const std::string& strFolder) {
  for (size_t nSlash = strFolder.find('/', 1);; nSlash = strFolder.find('/', nSlash + 1)) {
    std::string strPart = strFolder.substr(0, nSlash);
    if (::mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (nSlash == std::string::npos) return IsDirectory(strFolder);
  }
}

// Where a journal is: strName in the folder fdDir (AT_FDCWD with strName the whole path, for
// the state folder), and its path for messages and the signal handlers. Empty when none fits.
struct CJournalPlace {
  int fdDir = AT_FDCWD;
  std::string strName;
  std::string strPath;
  bool bAway = false;  // in the state folder: the journal names its target's path
  bool IsEmpty() const { return strName.empty(); }
};

// Beside the target, as ".NAME.pelmoric-journal", when that name is not too long.
CJournalPlace BesidePlace(int fdDir, const std::string& strFolder, const std::string& strName) {
  CJournalPlace place;
  if (1 + strName.size() + sizeof kJournalSuffix - 1 > NAME_MAX) return place;
  place.fdDir = fdDir;
  place.strName = "." + strName + kJournalSuffix;
  place.strPath = strFolder + "/" + place.strName;
  return place;
}

// In the state folder, named by the target's device and inode.
CJournalPlace StatePlace(const std::string& strFolder, const struct stat& st) {
  CJournalPlace place;
  if (strFolder.empty()) return place;
  char achName[64];
  std::snprintf(achName, sizeof achName, "/journal-%llx-%llx",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  place.strName = place.strPath = strFolder + achName;
  place.bAway = true;
  return place;
}

std::string ReasonOf(int nErrno) { return std::strerror(nErrno); }

// Makes the journal's name durable: the folder that holds it is synced.
bool SyncFolderOf(const CJournalPlace& place) {
  int fdDir = RetryOnEintr([&] {
    return place.fdDir == AT_FDCWD
               ? ::open(DirectoryOf(place.strPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
               : ::openat(place.fdDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  });
  return fdDir >= 0 && SyncAndCloseFolder(fdDir) == 0;
}

// Removes the journal at place; a journal that stays could later undo what came after it, so
// its failure is reported and raised.
void RemoveJournalAt(const CJournalPlace& place, const std::string& strPath) {
  if (RetryOnEintr([&] { return ::unlinkat(place.fdDir, place.strName.c_str(), 0); }) == 0) return;
  int nErrno = errno;
  ReportJournal(strPath, JournalStaysLine(place.strPath, ReasonOf(nErrno)));
  Throw(nErrno, place.strPath, strPath);
}

// Creates the journal at place, locked; -1 with errno set when it cannot be made.
int CreateJournal(const CJournalPlace& place) {
  int fd = RetryOnEintr([&] {
    return ::openat(place.fdDir, place.strName.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  });
  if (fd >= 0 && RetryOnEintr([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    int nErrno = errno;
    ::close(fd);
    errno = nErrno;
    return -1;
  }
  return fd;
}

// The journal holds the target's old text: it is no more readable than the target. Root's run
// gives it the target's owner and group, whose runs then trust and read it; a target with an
// access ACL beyond its permission bits gets a journal only its owner reads.
void ProtectJournal(int fd, const struct stat& stTarget, int fdTarget) {
  mode_t mode = 0600;
  bool bAcl = ::fgetxattr(fdTarget, "system.posix_acl_access", nullptr, 0) > 0;
  bool bGroup = stTarget.st_gid == ::getegid();
  if (::geteuid() == 0)
    bGroup = ::fchown(fd, stTarget.st_uid, stTarget.st_gid) == 0;
  else if (!bGroup)
    bGroup = ::fchown(fd, static_cast<uid_t>(-1), stTarget.st_gid) == 0;
  if (!bAcl) mode |= (stTarget.st_mode & S_IROTH) | (bGroup ? stTarget.st_mode & S_IRGRP : 0);
  ::fchmod(fd, mode);
}

CJournalOwner OwnerOf(uid_t uid) {
  CJournalOwner owner;
  owner.strId = std::to_string(uid);
  owner.bAdministrator = uid == 0;
  return owner;
}

bool IsTrusted(const struct stat& stJournal, const struct stat& stTarget) {
  return IsTrustedJournal(OwnerOf(stJournal.st_uid), static_cast<unsigned long>(stJournal.st_nlink),
                          OwnerOf(::geteuid()), OwnerOf(stTarget.st_uid));
}

class CPosixReader : public CJournalReader {
 public:
  CPosixReader(int fdJournal, unsigned long long qwJournal, int fdTarget,
               unsigned long long qwTarget)
      : m_fdJournal(fdJournal),
        m_fdTarget(fdTarget),
        m_qwJournal(qwJournal),
        m_qwTarget(qwTarget) {}
  unsigned long long JournalSize() override { return m_qwJournal; }
  unsigned long long TargetSize() override { return m_qwTarget; }
  bool ReadJournal(unsigned long long qwOffset, char* lpData, size_t nCount) override {
    return ReadAllAt(m_fdJournal, lpData, nCount, static_cast<off_t>(qwOffset));
  }
  bool ReadTarget(unsigned long long qwOffset, char* lpData, size_t nCount) override {
    return ReadAllAt(m_fdTarget, lpData, nCount, static_cast<off_t>(qwOffset));
  }

 private:
  int m_fdJournal, m_fdTarget;
  unsigned long long m_qwJournal, m_qwTarget;
};

struct CCloser {
  int fd;
  ~CCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Sets a journal whose target changed since aside, under a name of its own; that name, or
// empty with errno set.
std::string SetAside(const CJournalPlace& place) {
  for (int n = 1; n < 100; ++n) {
    std::string strName = place.strName + kAsideSuffix;
    if (n > 1) strName += "-" + std::to_string(n);
    int nResult = RetryOnEintr([&] {
      return ::renameat2(place.fdDir, place.strName.c_str(), place.fdDir, strName.c_str(),
                         RENAME_NOREPLACE);
    });
    if (nResult == 0) return place.bAway ? strName : DirectoryOf(place.strPath) + "/" + strName;
    if (errno != EEXIST) break;
  }
  return std::string();
}

// What one place held for the target strName in fdDir (found as st).
enum class EFound { none, applied, awaits };

const int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens the journal at place when it is one this run trusts, and takes its lock: -1 when there
// is none to judge; raises when a trusted one cannot be read or its writer is still running.
int OpenTrustedJournal(const CJournalPlace& place, const struct stat& st,
                       const std::string& strPath, bool bQuiet, struct stat& stJournal) {
  // Nearly always there is no journal: one look at the name settles that without opening
  // anything. A folder this user may not search (another user's state folder) holds none of ours.
  if (::fstatat(place.fdDir, place.strName.c_str(), &stJournal, AT_SYMLINK_NOFOLLOW) != 0)
    return -1;
  int fd = RetryOnEintr(
      [&] { return ::openat(place.fdDir, place.strName.c_str(), O_RDONLY | kOpenFlags); });
  if (fd < 0) {
    int nErrno = errno;
    if (nErrno == ENOENT || !IsTrusted(stJournal, st)) return -1;
    if (!bQuiet) ReportJournal(strPath, kJournalUnreadable);
    Throw(nErrno, place.strPath, strPath);
  }
  CCloser closer{fd};
  if (::fstat(fd, &stJournal) != 0 || !S_ISREG(stJournal.st_mode)) return -1;
  if (!IsTrusted(stJournal, st)) {
    if (!bQuiet) ReportJournal(strPath, UntrustedJournalLine(place.strPath));
    return -1;
  }
  if (RetryOnEintr([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    if (!bQuiet) ReportJournal(strPath, kJournalBusy);
    throw CFileException(CFileException::sharingViolation, EWOULDBLOCK, CString(strPath.c_str()));
  }
  closer.fd = -1;
  return fd;
}

// A run that changes nothing: the old text, when it would go back, into *pOld.
EFound ReadWhatRecoveryGives(int fd, const CJournalHeader& h, EJournal eVerdict,
                             const CJournalPlace& place, const std::string& strPath,
                             std::vector<char>* pOld, bool bQuiet) {
  if (eVerdict != EJournal::interrupted) return EFound::none;
  pOld->resize(static_cast<size_t>(h.qwOldLength));
  if (!ReadAllAt(fd, pOld->data(), pOld->size(), static_cast<off_t>(kJournalHeaderSize)))
    Throw(errno, place.strPath, strPath);
  if (!bQuiet) ReportJournal(strPath, kJournalAwaits);
  return EFound::awaits;
}

// Does what the verdict asks of the target and the journal, and says so.
void ActOnVerdict(int fd, int fdTarget, const CJournalHeader& h, EJournal eVerdict,
                  const CJournalPlace& place, const std::string& strPath) {
  if (eVerdict == EJournal::changed) {
    std::string strAside = SetAside(place);
    const int nErrno = errno;
    ReportJournal(strPath, ChangedJournalLine(strAside, strAside.empty() ? ReasonOf(nErrno) : ""));
    // Left in its place, the journal would put the old text back into a later save of the text
    // it records as new: it stays, and the run fails, as with one that cannot be removed.
    if (strAside.empty()) Throw(nErrno, place.strPath, strPath);
    return;
  }
  if (eVerdict == EJournal::interrupted &&
      (!CopyRange(fd, static_cast<off_t>(kJournalHeaderSize), fdTarget, 0, h.qwOldLength,
                  nullptr) ||
       RetryOnEintr([&] { return ::ftruncate(fdTarget, static_cast<off_t>(h.qwOldLength)); }) !=
           0 ||
       !SyncChecked(fdTarget))) {
    int nErrno = errno;
    ReportJournal(strPath, kJournalNotRestored);
    Throw(nErrno, strPath, strPath);
  }
  RemoveJournalAt(place, strPath);
  ReportJournal(strPath, JournalMessage(eVerdict));
}

// Judges and applies the journal at place; with pOld (a run that changes nothing), applies
// nothing and, when the old text would go back, puts it in *pOld.
EFound ApplyJournal(const CJournalPlace& place, int fdDir, const std::string& strName,
                    const struct stat& st, const std::string& strPath, std::vector<char>* pOld,
                    bool bQuiet) {
  const bool bDry = pOld != nullptr;
  struct stat stJournal;
  int fd = OpenTrustedJournal(place, st, strPath, bQuiet, stJournal);
  if (fd < 0) return EFound::none;
  CCloser closer{fd};
  int fdTarget = RetryOnEintr(
      [&] { return ::openat(fdDir, strName.c_str(), (bDry ? O_RDONLY : O_RDWR) | kOpenFlags); });
  if (fdTarget < 0) {
    int nErrno = errno;
    if (!bQuiet) ReportJournal(strPath, kJournalNotApplied);
    Throw(nErrno, strPath, strPath);
  }
  CCloser closerTarget{fdTarget};
  struct stat stNow;
  if (::fstat(fdTarget, &stNow) != 0 || stNow.st_dev != st.st_dev || stNow.st_ino != st.st_ino)
    return EFound::none;  // the name changed hands since; the next run looks again
  CPosixReader reader(fd, static_cast<unsigned long long>(stJournal.st_size), fdTarget,
                      static_cast<unsigned long long>(stNow.st_size));
  CJournalHeader h;
  EJournal eVerdict;
  if (!JudgeJournal(reader, IdentityOf(fdTarget, stNow), place.bAway, h, eVerdict))
    Throw(errno, place.strPath, strPath);
  if (eVerdict == EJournal::unproven) {
    if (!bQuiet)
      ReportJournal(strPath, std::string(JournalMessage(eVerdict)) + " (" + place.strPath + ")");
    throw CFileException(CFileException::sharingViolation, -1, CString(strPath.c_str()));
  }
  if (bDry) return ReadWhatRecoveryGives(fd, h, eVerdict, place, strPath, pOld, bQuiet);
  ActOnVerdict(fd, fdTarget, h, eVerdict, place, strPath);
  return EFound::applied;
}

// Looks for a journal of the target strName in fdDir in both places; see RecoverFromJournal.
EFound LookForJournals(int fdDir, const std::string& strFolder, const std::string& strName,
                       const std::string& strPath, std::vector<char>* pOld, bool bQuiet,
                       const struct stat* pTarget = nullptr) {
  struct stat st;
  if (pTarget != nullptr)
    st = *pTarget;
  else if (::fstatat(fdDir, strName.c_str(), &st, 0) != 0)
    return EFound::none;
  if (!S_ISREG(st.st_mode)) return EFound::none;
  for (const CJournalPlace& place :
       {BesidePlace(fdDir, strFolder, strName), StatePlace(StateFolder(), st)}) {
    if (place.IsEmpty()) continue;
    EFound eFound = ApplyJournal(place, fdDir, strName, st, strPath, pOld, bQuiet);
    if (eFound != EFound::none) return eFound;
  }
  return EFound::none;
}

// Writes and syncs the new text's record before a byte of the target changes.
bool RecordNewText(CFileState& s, unsigned long long qwLength, unsigned long long qwHash,
                   bool bComplete) {
  unsigned char abRecord[kJournalNewRecordSize];
  SetJournalNewRecord(s.journal, qwLength, qwHash, s.qwTargetLength, bComplete, abRecord);
  return WriteAllAt(s.fdJournal, reinterpret_cast<const char*>(abRecord), sizeof abRecord,
                    static_cast<off_t>(kJournalNewRecordOffset)) &&
         RetryOnEintr([&s] { return ::fdatasync(s.fdJournal); }) == 0;
}

// Without a journal a run killed half way would leave the file torn for good: the rewrite is
// refused, naming where a journal was looked for.
[[noreturn]] void RefuseWithoutJournal(const CFileState& s, int nBesideErrno,
                                       const std::string& strFolder, int nStateErrno) {
  ReportJournal(s.strPath,
                NoJournalLine(DirectoryOf(s.strTarget) + ": " + ReasonOf(nBesideErrno),
                              strFolder.empty() ? "a state folder (no XDG_STATE_HOME, no home)"
                                                : strFolder + " (" + ReasonOf(nStateErrno) + ")"));
  Throw(nBesideErrno, s.strTarget, s.strPath);
}

// Whether a folder that may not exist yet could be made and written: the nearest one that
// exists must let this user write (and search) it. errno tells why not.
bool FolderCouldTakeFile(const std::string& strFolder) {
  for (std::string strPart = strFolder; !strPart.empty(); strPart = DirectoryOf(strPart)) {
    if (::access(strPart.c_str(), F_OK) == 0) return ::access(strPart.c_str(), W_OK | X_OK) == 0;
    if (errno != ENOENT || strPart == "/") return false;
  }
  return false;
}

// Creates the journal of s beside the target, else in the state folder, and says where in
// place; refuses the rewrite when neither takes one.
int CreateJournalFor(const CFileState& s, CJournalPlace& place) {
  const CTargetLock& lock = *s.pLock;
  place = BesidePlace(lock.fdDir, DirectoryOf(s.strTarget), lock.strName);
  int fd = place.IsEmpty() ? -1 : CreateJournal(place);
  if (fd >= 0) {
    ProtectJournal(fd, s.stTarget, s.fd);
    return fd;
  }
  // The folder takes no new file (or holds a journal of another run): the state folder.
  const int nErrno = place.IsEmpty() ? ENAMETOOLONG : errno;
  std::string strFolder = StateFolder();
  place = StatePlace(strFolder, s.stTarget);
  if (!place.IsEmpty() && MakeStateFolder(strFolder)) fd = CreateJournal(place);
  if (fd < 0) RefuseWithoutJournal(s, nErrno, strFolder, errno);
  return fd;
}

// Writes the old text of s, the target's path (in a journal away from it) and then the header
// into the new journal fd at place, and makes its name durable; FALSE with errno set.
bool FillJournal(CFileState& s, int fd, const CJournalPlace& place) {
  CJournalHeader& h = s.journal;
  h.id = IdentityOf(s.fd, s.stTarget);
  h.qwOldLength = s.qwOldLength;
  const std::string strTarget = place.bAway ? s.strTarget : std::string();
  h.qwPathLength = strTarget.size();
  h.qwPathHash = strTarget.empty() ? 0 : HashOf(strTarget.data(), strTarget.size());
  CTextHash hashOld;
  if (!CopyRange(s.fd, 0, fd, static_cast<off_t>(kJournalHeaderSize), s.qwOldLength, &hashOld) ||
      !WriteAllAt(fd, strTarget.data(), strTarget.size(),
                  static_cast<off_t>(kJournalHeaderSize + s.qwOldLength))) {
    return false;
  }
  h.qwOldHash = hashOld.Value();
  unsigned char abHeader[kJournalHeaderSize];
  EncodeJournalHeader(h, abHeader);
  // The data is synced with the new text's record, before the first byte is overwritten.
  return WriteAllAt(fd, reinterpret_cast<const char*>(abHeader), sizeof abHeader, 0) &&
         SyncFolderOf(place);
}

}  // namespace

void CheckJournalPlace(CFileState& s) {
  const CTargetLock& lock = *s.pLock;
  const std::string strName = "." + lock.strName + kJournalSuffix;
  int nErrno = ENAMETOOLONG;
  if (strName.size() <= NAME_MAX) {
    if (::faccessat(lock.fdDir, ".", W_OK | X_OK, AT_EACCESS) == 0) return;
    nErrno = errno;
  }
  std::string strFolder = StateFolder();
  if (!strFolder.empty() && FolderCouldTakeFile(strFolder)) return;
  RefuseWithoutJournal(s, nErrno, strFolder, errno);
}

int OpenFolderOf(const std::string& strTarget) {
  return RetryOnEintr(
      [&] { return ::open(DirectoryOf(strTarget).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
}

// --- The journal's life -----------------------------------------------------------------------

void ChangeNothing() { g_bChangeNothing = true; }
bool ChangesNothing() { return g_bChangeNothing; }

bool RecoverFromJournal(int fdDir, const std::string& strFolder, const std::string& strName,
                        const std::string& strPath, const struct stat* pTarget) {
  return !ChangesNothing() && LookForJournals(fdDir, strFolder, strName, strPath, nullptr, false,
                                              pTarget) == EFound::applied;
}

void RecoverFromJournal(const std::string& strTarget, const std::string& strPath) {
  if (ChangesNothing()) return;
  int fdDir = OpenFolderOf(strTarget);
  if (fdDir < 0) return;  // nothing there to recover; the open that follows says why
  CCloser closer{fdDir};
  RecoverFromJournal(fdDir, DirectoryOf(strTarget), NameOf(strTarget), strPath);
}

bool ReadRecoveredText(int fdDir, const std::string& strFolder, const std::string& strName,
                       const std::string& strPath, std::vector<char>& vecText, bool bQuiet) {
  return LookForJournals(fdDir, strFolder, strName, strPath, &vecText, bQuiet) == EFound::awaits;
}

bool ReadRecoveredText(const std::string& strTarget, const std::string& strPath,
                       std::vector<char>& vecText, bool bQuiet) {
  int fdDir = OpenFolderOf(strTarget);
  if (fdDir < 0) return false;
  CCloser closer{fdDir};
  return ReadRecoveredText(fdDir, DirectoryOf(strTarget), NameOf(strTarget), strPath, vecText,
                           bQuiet);
}

void WriteJournal(CFileState& s) {
  CJournalPlace place;
  int fd = CreateJournalFor(s, place);
  s.fdJournal = fd;
  s.fdJournalDir = place.fdDir;
  s.strJournalName = place.strName;
  s.strJournalPath = place.strPath;
  int nSlot;
  {
    CSignalBlock block;
    nSlot = RegisterTempFile(place.strPath);  // a signal now removes it: nothing is touched yet
  }
  bool bOk = FillJournal(s, fd, place);
  int nErrno = errno;
  {
    CSignalBlock block;
    if (!bOk) ::unlinkat(place.fdDir, place.strName.c_str(), 0);
    UnregisterTempFile(nSlot);
  }
  if (!bOk) {
    ::close(fd);
    s.fdJournal = -1;
    Throw(nErrno, s.strTarget, s.strPath);
  }
}

bool RecordNewTextInJournal(CFileState& s, unsigned long long qwLength, unsigned long long qwHash) {
  return RecordNewText(s, qwLength, qwHash, false);
}

bool CompleteJournal(CFileState& s) {
  return RecordNewText(s, s.qwWritten, s.hashNew.Value(), true);
}

bool RestoreFromJournal(CFileState& s) {
  return CopyRange(s.fdJournal, static_cast<off_t>(kJournalHeaderSize), s.fd, 0, s.qwOldLength,
                   nullptr) &&
         RetryOnEintr([&s] { return ::ftruncate(s.fd, static_cast<off_t>(s.qwOldLength)); }) == 0 &&
         SyncChecked(s.fd);
}

void RemoveJournal(CFileState& s) {
  CJournalPlace place;
  place.fdDir = s.fdJournalDir;
  place.strName = s.strJournalName;
  place.strPath = s.strJournalPath;
  // Removed while still locked, so that no other run judges it meanwhile.
  CCloser closer{s.fdJournal};
  s.fdJournal = -1;
  RemoveJournalAt(place, s.strPath);
}
