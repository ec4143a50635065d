// The journal of a rewrite in place. Before the first byte of the target is overwritten, its
// old text is written to the journal and made durable; once the new text is durable the
// journal goes. A journal that is still there names a rewrite that never finished, and the
// next run on the file undoes it (see Journal.h).
//
// Layout: a header of 128 bytes, then the old text. The header holds 64-bit words:
//   0   "pelmoric journal" (words 0 and 1), then the version
//   3   the target's device, inode and birth time (nanoseconds; 0 when unknown)
//   6   the old text's length and hash
//   8   the hash of words 0 to 7: the header as written before the rewrite began
//   9   the new text's length and hash, and 1 once the new text was complete
//   12  the hash of words 8 to 11, written with them at the end of the rewrite
// Each part carries its own check, so that a torn write of either is known for one.
#include "platform/posix/Journal.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/MessageBox.h"
#include "platform/posix/FileState.h"
#include "platform/posix/FileSupport.h"
#include "platform/posix/Signals.h"
#include "platform/posix/TextHash.h"

namespace {

const char kMagic[16] = {'p', 'e', 'l', 'm', 'o', 'r', 'i', 'c',
                         ' ', 'j', 'o', 'u', 'r', 'n', 'a', 'l'};
const unsigned long long kVersion = 1;
const unsigned long long kHeaderSize = 128;
const char kJournalSuffix[] = ".pelmoric-journal";
const size_t kChunk = 1 << 20;

struct CJournalHeader {
  char achMagic[16];
  unsigned long long qwVersion;
  unsigned long long qwDevice, qwInode, qwBirth;
  unsigned long long qwOldLength, qwOldHash;
  unsigned long long qwCheckOld;
  unsigned long long qwNewLength, qwNewHash, qwComplete;
  unsigned long long qwCheckNew;
  unsigned long long aqwUnused[3];
};
static_assert(sizeof(CJournalHeader) == kHeaderSize, "the header is 128 bytes");

unsigned long long HashOf(const void* lpData, size_t nCount) {
  CTextHash hash;
  hash.Add(static_cast<const char*>(lpData), nCount);
  return hash.Value();
}

unsigned long long CheckOld(const CJournalHeader& h) {
  return HashOf(&h, offsetof(CJournalHeader, qwCheckOld));
}

unsigned long long CheckNew(const CJournalHeader& h) {
  return HashOf(&h.qwCheckOld,
                offsetof(CJournalHeader, qwCheckNew) - offsetof(CJournalHeader, qwCheckOld));
}

// The birth time in nanoseconds, which tells a file from a later one given the same inode
// number; 0 where the filesystem does not keep it.
unsigned long long BirthOf(int fd) {
  struct statx stx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME))
    return 0;
  return static_cast<unsigned long long>(stx.stx_btime.tv_sec) * 1000000000ull +
         stx.stx_btime.tv_nsec;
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
    if (fdTo >= 0 && !WriteAllAt(fdTo, vecChunk.data(), nPiece, nTo)) return false;
    nFrom += static_cast<off_t>(nPiece);
    nTo += static_cast<off_t>(nPiece);
    qwCount -= nPiece;
  }
  return true;
}

bool HashRange(int fd, off_t nFrom, unsigned long long qwCount, unsigned long long& qwHash) {
  CTextHash hash;
  if (!CopyRange(fd, nFrom, -1, 0, qwCount, &hash)) return false;
  qwHash = hash.Value();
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
  bool IsEmpty() const { return strName.empty(); }
};

// Beside the target strName in fdDir (whose path is strFolder); none when the name leaves no
// room for the suffix.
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
  return place;
}

void Report(const std::string& strPath, const char* lpszWhat) {
  std::fprintf(stderr, "%s: %s: %s\n", static_cast<LPCSTR>(AfxGetAppTitle()), strPath.c_str(),
               lpszWhat);
  std::fflush(stderr);
}

// Makes the journal's name durable: the folder that holds it is synced.
bool SyncFolderOf(const CJournalPlace& place) {
  int fdDir = RetryOnEintr([&] {
    return place.fdDir == AT_FDCWD
               ? ::open(DirectoryOf(place.strPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
               : ::openat(place.fdDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  });
  return fdDir >= 0 && SyncAndCloseFolder(fdDir) == 0;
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

// Whether uid belongs to the group gid.
bool IsInGroup(uid_t uid, gid_t gid) {
  struct passwd* pPasswd = ::getpwuid(uid);
  if (pPasswd == nullptr) return false;
  if (pPasswd->pw_gid == gid) return true;
  int nGroups = 64;
  std::vector<gid_t> vecGroups(static_cast<size_t>(nGroups));
  if (::getgrouplist(pPasswd->pw_name, pPasswd->pw_gid, vecGroups.data(), &nGroups) < 0) {
    vecGroups.resize(static_cast<size_t>(nGroups));
    if (::getgrouplist(pPasswd->pw_name, pPasswd->pw_gid, vecGroups.data(), &nGroups) < 0)
      return false;
  }
  vecGroups.resize(static_cast<size_t>(nGroups));
  return std::find(vecGroups.begin(), vecGroups.end(), gid) != vecGroups.end();
}

// Anyone may put a file of the journal's name in a shared folder, and applying it would write
// its text into the target: a journal counts only when its owner could have written the
// target anyway (this user, root, the target's owner, or one its permission bits let write).
bool IsTrusted(const struct stat& stJournal, const struct stat& stTarget) {
  uid_t uid = stJournal.st_uid;
  if (stJournal.st_nlink != 1) return false;
  return uid == ::geteuid() || uid == 0 || uid == stTarget.st_uid || (stTarget.st_mode & S_IWOTH) ||
         ((stTarget.st_mode & S_IWGRP) && IsInGroup(uid, stTarget.st_gid));
}

// What recovery found in one journal.
enum class EJournal { absent, torn, stale, finished, restored };

// Applies the journal at place to the target strName in fdDir, found as st: see
// RecoverFromJournal.
EJournal ApplyJournal(const CJournalPlace& place, int fdDir, const std::string& strName,
                      const struct stat& st, const std::string& strPath) {
  const int nOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = RetryOnEintr(
      [&] { return ::openat(place.fdDir, place.strName.c_str(), O_RDONLY | nOpenFlags); });
  if (fd < 0) {
    // A folder this user may not search (another user's state folder) holds none of ours.
    int nErrno = errno;
    struct stat stJournal;
    if (::fstatat(place.fdDir, place.strName.c_str(), &stJournal, AT_SYMLINK_NOFOLLOW) != 0 ||
        !IsTrusted(stJournal, st)) {
      return EJournal::absent;
    }
    Report(strPath, "the journal of an interrupted rewrite cannot be read; nothing is changed");
    Throw(nErrno, place.strPath, strPath);
  }
  struct CCloser {
    int fd;
    ~CCloser() { ::close(fd); }
  } closer{fd};
  struct stat stJournal;
  if (::fstat(fd, &stJournal) != 0 || !S_ISREG(stJournal.st_mode) || !IsTrusted(stJournal, st))
    return EJournal::absent;
  if (RetryOnEintr([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    Report(strPath, "another run is rewriting it now; nothing is changed");
    throw CFileException(CFileException::sharingViolation, EWOULDBLOCK, CString(strPath.c_str()));
  }
  auto remove = [&](EJournal eResult) {
    ::unlinkat(place.fdDir, place.strName.c_str(), 0);
    return eResult;
  };

  CJournalHeader h;
  if (!ReadAllAt(fd, reinterpret_cast<char*>(&h), sizeof h, 0) ||
      std::memcmp(h.achMagic, kMagic, sizeof kMagic) != 0 || h.qwVersion != kVersion ||
      h.qwCheckOld != CheckOld(h)) {
    return remove(EJournal::torn);
  }
  int fdTarget =
      RetryOnEintr([&] { return ::openat(fdDir, strName.c_str(), O_RDWR | nOpenFlags); });
  if (fdTarget < 0) {
    int nErrno = errno;
    Report(strPath, "an interrupted rewrite left a journal that this run may not apply");
    Throw(nErrno, strPath, strPath);
  }
  struct CCloser closerTarget {
    fdTarget
  };
  struct stat stNow;
  if (::fstat(fdTarget, &stNow) != 0 || stNow.st_dev != st.st_dev || stNow.st_ino != st.st_ino)
    return EJournal::absent;  // the name changed hands since; the next run looks again
  unsigned long long qwBirthNow = BirthOf(fdTarget);
  if (h.qwDevice != static_cast<unsigned long long>(stNow.st_dev) ||
      h.qwInode != static_cast<unsigned long long>(stNow.st_ino) ||
      (h.qwBirth != 0 && qwBirthNow != 0 && h.qwBirth != qwBirthNow)) {
    return remove(EJournal::stale);
  }
  unsigned long long qwOldHash = 0;
  if (static_cast<unsigned long long>(stJournal.st_size) != kHeaderSize + h.qwOldLength ||
      !HashRange(fd, static_cast<off_t>(kHeaderSize), h.qwOldLength, qwOldHash) ||
      qwOldHash != h.qwOldHash) {
    return remove(EJournal::torn);
  }
  unsigned long long qwNewHash = 0;
  if (h.qwComplete == 1 && h.qwCheckNew == CheckNew(h) &&
      static_cast<unsigned long long>(stNow.st_size) == h.qwNewLength &&
      HashRange(fdTarget, 0, h.qwNewLength, qwNewHash) && qwNewHash == h.qwNewHash) {
    return remove(EJournal::finished);
  }
  if (!CopyRange(fd, static_cast<off_t>(kHeaderSize), fdTarget, 0, h.qwOldLength, nullptr) ||
      RetryOnEintr([&] { return ::ftruncate(fdTarget, static_cast<off_t>(h.qwOldLength)); }) != 0 ||
      !SyncChecked(fdTarget)) {
    int nErrno = errno;
    Report(strPath, "the text it had before an interrupted rewrite could not be put back");
    Throw(nErrno, strPath, strPath);
  }
  return remove(EJournal::restored);
}

}  // namespace

// --- CTextHash: the 64-bit multiply-rotate hash known as XXH64 -------------------------------

namespace {

const unsigned long long kPrime1 = 0x9E3779B185EBCA87ull;
const unsigned long long kPrime2 = 0xC2B2AE3D27D4EB4Full;
const unsigned long long kPrime3 = 0x165667B19E3779F9ull;
const unsigned long long kPrime4 = 0x85EBCA77C2B2AE63ull;
const unsigned long long kPrime5 = 0x27D4EB2F165667C5ull;

unsigned long long Rotate(unsigned long long qw, int nBits) {
  return (qw << nBits) | (qw >> (64 - nBits));
}

unsigned long long Round(unsigned long long qwLane, unsigned long long qwInput) {
  return Rotate(qwLane + qwInput * kPrime2, 31) * kPrime1;
}

unsigned long long Merge(unsigned long long qwHash, unsigned long long qwLane) {
  return (qwHash ^ Round(0, qwLane)) * kPrime1 + kPrime4;
}

unsigned long long Word64(const unsigned char* lpb) {
  unsigned long long qw = 0;
  for (int n = 7; n >= 0; --n) qw = (qw << 8) | lpb[n];
  return qw;
}

unsigned long long Word32(const unsigned char* lpb) {
  return static_cast<unsigned long long>(lpb[0]) | (static_cast<unsigned long long>(lpb[1]) << 8) |
         (static_cast<unsigned long long>(lpb[2]) << 16) |
         (static_cast<unsigned long long>(lpb[3]) << 24);
}

}  // namespace

CTextHash::CTextHash() : m_aqwLane{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1}, m_abPending{} {}

void CTextHash::Add(const char* lpData, size_t nCount) {
  const unsigned char* lpb = reinterpret_cast<const unsigned char*>(lpData);
  m_qwTotal += nCount;
  if (m_nPending > 0) {
    size_t nTake = 32 - m_nPending < nCount ? 32 - m_nPending : nCount;
    std::memcpy(m_abPending + m_nPending, lpb, nTake);
    m_nPending += nTake;
    lpb += nTake;
    nCount -= nTake;
    if (m_nPending < 32) return;
    for (int n = 0; n < 4; ++n) m_aqwLane[n] = Round(m_aqwLane[n], Word64(m_abPending + 8 * n));
    m_nPending = 0;
  }
  unsigned long long qw0 = m_aqwLane[0], qw1 = m_aqwLane[1], qw2 = m_aqwLane[2], qw3 = m_aqwLane[3];
  for (; nCount >= 32; lpb += 32, nCount -= 32) {
    qw0 = Round(qw0, Word64(lpb));
    qw1 = Round(qw1, Word64(lpb + 8));
    qw2 = Round(qw2, Word64(lpb + 16));
    qw3 = Round(qw3, Word64(lpb + 24));
  }
  m_aqwLane[0] = qw0;
  m_aqwLane[1] = qw1;
  m_aqwLane[2] = qw2;
  m_aqwLane[3] = qw3;
  std::memcpy(m_abPending, lpb, nCount);
  m_nPending = nCount;
}

unsigned long long CTextHash::Value() const {
  unsigned long long qwHash;
  if (m_qwTotal >= 32) {
    qwHash = Rotate(m_aqwLane[0], 1) + Rotate(m_aqwLane[1], 7) + Rotate(m_aqwLane[2], 12) +
             Rotate(m_aqwLane[3], 18);
    for (unsigned long long qwLane : m_aqwLane) qwHash = Merge(qwHash, qwLane);
  } else {
    qwHash = m_aqwLane[2] + kPrime5;
  }
  qwHash += m_qwTotal;
  const unsigned char* lpb = m_abPending;
  size_t nLeft = m_nPending;
  for (; nLeft >= 8; lpb += 8, nLeft -= 8)
    qwHash = Rotate(qwHash ^ Round(0, Word64(lpb)), 27) * kPrime1 + kPrime4;
  if (nLeft >= 4) {
    qwHash = Rotate(qwHash ^ (Word32(lpb) * kPrime1), 23) * kPrime2 + kPrime3;
    lpb += 4;
    nLeft -= 4;
  }
  for (; nLeft > 0; ++lpb, --nLeft) qwHash = Rotate(qwHash ^ (*lpb * kPrime5), 11) * kPrime1;
  qwHash ^= qwHash >> 33;
  qwHash *= kPrime2;
  qwHash ^= qwHash >> 29;
  qwHash *= kPrime3;
  qwHash ^= qwHash >> 32;
  return qwHash;
}

// --- The journal's life -----------------------------------------------------------------------

void RecoverFromJournal(int fdDir, const std::string& strFolder, const std::string& strName,
                        const std::string& strPath) {
  struct stat st;
  if (::fstatat(fdDir, strName.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return;
  for (const CJournalPlace& place :
       {BesidePlace(fdDir, strFolder, strName), StatePlace(StateFolder(), st)}) {
    if (place.IsEmpty()) continue;
    switch (ApplyJournal(place, fdDir, strName, st, strPath)) {
      case EJournal::absent:
        break;
      case EJournal::torn:
        Report(strPath,
               "removed the incomplete journal of a rewrite that had not begun; the file is as it "
               "was");
        break;
      case EJournal::stale:
        Report(strPath, "removed the journal of an interrupted rewrite of a file since replaced");
        break;
      case EJournal::finished:
        Report(strPath, "an interrupted rewrite had written the whole new text; it is kept");
        break;
      case EJournal::restored:
        Report(strPath, "restored the text it had before an interrupted rewrite");
        return;
    }
  }
}

void RecoverFromJournal(const std::string& strTarget, const std::string& strPath) {
  int fdDir = RetryOnEintr(
      [&] { return ::open(DirectoryOf(strTarget).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (fdDir < 0) return;  // nothing there to recover; the open that follows says why
  struct CCloser {
    int fd;
    ~CCloser() { ::close(fd); }
  } closer{fdDir};
  RecoverFromJournal(fdDir, DirectoryOf(strTarget), NameOf(strTarget), strPath);
}

bool WriteJournal(CFileState& s) {
  const CTargetLock& lock = *s.pLock;
  CJournalPlace place = BesidePlace(lock.fdDir, DirectoryOf(s.strTarget), lock.strName);
  int fd = place.IsEmpty() ? -1 : CreateJournal(place);
  if (fd < 0) {
    // The folder takes no new file (or holds a journal of another run): the state folder.
    std::string strFolder = StateFolder();
    place = StatePlace(strFolder, s.stTarget);
    if (place.IsEmpty() || !MakeStateFolder(strFolder)) return false;
    fd = CreateJournal(place);
    if (fd < 0) return false;
  } else {
    // The journal holds the target's old text, so those who may read the target may read it
    // too: the target's owner can then apply what another user's run left.
    mode_t mode = 0600 | (s.stTarget.st_mode & S_IROTH);
    if (s.stTarget.st_gid == ::getegid() ||
        ::fchown(fd, static_cast<uid_t>(-1), s.stTarget.st_gid) == 0)
      mode |= s.stTarget.st_mode & S_IRGRP;
    ::fchmod(fd, mode);
  }
  s.fdJournal = fd;
  s.fdJournalDir = place.fdDir;
  s.strJournalName = place.strName;
  int nSlot;
  {
    CSignalBlock block;
    nSlot = RegisterTempFile(place.strPath);  // a signal now removes it: nothing is touched yet
  }
  CJournalHeader h = {};
  std::memcpy(h.achMagic, kMagic, sizeof kMagic);
  h.qwVersion = kVersion;
  h.qwDevice = static_cast<unsigned long long>(s.stTarget.st_dev);
  h.qwInode = static_cast<unsigned long long>(s.stTarget.st_ino);
  h.qwBirth = BirthOf(s.fd);
  h.qwOldLength = s.qwOldLength;
  CTextHash hashOld;
  bool bOk = CopyRange(s.fd, 0, fd, static_cast<off_t>(kHeaderSize), s.qwOldLength, &hashOld);
  if (bOk) {
    h.qwOldHash = hashOld.Value();
    h.qwCheckOld = CheckOld(h);
    bOk = WriteAllAt(fd, reinterpret_cast<const char*>(&h), sizeof h, 0) &&
          RetryOnEintr([fd] { return ::fdatasync(fd); }) == 0 && SyncFolderOf(place);
  }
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
  return true;
}

bool CompleteJournal(CFileState& s) {
  CJournalHeader h;
  if (!ReadAllAt(s.fdJournal, reinterpret_cast<char*>(&h), sizeof h, 0)) return false;
  h.qwNewLength = s.qwWritten;
  h.qwNewHash = s.hashNew.Value();
  h.qwComplete = 1;
  h.qwCheckNew = CheckNew(h);
  return WriteAllAt(s.fdJournal, reinterpret_cast<const char*>(&h.qwNewLength),
                    offsetof(CJournalHeader, aqwUnused) - offsetof(CJournalHeader, qwNewLength),
                    static_cast<off_t>(offsetof(CJournalHeader, qwNewLength))) &&
         RetryOnEintr([&s] { return ::fdatasync(s.fdJournal); }) == 0;
}

bool RestoreFromJournal(CFileState& s) {
  return CopyRange(s.fdJournal, static_cast<off_t>(kHeaderSize), s.fd, 0, s.qwOldLength, nullptr) &&
         RetryOnEintr([&s] { return ::ftruncate(s.fd, static_cast<off_t>(s.qwOldLength)); }) == 0 &&
         SyncChecked(s.fd);
}

void RemoveJournal(CFileState& s) {
  ::unlinkat(s.fdJournalDir, s.strJournalName.c_str(), 0);
  ::close(s.fdJournal);
  s.fdJournal = -1;
}
