#include "platform/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Journal.h"
#include "platform/posix/FileSupport.h"
#include "tests/FileTestSupport.h"
#include "tests/TestSupport.h"
#include "tests/shims/FaultShim.h"

using filetest::kRead;
using filetest::kReplace;
using filetest::Leftovers;
using filetest::Replace;
using testsupport::CTempDir;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

const uid_t kNobody = 65534;

struct COutcome {
  bool bThrew = false;
  int nCause = CFileException::none;
  long lOsError = 0;
  bool operator==(const COutcome& o) const {
    return bThrew == o.bThrew && nCause == o.nCause && lOsError == o.lOsError;
  }
};

std::ostream& operator<<(std::ostream& os, const COutcome& o) {
  if (!o.bThrew) return os << "no exception";
  return os << "cause " << o.nCause << ", errno " << o.lOsError;
}

COutcome Raised(int nCause, long lOsError) { return COutcome{true, nCause, lOsError}; }

COutcome Attempt(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CFileException& e) {
    return Raised(e.m_cause, e.m_lOsError);
  }
  return COutcome();
}

// In a child run as root: becomes uid and gid 65534 with no supplementary groups.
bool BecomeUnprivileged(uid_t uid = kNobody, gid_t gid = kNobody) {
  return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
                              ::setresuid(uid, uid, uid) == 0);
}

// Runs fn in a child process and reports how it ended. Run as root, the child first becomes
// uid and gid 65534 with no supplementary groups, since root would pass every permission check
// that these cases are about; run as anyone else, it keeps the caller's identity.
COutcome AttemptUnprivileged(const std::function<void()>& fn, uid_t uid = kNobody,
                             gid_t gid = kNobody) {
  int aPipe[2];
  if (::pipe(aPipe) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return COutcome();
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(aPipe[0]);
    if (!BecomeUnprivileged(uid, gid)) ::_exit(3);
    COutcome outcome = Attempt(fn);
    bool bSent = ::write(aPipe[1], &outcome, sizeof outcome) == sizeof outcome;
    ::_exit(bSent ? 0 : 4);
  }
  ::close(aPipe[1]);
  COutcome outcome;
  ssize_t nRead = ::read(aPipe[0], &outcome, sizeof outcome);
  ::close(aPipe[0]);
  int nStatus = 0;
  ::waitpid(pid, &nStatus, 0);
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
      << "the unprivileged child failed (status " << nStatus << ")";
  EXPECT_EQ(nRead, static_cast<ssize_t>(sizeof outcome));
  return outcome;
}

struct stat StatOf(const std::string& strPath) {
  struct stat st = {};
  EXPECT_EQ(::lstat(strPath.c_str(), &st), 0) << strPath << ": " << std::strerror(errno);
  return st;
}

mode_t ModeOf(const std::string& strPath) { return StatOf(strPath).st_mode & 07777; }

// The names in strDir that begin with strPrefix.
std::vector<std::string> NamesIn(const std::string& strDir, const std::string& strPrefix) {
  std::vector<std::string> vecNames;
  if (DIR* pDir = ::opendir(strDir.c_str())) {
    while (dirent* pEntry = ::readdir(pDir)) {
      std::string strName = pEntry->d_name;
      if (strName.rfind(strPrefix, 0) == 0) vecNames.push_back(strName);
    }
    ::closedir(pDir);
  }
  return vecNames;
}

// Runs fn in a child process that ends without any clean-up, as SIGKILL would end it; as
// user 65534 when asked and root.
void RunAndVanish(const std::function<void()>& fn, bool bUnprivileged = false) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (bUnprivileged && !BecomeUnprivileged()) ::_exit(3);
    try {
      fn();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  int nStatus = 0;
  ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "status " << nStatus;
}

// Opens strPath for reading and reads it whole; what standard error said comes in strStderr.
std::string OpenAndRead(const std::string& strPath, std::string& strStderr, COutcome& outcome) {
  std::string strText;
  ::testing::internal::CaptureStderr();
  outcome = Attempt([&] {
    CFile file(strPath.c_str(), kRead);
    strText.resize(file.GetLength());
    strText.resize(file.ReadHuge(&strText[0], static_cast<DWORD>(strText.size())));
    file.Close();
  });
  strStderr = ::testing::internal::GetCapturedStderr();
  return strText;
}

class FileTest : public ::testing::Test {
 protected:
  // Journals that cannot go beside their target go to a state folder of the test's own.
  void SetUp() override { ::setenv("XDG_STATE_HOME", m_dirState.Path().c_str(), 1); }
  void TearDown() override {
    faultshim::Reset();
    ::unsetenv("XDG_STATE_HOME");
  }
  std::string Path(const std::string& strName) const { return m_dir / strName; }
  // Lets the unprivileged child reach the folder, and keep its journals in the state folder.
  void OpenFolderToAll() {
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(m_dirState.Path().c_str(), 0777), 0);
  }
  std::vector<std::string> StateJournals() const {
    return NamesIn(m_dirState / "pelmoric", "journal-");
  }

  CTempDir m_dir;
  CTempDir m_dirState;
};

// --- Opening: causes -------------------------------------------------------------------------

TEST_F(FileTest, OpenFailuresCarryTheirCause) {
  WriteFileBytes(Path("plain.h"), "x");
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("loop2", Path("loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", Path("loop2").c_str()), 0);
  ASSERT_EQ(::symlink("absent.h", Path("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("nodir/absent.h", Path("into-nothing").c_str()), 0);

  struct CRow {
    const char* lpszName;
    std::string strPath;
    UINT nFlags;
    COutcome expected;
  };
  const CRow aRows[] = {
      {"missing file", Path("absent.h"), kRead, Raised(CFileException::fileNotFound, ENOENT)},
      {"missing folder", Path("nodir/absent.h"), kRead, Raised(CFileException::badPath, ENOENT)},
      {"file as a folder", Path("plain.h/x.h"), kRead, Raised(CFileException::badPath, ENOTDIR)},
      {"folder", Path("folder"), kRead, Raised(CFileException::generic, EISDIR)},
      {"FIFO", Path("fifo"), kRead, Raised(CFileException::generic, -1)},
      {"/dev/null", "/dev/null", kRead, Raised(CFileException::generic, -1)},
      {"link loop", Path("loop1"), kRead, Raised(CFileException::generic, ELOOP)},
      {"dangling link", Path("dangling"), kRead, Raised(CFileException::fileNotFound, ENOENT)},
      {"missing folder, replace", Path("nodir/new.h"), kReplace,
       Raised(CFileException::badPath, ENOENT)},
      {"file as a folder, replace", Path("plain.h/new.h"), kReplace,
       Raised(CFileException::badPath, ENOTDIR)},
      {"folder, replace", Path("folder"), kReplace, Raised(CFileException::generic, EISDIR)},
      {"FIFO, replace", Path("fifo"), kReplace, Raised(CFileException::generic, -1)},
      {"/dev/zero, replace", "/dev/zero", kReplace, Raised(CFileException::generic, -1)},
      {"link loop, replace", Path("loop1"), kReplace, Raised(CFileException::generic, ELOOP)},
      {"link into a missing folder, replace", Path("into-nothing"), kReplace,
       Raised(CFileException::badPath, ENOENT)},
  };
  ::alarm(20);  // a FIFO or device that blocked would otherwise hang the test
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CString strName;
    COutcome outcome = Attempt([&] {
      try {
        CFile file(row.strPath.c_str(), row.nFlags);
      } catch (const CFileException& e) {
        strName = e.m_strFileName;
        throw;
      }
    });
    EXPECT_EQ(outcome, row.expected);
    EXPECT_EQ(strName.str(), row.strPath);
  }
  ::alarm(0);
  EXPECT_TRUE(Leftovers(m_dir.Path()).empty());
  EXPECT_FALSE(FileExists(Path("absent.h")));
  EXPECT_EQ(ReadFileBytes(Path("plain.h")), "x");
}

TEST_F(FileTest, PermissionFailuresAreAccessDenied) {
  OpenFolderToAll();
  WriteFileBytes(Path("secret.h"), "old");
  ASSERT_EQ(::chmod(Path("secret.h").c_str(), 0000), 0);
  WriteFileBytes(Path("locked/inner.h"), "old");
  ASSERT_EQ(::chmod(Path("locked").c_str(), 0000), 0);
  WriteFileBytes(Path("readonly.h"), "old");
  ASSERT_EQ(::chmod(Path("readonly.h").c_str(), 0444), 0);
  WriteFileBytes(Path("closed/readonly.h"), "old");
  ASSERT_EQ(::chmod(Path("closed/readonly.h").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(Path("closed").c_str(), 0555), 0);

  struct CRow {
    const char* lpszName;
    const char* lpszFile;
    UINT nFlags;
  };
  const CRow aRows[] = {
      {"unreadable file", "secret.h", kRead},
      {"folder without search permission", "locked/inner.h", kRead},
      {"read-only file, replace", "readonly.h", kReplace},
      {"read-only file in a read-only folder, replace", "closed/readonly.h", kReplace},
      {"new file in a read-only folder", "closed/new.h", kReplace},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    std::string strPath = Path(row.lpszFile);
    COutcome outcome = AttemptUnprivileged([&] {
      CFile file(strPath.c_str(), row.nFlags);
      file.WriteHuge("new", 3);
      file.Close();
    });
    EXPECT_EQ(outcome, Raised(CFileException::accessDenied, EACCES));
  }
  EXPECT_EQ(ReadFileBytes(Path("readonly.h")), "old");
  EXPECT_EQ(ReadFileBytes(Path("closed/readonly.h")), "old");
  EXPECT_FALSE(FileExists(Path("closed/new.h")));
  EXPECT_TRUE(Leftovers(m_dir.Path()).empty());
  EXPECT_TRUE(Leftovers(Path("closed")).empty());
}

// --- Reading ---------------------------------------------------------------------------------

TEST_F(FileTest, ReadsExactBytesInPieces) {
  const std::string strBytes("a\r\nb\n\0\x1a\xff", 8);
  WriteFileBytes(Path("f.h"), strBytes);
  CFile file(Path("f.h").c_str(), kRead);
  EXPECT_EQ(file.GetLength(), 8u);
  char aBuffer[16] = {};
  EXPECT_EQ(file.ReadHuge(aBuffer, 3), 3u);
  EXPECT_EQ(file.ReadHuge(aBuffer + 3, 16), 5u);  // fewer only at the end
  EXPECT_EQ(std::string(aBuffer, 8), strBytes);
  EXPECT_EQ(file.ReadHuge(aBuffer, 16), 0u);
  EXPECT_EQ(file.GetLength(), 8u);
  file.Close();
}

TEST_F(FileTest, LengthSaturatesAtFourGigabytes) {
  struct CRow {
    unsigned long long qwSize;
    DWORD dwExpected;
  };
  const CRow aRows[] = {
      {0, 0},
      {0xFFFFFFFEull, 0xFFFFFFFEu},
      {0xFFFFFFFFull, 0xFFFFFFFFu},
      {0x100000000ull, 0xFFFFFFFFu},
      {0x100000001ull, 0xFFFFFFFFu},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.qwSize);
    std::string strPath = Path("sparse");
    WriteFileBytes(strPath, "");
    ASSERT_EQ(::truncate(strPath.c_str(), static_cast<off_t>(row.qwSize)), 0);  // sparse: no disk
    CFile file(strPath.c_str(), kRead);
    EXPECT_EQ(file.GetLength(), row.dwExpected);
    file.Close();
  }
}

// --- Replacing -------------------------------------------------------------------------------

TEST_F(FileTest, ReplacementKeepsPermissionBits) {
  for (mode_t mode : {0640, 0600, 0755, 0604, 02755}) {
    SCOPED_TRACE(mode);
    std::string strPath = Path("f.h");
    WriteFileBytes(strPath, "old old old");
    ASSERT_EQ(::chmod(strPath.c_str(), mode), 0);
    ino_t inoOld = StatOf(strPath).st_ino;
    Replace(strPath, "new");
    EXPECT_EQ(ReadFileBytes(strPath), "new");
    EXPECT_EQ(ModeOf(strPath), mode);
    EXPECT_NE(StatOf(strPath).st_ino, inoOld);  // a new file took the old one's place
    EXPECT_TRUE(Leftovers(m_dir.Path()).empty());
  }
}

TEST_F(FileTest, NewFileGetsModeLessUmask) {
  for (mode_t mask : {022, 077, 002}) {
    SCOPED_TRACE(mask);
    std::string strPath = Path("new" + std::to_string(mask) + ".h");
    mode_t maskOld = ::umask(mask);
    Replace(strPath, "text");
    ::umask(maskOld);
    EXPECT_EQ(ReadFileBytes(strPath), "text");
    EXPECT_EQ(ModeOf(strPath), 0666 & ~mask);
  }
  EXPECT_TRUE(Leftovers(m_dir.Path()).empty());
}

TEST_F(FileTest, TemporaryFileIsPrivateDotFileBesideTarget) {
  WriteFileBytes(Path("src/Foo.h"), "old");
  ASSERT_EQ(::chmod(Path("src/Foo.h").c_str(), 0644), 0);
  {
    CFile file(Path("src/Foo.h").c_str(), kReplace);
    file.WriteHuge("new", 3);
    std::vector<std::string> vecTemps = Leftovers(Path("src"));
    ASSERT_EQ(vecTemps.size(), 1u);
    EXPECT_EQ(vecTemps[0].rfind(".Foo.h.pelmoric-", 0), 0u) << vecTemps[0];
    EXPECT_EQ(vecTemps[0].size(), std::string(".Foo.h.pelmoric-XXXXXX").size());
    EXPECT_EQ(ModeOf(Path("src/" + vecTemps[0])), 0600u);
    EXPECT_EQ(ReadFileBytes(Path("src/Foo.h")), "old");  // untouched until Close
    file.Close();
  }
  EXPECT_EQ(ReadFileBytes(Path("src/Foo.h")), "new");
  EXPECT_TRUE(Leftovers(Path("src")).empty());
}

TEST_F(FileTest, ReplacingThroughLinksKeepsThem) {
  struct CRow {
    const char* lpszName;
    std::vector<std::pair<const char*, const char*>> vecLinks;  // name, what it points to
    const char* lpszOpened;
    const char* lpszReal;
  };
  const CRow aRows[] = {
      {"link beside its file", {{"a/link.h", "real.h"}}, "a/link.h", "a/real.h"},
      {"relative link into another folder", {{"a/link.h", "../b/real.h"}}, "a/link.h", "b/real.h"},
      {"chain of two links",
       {{"a/first.h", "second.h"}, {"a/second.h", "../b/real.h"}},
       "a/first.h",
       "b/real.h"},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    WriteFileBytes(dir / row.lpszReal, "old");
    ASSERT_EQ(::chmod((dir / row.lpszReal).c_str(), 0640), 0);
    for (const auto& link : row.vecLinks) {
      ::mkdir((dir / "a").c_str(), 0755);
      ASSERT_EQ(::symlink(link.second, (dir / link.first).c_str()), 0);
    }
    Replace(dir / row.lpszOpened, "new");
    EXPECT_EQ(ReadFileBytes(dir / row.lpszReal), "new");
    EXPECT_EQ(ModeOf(dir / row.lpszReal), 0640u);
    for (const auto& link : row.vecLinks) {
      EXPECT_TRUE(S_ISLNK(StatOf(dir / link.first).st_mode)) << link.first;
      char aTarget[256] = {};
      EXPECT_GT(::readlink((dir / link.first).c_str(), aTarget, sizeof aTarget - 1), 0);
      EXPECT_STREQ(aTarget, link.second);
    }
    EXPECT_TRUE(Leftovers(dir / "a").empty());
    EXPECT_TRUE(Leftovers(dir / "b").empty());
  }
}

TEST_F(FileTest, DanglingLinkCreatesTheFileItNames) {
  ASSERT_EQ(::symlink("real.h", Path("link.h").c_str()), 0);
  Replace(Path("link.h"), "made");
  EXPECT_TRUE(S_ISLNK(StatOf(Path("link.h")).st_mode));
  EXPECT_EQ(ReadFileBytes(Path("real.h")), "made");
}

// A target with other names, or in a folder that takes no new file (written as user 65534),
// is rewritten in place: the same inode, every name, its mode, and no journal left.
TEST_F(FileTest, TargetThatCannotBeReplacedIsRewrittenInPlace) {
  OpenFolderToAll();
  struct CRow {
    const char* lpszName;
    bool bHardLinked;  // else the folder is closed
    std::string strNew;
  };
  const CRow aRows[] = {
      {"hard-linked, longer", true, "a much longer new content\r\n"},
      {"hard-linked, shorter", true, "new"},
      {"hard-linked, empty", true, ""},
      {"closed folder, longer", false, "a much longer new content\r\n"},
      {"closed folder, empty", false, ""},
  };
  int nRow = 0;
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    const std::string strDir = Path("row" + std::to_string(nRow++));
    const std::string strPath = strDir + "/a.h";
    WriteFileBytes(strPath, "old content");
    ASSERT_EQ(::chmod(strPath.c_str(), 0666), 0);
    if (row.bHardLinked) {
      ASSERT_EQ(::link(strPath.c_str(), (strDir + "/b.h").c_str()), 0);
    } else {
      ASSERT_EQ(::chmod(strDir.c_str(), 0555), 0);
    }
    ino_t inoOld = StatOf(strPath).st_ino;
    auto replace = [&] { Replace(strPath, row.strNew); };
    EXPECT_EQ(row.bHardLinked ? Attempt(replace) : AttemptUnprivileged(replace), COutcome());
    EXPECT_EQ(ReadFileBytes(strPath), row.strNew);
    if (row.bHardLinked) {
      EXPECT_EQ(ReadFileBytes(strDir + "/b.h"), row.strNew);
    }
    EXPECT_EQ(StatOf(strPath).st_ino, inoOld);
    EXPECT_EQ(StatOf(strPath).st_nlink, row.bHardLinked ? 2u : 1u);
    EXPECT_EQ(ModeOf(strPath), 0666u);
    EXPECT_TRUE(Leftovers(strDir).empty());
    EXPECT_EQ(StateJournals(), std::vector<std::string>());
  }
}

// An exception between WriteHuge and Close destroys the file unclosed.
TEST_F(FileTest, FileDestroyedWithoutCloseKeepsOldContent) {
  OpenFolderToAll();
  WriteFileBytes(Path("plain.h"), "old plain");
  WriteFileBytes(Path("linked.h"), "old linked");
  ASSERT_EQ(::link(Path("linked.h").c_str(), Path("other.h").c_str()), 0);
  WriteFileBytes(Path("closed/f.h"), "old closed");
  ASSERT_EQ(::chmod(Path("closed/f.h").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(Path("closed").c_str(), 0555), 0);

  struct CRow {
    const char* lpszName;
    const char* lpszFile;
    bool bUnprivileged;
  };
  const CRow aRows[] = {
      {"replaced by a new file", "plain.h", false},
      {"hard-linked, in place", "linked.h", false},
      {"folder without write permission, in place", "closed/f.h", true},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    std::string strPath = Path(row.lpszFile);
    std::string strOld = ReadFileBytes(strPath);
    auto abandon = [&] {
      CFile file(strPath.c_str(), kReplace);
      file.WriteHuge("a new and longer content", 24);
    };
    if (row.bUnprivileged) {
      EXPECT_EQ(AttemptUnprivileged(abandon), COutcome());
    } else {
      abandon();
    }
    EXPECT_EQ(ReadFileBytes(strPath), strOld);
  }
  EXPECT_EQ(ReadFileBytes(Path("other.h")), "old linked");
  EXPECT_TRUE(Leftovers(m_dir.Path()).empty());
  EXPECT_TRUE(Leftovers(Path("closed")).empty());
}

TEST_F(FileTest, ReplacementKeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file another owner";
  WriteFileBytes(Path("f.h"), "old");
  ASSERT_EQ(::chown(Path("f.h").c_str(), kNobody, kNobody), 0);
  Replace(Path("f.h"), "new");
  EXPECT_EQ(StatOf(Path("f.h")).st_uid, kNobody);
  EXPECT_EQ(StatOf(Path("f.h")).st_gid, kNobody);
}

TEST_F(FileTest, ReplacementKeepsExtendedAttributes) {
  WriteFileBytes(Path("f.h"), "old");
  const char kValue[] = "kept\0value";
  if (::setxattr(Path("f.h").c_str(), "user.pelmoric.test", kValue, sizeof kValue, 0) != 0) {
    GTEST_SKIP() << "this filesystem takes no user.* attribute: " << std::strerror(errno);
  }
  ino_t inoOld = StatOf(Path("f.h")).st_ino;
  Replace(Path("f.h"), "new");
  ASSERT_NE(StatOf(Path("f.h")).st_ino, inoOld);
  char aValue[32] = {};
  ASSERT_EQ(::getxattr(Path("f.h").c_str(), "user.pelmoric.test", aValue, sizeof aValue),
            static_cast<ssize_t>(sizeof kValue));
  EXPECT_EQ(std::string(aValue, sizeof kValue), std::string(kValue, sizeof kValue));
}

// --- The journal of a rewrite in place ---------------------------------------------------------

// Leaves dir/f.h (hard-linked to g.h) as a run does that ends after writing strNew in place
// and before closing: the new text in the target, the old one in the journal.
void InterruptRewrite(const CTempDir& dir, const std::string& strNew) {
  RunAndVanish([&] {
    CFile file((dir / "f.h").c_str(), kReplace);
    file.WriteHuge(strNew.data(), static_cast<DWORD>(strNew.size()));
    ::_exit(0);
  });
}

// Rewrites word nWord of the journal's header and the header's check, as a forger would.
void ForgeJournalWord(const std::string& strJournal, int nWord, unsigned long long qwValue) {
  int fd = ::open(strJournal.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << strJournal;
  unsigned char abHeader[kJournalHeaderSize];
  ASSERT_EQ(::pread(fd, abHeader, sizeof abHeader, 0), static_cast<ssize_t>(sizeof abHeader));
  for (int n = 0; n < 8; ++n)
    abHeader[8 * nWord + n] = static_cast<unsigned char>(qwValue >> (8 * n));
  unsigned long long qwCheck = HashOf(abHeader, 64);
  for (int n = 0; n < 8; ++n) abHeader[64 + n] = static_cast<unsigned char>(qwCheck >> (8 * n));
  ASSERT_EQ(::pwrite(fd, abHeader, sizeof abHeader, 0), static_cast<ssize_t>(sizeof abHeader));
  ::close(fd);
}

// Word nWord of the journal's header.
unsigned long long JournalWord(const std::string& strJournal, int nWord) {
  std::string strBytes = ReadFileBytes(strJournal);
  unsigned long long qw = 0;
  for (int n = 7; n >= 0; --n)
    qw = (qw << 8) | static_cast<unsigned char>(strBytes.at(static_cast<size_t>(8 * nWord + n)));
  return qw;
}

TEST_F(FileTest, InterruptedRewriteInPlaceIsUndoneByTheNextOpen) {
  const std::string strOld = "old content\r\nline two\r\n";
  const std::string strNew = "the new content, longer than the old\r\n";
  const char* const kJournal = ".f.h.pelmoric-journal";
  struct CRow {
    const char* lpszName;
    std::function<void(const CTempDir&)> fnInterrupt;  // leaves what the next open finds
    std::string strExpected;                           // what that open reads
    const char* lpszMessage;                           // in what it says on standard error
    bool bSetAside;                                    // the journal is kept under another name
  };
  auto journal = [kJournal](const CTempDir& dir) { return dir / kJournal; };
  const CRow aRows[] = {
      {"new text written, not closed", [&](const CTempDir& d) { InterruptRewrite(d, strNew); },
       strOld, "restored the text it had before an interrupted rewrite", false},
      {"shorter new text written, not closed", [&](const CTempDir& d) { InterruptRewrite(d, "n"); },
       strOld, "restored", false},
      {"closed, but the journal could not be removed",
       [&](const CTempDir& d) {
         faultshim::FailNextUnlink(EIO);
         ::testing::internal::CaptureStderr();
         EXPECT_THROW(Replace(d / "f.h", strNew), CFileException);
         std::string strStderr = ::testing::internal::GetCapturedStderr();
         EXPECT_NE(strStderr.find("could not be removed"), std::string::npos) << strStderr;
       },
       strNew, "had written the whole new text; it is kept", false},
      {"journal complete, but the target saved again since",
       [&](const CTempDir& d) {
         faultshim::FailNextUnlink(EIO);
         ::testing::internal::CaptureStderr();
         EXPECT_THROW(Replace(d / "f.h", strNew), CFileException);
         ::testing::internal::GetCapturedStderr();
         WriteFileBytes(d / "f.h", std::string(strNew.size(), 'x'));
       },
       std::string(strNew.size(), 'x'), "it is kept, and the journal", true},
      {"a fix saved in place after the interruption",
       [&](const CTempDir& d) {
         InterruptRewrite(d, strNew);
         WriteFileBytes(d / "f.h", "fixed by hand\r\n");
       },
       "fixed by hand\r\n", "it is kept, and the journal", true},
      {"journal cut short: never applied",
       [&](const CTempDir& d) {
         InterruptRewrite(d, strNew);
         struct stat st = StatOf(journal(d));
         ASSERT_EQ(::truncate(journal(d).c_str(), st.st_size - 1), 0);
       },
       strNew, "removed the incomplete journal", false},
      {"journal header torn: never applied",
       [&](const CTempDir& d) {
         InterruptRewrite(d, strNew);
         int fd = ::open(journal(d).c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_EQ(::pwrite(fd, "\xff\xff", 2, 48), 2);  // in the old text's length
         ::close(fd);
       },
       strNew, "removed the incomplete journal", false},
      {"journal header torn in a word no length covers: never applied",
       [&](const CTempDir& d) {
         InterruptRewrite(d, strNew);
         int fd = ::open(journal(d).c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_EQ(::pwrite(fd, "\xff\xff", 2, 40), 2);  // in the birth time
         ::close(fd);
       },
       strNew, "removed the incomplete journal", false},
      {"file replaced by another since",
       [&](const CTempDir& d) {
         InterruptRewrite(d, strNew);
         WriteFileBytes(d / "other", "another file");
         ASSERT_EQ(::rename((d / "other").c_str(), (d / "f.h").c_str()), 0);
       },
       "another file", "of a file since replaced", false},
      {"birth time of another file, the header's check made to match",
       [&](const CTempDir& d) {
         InterruptRewrite(d, strNew);
         unsigned long long qwBirth = JournalWord(journal(d), 5);
         ASSERT_NE(qwBirth, 0u) << "this filesystem keeps neither birth times nor generations";
         ForgeJournalWord(journal(d), 5, qwBirth + 1);
       },
       strNew, "of a file since replaced", false},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    WriteFileBytes(dir / "f.h", strOld);
    ASSERT_EQ(::link((dir / "f.h").c_str(), (dir / "g.h").c_str()), 0);
    row.fnInterrupt(dir);
    faultshim::Reset();
    EXPECT_TRUE(FileExists(journal(dir)));
    std::string strStderr;
    COutcome outcome;
    EXPECT_EQ(OpenAndRead(dir / "f.h", strStderr, outcome), row.strExpected);
    EXPECT_EQ(outcome, COutcome());
    EXPECT_NE(strStderr.find(row.lpszMessage), std::string::npos) << strStderr;
    EXPECT_EQ(std::count(strStderr.begin(), strStderr.end(), '\n'), 1) << strStderr;
    EXPECT_FALSE(FileExists(journal(dir)));
    EXPECT_EQ(FileExists(journal(dir) + ".aside"), row.bSetAside);
    // Nothing is left to recover: the next open says nothing.
    EXPECT_EQ(OpenAndRead(dir / "f.h", strStderr, outcome), row.strExpected);
    EXPECT_EQ(strStderr, "");
  }
}

// The order of the durable steps of a rewrite in place, as the file calls make them: the journal
// (its old text, header and the new text's record) and its name are durable before the first
// byte of the target changes; the target is durable before the journal says the rewrite is
// complete, and that is durable before the journal goes. A crash between any two steps then
// leaves what recovery can tell.
TEST_F(FileTest, RewriteInPlaceMakesEachStepDurableBeforeTheNext) {
  using faultshim::CEvent;
  WriteFileBytes(Path("f.h"), "old content");
  ASSERT_EQ(::link(Path("f.h").c_str(), Path("g.h").c_str()), 0);
  const struct stat stTarget = StatOf(Path("f.h"));
  const struct stat stFolder = StatOf(m_dir.Path());
  faultshim::StartLog();
  Replace(Path("f.h"), "the new content, longer");
  std::vector<CEvent> vecEvents = faultshim::Events();
  faultshim::Reset();
  ASSERT_EQ(ReadFileBytes(Path("g.h")), "the new content, longer");
  auto is = [](const CEvent& e, const struct stat& st) {
    return e.dev == st.st_dev && e.ino == st.st_ino;
  };
  // The journal is the other file written to; it goes by its name at the end.
  size_t nFirstTarget = vecEvents.size(), nJournalRemoved = vecEvents.size();
  struct stat stJournal = {};
  bool bJournalKnown = false;
  for (size_t n = 0; n < vecEvents.size(); ++n) {
    const CEvent& e = vecEvents[n];
    if (e.eKind == CEvent::write && is(e, stTarget) && nFirstTarget == vecEvents.size())
      nFirstTarget = n;
    if (e.eKind == CEvent::write && !is(e, stTarget) && !bJournalKnown) {
      stJournal.st_dev = e.dev;
      stJournal.st_ino = e.ino;
      bJournalKnown = true;
    }
    if (e.eKind == CEvent::unlink && e.strName == ".f.h.pelmoric-journal") nJournalRemoved = n;
  }
  ASSERT_TRUE(bJournalKnown);
  ASSERT_LT(nFirstTarget, vecEvents.size());
  ASSERT_LT(nJournalRemoved, vecEvents.size());
  // Whether, between nFrom and nTo, fn's event comes after the last write to the journal there.
  auto syncedAfterLastJournalWrite = [&](size_t nFrom, size_t nTo,
                                         const std::function<bool(const CEvent&)>& fn) {
    bool bSynced = false;
    for (size_t n = nFrom; n < nTo; ++n) {
      const CEvent& e = vecEvents[n];
      if (e.eKind == CEvent::write && is(e, stJournal)) bSynced = false;
      if (fn(e)) bSynced = true;
    }
    return bSynced;
  };
  auto journalSync = [&](const CEvent& e) {
    return (e.eKind == CEvent::fdatasync || e.eKind == CEvent::fsync) && is(e, stJournal);
  };
  auto folderSync = [&](const CEvent& e) { return e.eKind == CEvent::fsync && is(e, stFolder); };
  EXPECT_TRUE(syncedAfterLastJournalWrite(0, nFirstTarget, journalSync))
      << "the journal is synced before the target's first byte changes";
  auto firstJournalWrite = std::find_if(vecEvents.begin(), vecEvents.end(), [&](const CEvent& e) {
    return e.eKind == CEvent::write && is(e, stJournal);
  });
  EXPECT_TRUE(std::any_of(firstJournalWrite, vecEvents.begin() + static_cast<long>(nFirstTarget),
                          folderSync))
      << "the journal's folder is synced before the target's first byte changes";
  size_t nLastTarget = 0, nTargetSynced = 0, nLastJournal = 0;
  for (size_t n = 0; n < nJournalRemoved; ++n) {
    const CEvent& e = vecEvents[n];
    if (e.eKind == CEvent::write && is(e, stTarget)) nLastTarget = n;
    if (e.eKind == CEvent::fsync && is(e, stTarget)) nTargetSynced = n;
    if (e.eKind == CEvent::write && is(e, stJournal)) nLastJournal = n;
  }
  EXPECT_GT(nTargetSynced, nLastTarget) << "the target is durable after its last write";
  EXPECT_GT(nLastJournal, nTargetSynced) << "and only then is the journal marked complete";
  EXPECT_TRUE(syncedAfterLastJournalWrite(nLastJournal, nJournalRemoved, journalSync))
      << "the completion is durable before the journal goes";
}

// Removing the journal once the rewrite is done is retried when a signal interrupts it; one
// that stays fails Close (its new text is in place), saying so.
TEST_F(FileTest, JournalThatCannotBeRemovedFailsTheRewrite) {
  for (int nErrno : {EINTR, EIO}) {
    SCOPED_TRACE(nErrno);
    CTempDir dir;
    WriteFileBytes(dir / "f.h", "old");
    ASSERT_EQ(::link((dir / "f.h").c_str(), (dir / "g.h").c_str()), 0);
    faultshim::FailNextUnlink(nErrno);
    ::testing::internal::CaptureStderr();
    COutcome outcome = Attempt([&] { Replace(dir / "f.h", "new"); });
    std::string strStderr = ::testing::internal::GetCapturedStderr();
    faultshim::Reset();
    EXPECT_EQ(ReadFileBytes(dir / "g.h"), "new");
    if (nErrno == EINTR) {
      EXPECT_EQ(outcome, COutcome());
      EXPECT_FALSE(FileExists(dir / ".f.h.pelmoric-journal"));
    } else {
      EXPECT_EQ(outcome, Raised(CFileException::hardIO, EIO));
      EXPECT_NE(strStderr.find("could not be removed"), std::string::npos) << strStderr;
      EXPECT_TRUE(FileExists(dir / ".f.h.pelmoric-journal"));
    }
  }
}

// An ext2 filesystem with 128-byte inodes, which keep no birth time, mounted on a loop device
// for the test; unmounted and removed on destruction.
class CFilesystemWithoutBirthTimes {
 public:
  explicit CFilesystemWithoutBirthTimes(const std::string& strDir) : m_strDir(strDir) {
    const std::string strImage = strDir + ".img";
    ::mkdir(strDir.c_str(), 0755);
    m_bMounted =
        std::system(("truncate -s 4M " + strImage + " && mkfs.ext2 -q -I 128 " + strImage +
                     " 2>/dev/null && mount -o loop " + strImage + " " + strDir + " 2>/dev/null")
                        .c_str()) == 0;
  }
  ~CFilesystemWithoutBirthTimes() {
    if (m_bMounted) ::umount(m_strDir.c_str());
  }
  bool Mounted() const { return m_bMounted; }

 private:
  std::string m_strDir;
  bool m_bMounted = false;
};

// Where the filesystem keeps no birth time, the inode's generation tells a file from a later
// one given the same inode number: the journal of the first is never applied to the second.
TEST_F(FileTest, JournalOfAFileIsNotAppliedToALaterOneWithItsInodeNumber) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a filesystem takes root";
  CFilesystemWithoutBirthTimes fs(Path("ext2"));
  if (!fs.Mounted()) GTEST_SKIP() << "cannot mount an ext2 image here";
  for (bool bLater : {false, true}) {
    SCOPED_TRACE(bLater ? "a later file with the same inode number" : "the same file");
    const std::string strDir = Path("ext2/w");
    ASSERT_EQ(::mkdir(strDir.c_str(), 0755), 0);
    WriteFileBytes(strDir + "/f.h", "old");
    ASSERT_EQ(::link((strDir + "/f.h").c_str(), (strDir + "/g.h").c_str()), 0);
    const ino_t ino = StatOf(strDir + "/f.h").st_ino;
    RunAndVanish([&] {
      CFile file((strDir + "/f.h").c_str(), kReplace);
      file.WriteHuge("new", 3);
      ::_exit(0);
    });
    const std::string strJournal = strDir + "/.f.h.pelmoric-journal";
    ASSERT_TRUE(FileExists(strJournal));
    ASSERT_NE(JournalWord(strJournal, 5) & kJournalGeneration, 0u) << "no birth time here";
    std::string strExpected = "old";
    if (bLater) {
      ASSERT_EQ(::unlink((strDir + "/f.h").c_str()), 0);
      ASSERT_EQ(::unlink((strDir + "/g.h").c_str()), 0);
      WriteFileBytes(strDir + "/f.h", "another file");
      if (StatOf(strDir + "/f.h").st_ino != ino) GTEST_SKIP() << "the inode number was not reused";
      strExpected = "another file";
    }
    std::string strStderr;
    COutcome outcome;
    EXPECT_EQ(OpenAndRead(strDir + "/f.h", strStderr, outcome), strExpected);
    EXPECT_EQ(outcome, COutcome());
    EXPECT_NE(strStderr.find(bLater ? "of a file since replaced" : "restored"), std::string::npos)
        << strStderr;
    EXPECT_FALSE(FileExists(strJournal));
    ASSERT_EQ(std::system(("rm -rf " + strDir).c_str()), 0);
  }
}

// A journal that cannot tell its file from a later one with the same number (no birth time nor
// generation recorded) is never applied: the open fails and changes nothing.
TEST_F(FileTest, JournalWhoseFileCannotBeProvenIsNotApplied) {
  WriteFileBytes(Path("f.h"), "old");
  ASSERT_EQ(::link(Path("f.h").c_str(), Path("g.h").c_str()), 0);
  InterruptRewrite(m_dir, "new");
  ForgeJournalWord(Path(".f.h.pelmoric-journal"), 5, 0);
  std::string strStderr;
  COutcome outcome;
  OpenAndRead(Path("f.h"), strStderr, outcome);
  EXPECT_EQ(outcome, Raised(CFileException::sharingViolation, -1));
  EXPECT_NE(strStderr.find("which cannot be told; nothing is changed"), std::string::npos)
      << strStderr;
  EXPECT_EQ(ReadFileBytes(Path("f.h")), "new");
  EXPECT_TRUE(FileExists(Path(".f.h.pelmoric-journal")));
}

// A run locks its target before it reads it: the journal is applied then, before anything
// reads or rewrites the file.
TEST_F(FileTest, RecoveryComesWithTheTargetsLock) {
  for (bool bLockFirst : {true, false}) {
    SCOPED_TRACE(bLockFirst ? "CFileLock, then replaced" : "replaced without a lock of its own");
    CTempDir dir;
    WriteFileBytes(dir / "f.h", "old");
    ASSERT_EQ(::link((dir / "f.h").c_str(), (dir / "g.h").c_str()), 0);
    InterruptRewrite(dir, "interrupted new text");
    ::testing::internal::CaptureStderr();
    std::unique_ptr<CFileLock> pLock;
    std::unique_ptr<CFile> pFile;
    if (bLockFirst) pLock.reset(new CFileLock((dir / "f.h").c_str()));
    pFile.reset(new CFile((dir / "f.h").c_str(), kReplace));
    std::string strStderr = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(strStderr.find("restored"), std::string::npos) << strStderr;
    EXPECT_EQ(ReadFileBytes(dir / "g.h"), "old");  // restored before this rewrite begins
    pFile->WriteHuge("next", 4);
    pFile->Close();
    EXPECT_EQ(ReadFileBytes(dir / "g.h"), "next");
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
  }
}

TEST_F(FileTest, JournalOfARewriteStillRunningIsLeftAlone) {
  WriteFileBytes(Path("f.h"), "old");
  ASSERT_EQ(::link(Path("f.h").c_str(), Path("g.h").c_str()), 0);
  InterruptRewrite(m_dir, "new");
  int fd = ::open(Path(".f.h.pelmoric-journal").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // as the rewriting run holds it
  std::string strStderr;
  COutcome outcome;
  OpenAndRead(Path("f.h"), strStderr, outcome);
  ::close(fd);
  EXPECT_EQ(outcome, Raised(CFileException::sharingViolation, EWOULDBLOCK));
  EXPECT_NE(strStderr.find("another run is rewriting it"), std::string::npos) << strStderr;
  EXPECT_EQ(ReadFileBytes(Path("f.h")), "new");
  EXPECT_TRUE(FileExists(Path(".f.h.pelmoric-journal")));
}

// A trusted name of the journal that cannot be opened as one (here a link in its place) stops
// the read: the file may be torn, and nothing is changed.
TEST_F(FileTest, JournalThatCannotBeOpenedStopsTheRead) {
  WriteFileBytes(Path("f.h"), "old");
  ASSERT_EQ(::link(Path("f.h").c_str(), Path("g.h").c_str()), 0);
  InterruptRewrite(m_dir, "new");
  ASSERT_EQ(::rename(Path(".f.h.pelmoric-journal").c_str(), Path("kept").c_str()), 0);
  ASSERT_EQ(::symlink("kept", Path(".f.h.pelmoric-journal").c_str()), 0);
  std::string strStderr;
  COutcome outcome;
  OpenAndRead(Path("f.h"), strStderr, outcome);
  EXPECT_EQ(outcome, Raised(CFileException::generic, ELOOP));
  EXPECT_NE(strStderr.find("cannot be read; nothing is changed"), std::string::npos) << strStderr;
  EXPECT_EQ(ReadFileBytes(Path("f.h")), "new");
  EXPECT_TRUE(FileExists(Path("kept")));
}

// A run of another user (one who may write the file but not give a new file its owner, or
// root) rewrites it in place and is killed; who applies the journal it leaves. A journal counts
// only when its owner is root, the user running or the file's owner: root's run gives its
// journal the file's owner, and a group member's journal is applied by that member's next run
// but only reported by the owner's.
TEST_F(FileTest, JournalLeftByAnotherUsersRunIsAppliedByThoseWhoMayTrustIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run as two other users";
  const uid_t kDaemon = 1;
  struct CRow {
    const char* lpszName;
    bool bWriterIsRoot;  // else user 65534, of the file's group
    uid_t uidOwner;
    gid_t gidOwner;
    mode_t mode;
    uid_t uidReader;  // whose run opens the file next
    bool bApplied;
  };
  const CRow aRows[] = {
      {"group member's run, then the member's own", false, kDaemon, kNobody, 0664, kNobody, true},
      {"group member's run on a file only the group may read, then the member's own", false,
       kDaemon, kNobody, 0660, kNobody, true},
      {"group member's run, then the owner's: reported, not applied", false, kDaemon, kNobody, 0664,
       kDaemon, false},
      {"root's run on a user's file, then the owner's", true, kNobody, kNobody, 0644, kNobody,
       true},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    WriteFileBytes(dir / "f.h", "old");
    ASSERT_EQ(::chown((dir / "f.h").c_str(), row.uidOwner, row.gidOwner), 0);
    ASSERT_EQ(::chmod((dir / "f.h").c_str(), row.mode), 0);
    if (row.bWriterIsRoot) {
      ASSERT_EQ(::link((dir / "f.h").c_str(), (dir / "g.h").c_str()), 0);
    }
    RunAndVanish(
        [&] {
          CFile file((dir / "f.h").c_str(), kReplace);
          file.WriteHuge("new", 3);
          ::_exit(0);
        },
        !row.bWriterIsRoot);
    ASSERT_TRUE(FileExists(dir / ".f.h.pelmoric-journal"));
    ASSERT_EQ(ReadFileBytes(dir / "f.h"), "new");
    const std::string strStderr = dir / "stderr";
    std::string strText;
    COutcome outcome = AttemptUnprivileged(
        [&] {
          int fd = ::open(strStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
          ::dup2(fd, 2);
          CFile file((dir / "f.h").c_str(), kRead);
          strText.resize(8);
          strText.resize(file.ReadHuge(&strText[0], 8));
          if (strText != (row.bApplied ? "old" : "new"))
            throw CFileException(CFileException::generic, EBADMSG);
        },
        row.uidReader, row.gidOwner);
    EXPECT_EQ(outcome, COutcome());
    EXPECT_EQ(ReadFileBytes(dir / "f.h"), row.bApplied ? "old" : "new");
    EXPECT_EQ(FileExists(dir / ".f.h.pelmoric-journal"), !row.bApplied);
    std::string strSaid = ReadFileBytes(strStderr);
    EXPECT_NE(strSaid.find(row.bApplied ? "restored" : "ignored"), std::string::npos) << strSaid;
  }
}

// Anyone may leave a file of the journal's name in a shared folder, and its permission bits or
// ACL prove nothing: one that another user owns, or that has a second name (a hard link its
// maker could change), is ignored and reported, whatever the target's permissions.
TEST_F(FileTest, JournalOfAnotherUserOrWithASecondNameIsNeverApplied) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the journal another owner";
  struct CRow {
    const char* lpszName;
    mode_t mode;
    bool bLinked;  // else owned by user 65534
  };
  const CRow aRows[] = {
      {"another user's, file writable by its owner only", 0644, false},
      {"another user's, file writable by all", 0666, false},
      {"root's, with a second name", 0644, true},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    WriteFileBytes(dir / "f.h", "old");
    ASSERT_EQ(::link((dir / "f.h").c_str(), (dir / "g.h").c_str()), 0);
    InterruptRewrite(dir, "new");
    ASSERT_EQ(::chmod((dir / "f.h").c_str(), row.mode), 0);
    const std::string strJournal = dir / ".f.h.pelmoric-journal";
    if (row.bLinked) {
      ASSERT_EQ(::link(strJournal.c_str(), (dir / "kept").c_str()), 0);
    } else {
      ASSERT_EQ(::chown(strJournal.c_str(), kNobody, kNobody), 0);
    }
    std::string strStderr;
    COutcome outcome;
    EXPECT_EQ(OpenAndRead(dir / "f.h", strStderr, outcome), "new");
    EXPECT_EQ(outcome, COutcome());
    EXPECT_NE(strStderr.find("ignored " + strJournal), std::string::npos) << strStderr;
    EXPECT_TRUE(FileExists(strJournal));
  }
}

// The journal holds the target's old text: those the target's permission bits or ACL keep out
// may not read it either.
TEST_F(FileTest, JournalIsNoMoreReadableThanItsTarget) {
  struct CRow {
    const char* lpszName;
    mode_t mode;
    const char* lpszAcl;  // given to the target with setfacl, or null
    mode_t modeJournal;
  };
  const CRow aRows[] = {
      {"readable by all", 0644, nullptr, 0604},
      {"readable by its owner only", 0600, nullptr, 0600},
      {"an ACL that keeps one user out", 0644, "u:65534:---", 0600},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    WriteFileBytes(dir / "f.h", "old");
    ASSERT_EQ(::chmod((dir / "f.h").c_str(), row.mode), 0);
    if (row.lpszAcl != nullptr && std::system(("setfacl -m " + std::string(row.lpszAcl) + " " +
                                               (dir / "f.h") + " 2>/dev/null")
                                                  .c_str()) != 0) {
      continue;  // no setfacl, or no ACL on this filesystem
    }
    ASSERT_EQ(::link((dir / "f.h").c_str(), (dir / "g.h").c_str()), 0);
    InterruptRewrite(dir, "new");
    mode_t modeJournal = ModeOf(dir / ".f.h.pelmoric-journal");
    // The group's bit follows the target's when the journal could be given its group.
    EXPECT_EQ(modeJournal & ~S_IRGRP, row.modeJournal);
    if (row.lpszAcl != nullptr) {
      EXPECT_EQ(modeJournal & 077, 0u);
    }
  }
}

// Where no journal can go beside the target, it goes to the state folder, named by the
// file's device and inode, and the next open finds it there.
TEST_F(FileTest, JournalGoesToTheStateFolderWhereNoneFitsBesideTheTarget) {
  OpenFolderToAll();
  ASSERT_EQ(::chmod(m_dirState.Path().c_str(), 0777), 0);
  struct CRow {
    const char* lpszName;
    std::string strFile;  // relative to the test's folder
    bool bClosedFolder;   // written by user 65534 into a folder it may not write; else linked
  };
  const CRow aRows[] = {
      {"folder that takes no new file", "closed/f.h", true},
      {"name too long for the journal's suffix", "long/" + std::string(NAME_MAX - 4, 'n') + ".h",
       false},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    const std::string strPath = Path(row.strFile);
    WriteFileBytes(strPath, "old content");
    ASSERT_EQ(::chmod(strPath.c_str(), 0666), 0);
    if (row.bClosedFolder) {
      ASSERT_EQ(::chmod(DirectoryOf(strPath).c_str(), 0555), 0);
    } else {
      ASSERT_EQ(::link(strPath.c_str(), (DirectoryOf(strPath) + "/other.h").c_str()), 0);
    }
    RunAndVanish(
        [&] {
          CFile file(strPath.c_str(), kReplace);
          file.WriteHuge("new", 3);
          ::_exit(0);
        },
        row.bClosedFolder);
    EXPECT_EQ(ReadFileBytes(strPath), "new content");  // the new text over the old
    EXPECT_EQ(StateJournals().size(), 1u);
    EXPECT_TRUE(Leftovers(DirectoryOf(strPath)).empty());
    // The journal is applied by its writer's next run (a journal of user 65534 would be
    // nothing to root's: it owns neither the run nor the file).
    auto read = [&] {
      std::string strText;
      COutcome outcome;
      std::string strStderr;
      strText = OpenAndRead(strPath, strStderr, outcome);
      if (strText != "old content" || strStderr.find("restored") == std::string::npos)
        throw CFileException(CFileException::generic, EBADMSG);
    };
    EXPECT_EQ(row.bClosedFolder ? AttemptUnprivileged(read) : Attempt(read), COutcome());
    EXPECT_EQ(StateJournals(), std::vector<std::string>());
  }
}

// A journal in the state folder names its target's path, after the old text.
TEST_F(FileTest, StateFolderJournalNamesItsTarget) {
  const std::string strPath = Path("long/" + std::string(NAME_MAX - 4, 'n') + ".h");
  WriteFileBytes(strPath, "old content");
  ASSERT_EQ(::link(strPath.c_str(), Path("long/other.h").c_str()), 0);
  RunAndVanish([&] {
    CFile file(strPath.c_str(), kReplace);
    file.WriteHuge("new", 3);
    ::_exit(0);
  });
  ASSERT_EQ(StateJournals().size(), 1u);
  const std::string strJournalPath = m_dirState / ("pelmoric/" + StateJournals()[0]);
  std::string strJournal = ReadFileBytes(strJournalPath);
  EXPECT_EQ(strJournal.substr(strJournal.size() - strPath.size()), strPath);
  EXPECT_EQ(JournalWord(strJournalPath, 13), strPath.size());
}

// With no folder that takes a journal (none beside the target, no state folder), a rewrite in
// place is refused before a byte is written, saying where a journal was looked for.
TEST_F(FileTest, RewriteInPlaceWithoutAJournalIsRefused) {
  OpenFolderToAll();
  WriteFileBytes(Path("closed/f.h"), "old content");
  ASSERT_EQ(::chmod(Path("closed/f.h").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(Path("closed").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(m_dirState.Path().c_str(), 0755), 0);  // 65534 may not write it
  const std::string strStderr = Path("stderr");
  auto save = [&] {
    int fd = ::open(strStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ::dup2(fd, 2);
    Replace(Path("closed/f.h"), "new");
  };
  auto check = [&] { CFile::CheckReplace(Path("closed/f.h").c_str()); };
  EXPECT_EQ(AttemptUnprivileged(save), Raised(CFileException::accessDenied, EACCES));
  EXPECT_EQ(AttemptUnprivileged(check), Raised(CFileException::accessDenied, EACCES));
  std::string strSaid = ReadFileBytes(strStderr);
  EXPECT_NE(strSaid.find("is not rewritten in place without a journal"), std::string::npos)
      << strSaid;
  EXPECT_NE(strSaid.find(Path("closed") + ": Permission denied"), std::string::npos) << strSaid;
  EXPECT_NE(strSaid.find(m_dirState / "pelmoric"), std::string::npos) << strSaid;
  EXPECT_EQ(ReadFileBytes(Path("closed/f.h")), "old content");
  EXPECT_TRUE(Leftovers(Path("closed")).empty());
}

// --- Temporary files left by a writer that is gone ---------------------------------------------

TEST_F(FileTest, ReplacingRemovesStaleTemporaryFilesOfItsTargetOnly) {
  WriteFileBytes(Path("f.h"), "old");
  WriteFileBytes(Path(".f.h.pelmoric-Ab12Cd"), "left by a killed run");
  WriteFileBytes(Path(".f.h.pelmoric-Zz99Yy"), "being written");
  WriteFileBytes(Path(".g.h.pelmoric-Ab12Cd"), "another target's");
  WriteFileBytes(Path(".f.h.pelmoric-Ab12C"), "not a name the tool makes");
  WriteFileBytes(Path(".f.h.pelmoric-Ab12Cde"), "one letter too long");
  int fd = ::open(Path(".f.h.pelmoric-Zz99Yy").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // as its living writer holds it
  Replace(Path("f.h"), "new");
  ::close(fd);
  EXPECT_EQ(ReadFileBytes(Path("f.h")), "new");
  std::vector<std::string> vecLeft = Leftovers(m_dir.Path());
  std::sort(vecLeft.begin(), vecLeft.end());
  EXPECT_EQ(vecLeft, (std::vector<std::string>{".f.h.pelmoric-Ab12C", ".f.h.pelmoric-Ab12Cde",
                                               ".f.h.pelmoric-Zz99Yy", ".g.h.pelmoric-Ab12Cd"}));
}

// Two names too long to stand whole in a temporary name, alike up to where they are cut: the
// replacement of one waits in a save group while another run replaces the other, and sweeps.
TEST_F(FileTest, AnotherRunNeverSweepsAWaitingReplacementOfANameThatBeginsAlike) {
  const std::string strA = std::string(240, 'n') + "a.h";
  const std::string strB = std::string(240, 'n') + "b.h";
  WriteFileBytes(Path(strA), "old a");
  WriteFileBytes(Path(strB), "old b");
  CSaveGroup group;
  Replace(Path(strA), "new a");
  std::vector<std::string> vecWaiting = Leftovers(m_dir.Path());
  ASSERT_EQ(vecWaiting.size(), 1u);
  // The waiting file stays locked, as it was while it was written.
  int fd = ::open(Path(vecWaiting[0]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
  {
    // The two temporary names differ before their random letters: each name's hash is in them.
    CFile file(Path(strB).c_str(), kReplace);
    std::vector<std::string> vecBoth = Leftovers(m_dir.Path());
    ASSERT_EQ(vecBoth.size(), 2u);
    EXPECT_NE(vecBoth[0].substr(0, vecBoth[0].size() - 6),
              vecBoth[1].substr(0, vecBoth[1].size() - 6));
    EXPECT_LE(vecBoth[0].size(), static_cast<size_t>(NAME_MAX));
  }
  testsupport::CRunResult r = testsupport::RunPelmoric({"H", strB, "-", "CFoo"}, m_dir.Path());
  EXPECT_EQ(r.nExitStatus, 0) << r.strStderr;
  std::vector<CFileException> vecFailures = group.Commit();
  EXPECT_TRUE(vecFailures.empty()) << vecFailures[0].GetReason().str();
  EXPECT_EQ(ReadFileBytes(Path(strA)), "new a");
  EXPECT_NE(ReadFileBytes(Path(strB)).find("class CFoo"), std::string::npos);
  EXPECT_EQ(Leftovers(m_dir.Path()), std::vector<std::string>());
}

TEST_F(FileTest, TemporaryFileIsLockedByItsWriter) {
  WriteFileBytes(Path("f.h"), "old");
  CFile file(Path("f.h").c_str(), kReplace);
  std::vector<std::string> vecTemps = Leftovers(m_dir.Path());
  ASSERT_EQ(vecTemps.size(), 1u);
  int fd = ::open(Path(vecTemps[0]).c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  file.WriteHuge("new", 3);
  file.Close();
  ::close(fd);
  EXPECT_EQ(ReadFileBytes(Path("f.h")), "new");
}

// --- Failures while replacing ----------------------------------------------------------------

TEST_F(FileTest, FailedWriteLeavesTargetAsItWas) {
  struct CRow {
    const char* lpszName;
    bool bHardLinked;
    std::function<void()> arm;
    COutcome expected;
    bool bNothingWritten;
  };
  const CRow aRows[] = {
      {"write fails half way", false, [] { faultshim::FailWritesAfter(5, EIO); },
       Raised(CFileException::hardIO, EIO), false},
      {"disk full on the first write", false, [] { faultshim::FailWritesAfter(0, ENOSPC); },
       Raised(CFileException::diskFull, ENOSPC), true},
      {"sync fails at Close", false, [] { faultshim::FailNextFsync(EIO); },
       Raised(CFileException::hardIO, EIO), false},
      {"in place: write fails half way", true, [] { faultshim::FailWritesAfter(5, EIO); },
       Raised(CFileException::hardIO, EIO), false},
      {"in place: no room for the new length", true, [] { faultshim::FailNextFallocate(ENOSPC); },
       Raised(CFileException::diskFull, ENOSPC), true},
      {"in place: sync fails at Close", true, [] { faultshim::FailNextFsync(EIO); },
       Raised(CFileException::hardIO, EIO), false},
  };
  const std::string strOld = "old content\r\nline two\r\n";
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    WriteFileBytes(dir / "f.h", strOld);
    ASSERT_EQ(::chmod((dir / "f.h").c_str(), 0640), 0);
    if (row.bHardLinked) {
      ASSERT_EQ(::link((dir / "f.h").c_str(), (dir / "g.h").c_str()), 0);
    }
    ino_t inoOld = StatOf(dir / "f.h").st_ino;
    faultshim::Reset();
    // In place, the journal is written first: what counts is that the target is not touched.
    if (row.bHardLinked) faultshim::WatchFile((dir / "f.h").c_str());
    row.arm();
    COutcome outcome = Attempt([&] { Replace(dir / "f.h", "a new content that is longer"); });
    unsigned long long qwWritten = faultshim::BytesWritten();
    faultshim::Reset();
    EXPECT_EQ(outcome, row.expected);
    if (row.bNothingWritten) {
      EXPECT_EQ(qwWritten, 0u);
    }
    EXPECT_EQ(ReadFileBytes(dir / "f.h"), strOld);
    EXPECT_EQ(StatOf(dir / "f.h").st_ino, inoOld);
    EXPECT_EQ(ModeOf(dir / "f.h"), 0640u);
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
  }
}

TEST_F(FileTest, ShortAndInterruptedWritesStillWriteEverything) {
  const std::string strNew = "new content, written three bytes at a time\r\n";
  for (bool bHardLinked : {false, true}) {
    SCOPED_TRACE(bHardLinked ? "in place" : "replaced");
    CTempDir dir;
    WriteFileBytes(dir / "f.h", "old");
    if (bHardLinked) {
      ASSERT_EQ(::link((dir / "f.h").c_str(), (dir / "g.h").c_str()), 0);
    }
    faultshim::ShortWrites(3, true);
    Replace(dir / "f.h", strNew);
    faultshim::Reset();
    EXPECT_EQ(ReadFileBytes(dir / "f.h"), strNew);
  }
}

// A replacement is written in chunks whose writeback starts early; the chunks of two writes,
// neither a multiple of a chunk, must join into exactly the bytes given.
TEST_F(FileTest, LongReplacementWrittenInSeveralChunksHoldsEveryByte) {
  std::string strNew((17u << 20) + 11, '\0');
  for (size_t n = 0; n < strNew.size(); ++n)
    strNew[n] = static_cast<char>((n * 7 + n / 4093) & 0xFF);
  CTempDir dir;
  WriteFileBytes(dir / "f.h", "old");
  {
    CFile file((dir / "f.h").c_str(), kReplace);
    const DWORD dwFirst = (9u << 20) + 5;
    file.WriteHuge(strNew.data(), dwFirst);
    file.WriteHuge(strNew.data() + dwFirst, static_cast<DWORD>(strNew.size() - dwFirst));
    file.Close();
  }
  EXPECT_TRUE(ReadFileBytes(dir / "f.h") == strNew);
  EXPECT_TRUE(Leftovers(dir.Path()).empty());
}

// A small filesystem of its own runs out of room for real. Mounting one takes root.
class CSmallFilesystem {
 public:
  explicit CSmallFilesystem(const std::string& strDir) : m_strDir(strDir) {
    ::mkdir(strDir.c_str(), 0755);
    m_bMounted = ::mount("tmpfs", strDir.c_str(), "tmpfs", 0, "size=64k") == 0;
    m_nErrno = errno;
  }
  ~CSmallFilesystem() {
    if (m_bMounted) ::umount2(m_strDir.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return m_bMounted; }
  int Errno() const { return m_nErrno; }

 private:
  std::string m_strDir;
  bool m_bMounted;
  int m_nErrno;
};

TEST_F(FileTest, FullDiskLeavesTargetAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs takes root";
  CSmallFilesystem fs(Path("small"));
  if (!fs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(fs.Errno());
  const std::string strOld(20000, 'o');
  const std::string strNew(60000, 'n');  // with the old file, more than the 64 KiB there are
  for (bool bHardLinked : {false, true}) {
    SCOPED_TRACE(bHardLinked ? "in place" : "replaced");
    std::string strPath = Path("small/f.h");
    WriteFileBytes(strPath, strOld);
    if (bHardLinked) {
      ASSERT_EQ(::link(strPath.c_str(), Path("small/g.h").c_str()), 0);
    }
    EXPECT_EQ(Attempt([&] { Replace(strPath, bHardLinked ? strNew + strNew : strNew); }),
              Raised(CFileException::diskFull, ENOSPC));
    EXPECT_EQ(ReadFileBytes(strPath), strOld);
    EXPECT_TRUE(Leftovers(Path("small")).empty());
  }
}

// Every signal whose default action ends the process, during a save: the process ends by that
// signal, a replacement leaves no temporary file and the target as it was, and a rewrite in
// place is undone by the next open.
TEST_F(FileTest, FatalSignalDuringSaveLeavesNoTemporaryFileAndTheOldText) {
  const int anSignals[] = {SIGINT,  SIGTERM,   SIGHUP,   SIGQUIT,      SIGUSR1, SIGUSR2,
                           SIGPIPE, SIGALRM,   SIGXCPU,  SIGVTALRM,    SIGPROF, SIGPOLL,
                           SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMIN + 3, SIGRTMAX};
  for (int nSignal : anSignals) {
    for (bool bInPlace : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(nSignal)) + (bInPlace ? ", in place" : ", replaced"));
      CTempDir dir;
      WriteFileBytes(dir / "f.h", "old");
      if (bInPlace) {
        ASSERT_EQ(::link((dir / "f.h").c_str(), (dir / "g.h").c_str()), 0);
      }
      pid_t pid = ::fork();
      if (pid == 0) {
        struct rlimit limit = {0, 0};
        ::setrlimit(RLIMIT_CORE, &limit);  // SIGQUIT would leave a core file
        try {
          CFile file((dir / "f.h").c_str(), kReplace);
          file.WriteHuge("new text", 8);
          ::raise(nSignal);
        } catch (...) {
        }
        ::_exit(0);  // reached only when the signal did not end the process
      }
      int nStatus = 0;
      ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == nSignal) << "status " << nStatus;
      if (bInPlace) {
        EXPECT_EQ(NamesIn(dir.Path(), ".f.h.pelmoric-journal").size(), 1u);
        std::string strStderr;
        COutcome outcome;
        EXPECT_EQ(OpenAndRead(dir / "f.h", strStderr, outcome), "old");
        EXPECT_EQ(outcome, COutcome());
      }
      EXPECT_EQ(ReadFileBytes(dir / "f.h"), "old");
      EXPECT_TRUE(Leftovers(dir.Path()).empty());
    }
  }
}

// The record of temporary files has no fixed size, and every thread's file is in it.
TEST_F(FileTest, SignalRemovesTheTemporaryFilesOfEveryThread) {
  const int kThreads = 12;
  for (int n = 0; n < kThreads; ++n) WriteFileBytes(Path("f" + std::to_string(n) + ".h"), "old");
  pid_t pid = ::fork();
  if (pid == 0) {
    std::atomic<int> nOpen{0};
    std::vector<std::thread> vecThreads;
    for (int n = 0; n < kThreads; ++n) {
      vecThreads.emplace_back([&, n] {
        CFile file(Path("f" + std::to_string(n) + ".h").c_str(), kReplace);
        file.WriteHuge("new", 3);
        ++nOpen;
        for (;;) ::pause();
      });
    }
    while (nOpen < kThreads) ::usleep(1000);
    ::kill(::getpid(), SIGTERM);
    for (;;) ::pause();
  }
  int nStatus = 0;
  ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGTERM) << "status " << nStatus;
  EXPECT_EQ(Leftovers(m_dir.Path()), std::vector<std::string>());
  for (int n = 0; n < kThreads; ++n)
    EXPECT_EQ(ReadFileBytes(Path("f" + std::to_string(n) + ".h")), "old");
}

TEST_F(FileTest, ThreadsSavingDifferentFilesAtOnceEachGetTheirText) {
  const int kThreads = 8;
  const int kRounds = 40;
  for (int n = 0; n < kThreads; ++n) {
    WriteFileBytes(Path("f" + std::to_string(n) + ".h"), "old");
    if (n % 2 == 1) {
      ASSERT_EQ(::link(Path("f" + std::to_string(n) + ".h").c_str(),
                       Path("g" + std::to_string(n) + ".h").c_str()),
                0);
    }
  }
  std::vector<std::thread> vecThreads;
  std::atomic<int> nFailures{0};
  for (int n = 0; n < kThreads; ++n) {
    vecThreads.emplace_back([&, n] {
      for (int nRound = 0; nRound < kRounds; ++nRound) {
        std::string strText = "thread " + std::to_string(n) + " round " + std::to_string(nRound);
        if (Attempt([&] { Replace(Path("f" + std::to_string(n) + ".h"), strText); }).bThrew)
          ++nFailures;
      }
    });
  }
  for (std::thread& thread : vecThreads) thread.join();
  EXPECT_EQ(nFailures, 0);
  for (int n = 0; n < kThreads; ++n) {
    EXPECT_EQ(ReadFileBytes(Path("f" + std::to_string(n) + ".h")),
              "thread " + std::to_string(n) + " round " + std::to_string(kRounds - 1));
  }
  EXPECT_EQ(Leftovers(m_dir.Path()), std::vector<std::string>());
  EXPECT_EQ(StateJournals(), std::vector<std::string>());
}

// The clean-up handlers come with the first replacement and stay (one call a signal, once a
// process); a signal ignored before is left ignored, and SIGXFSZ is ignored only while a save
// is open.
TEST_F(FileTest, SignalHandlersFromTheFirstReplacementOn) {
  auto handler = [](int nSignal) {
    struct sigaction sa;
    ::sigaction(nSignal, nullptr, &sa);
    return sa.sa_handler;
  };
  struct sigaction saIgnore = {};
  saIgnore.sa_handler = SIG_IGN;
  struct sigaction saHupOld;
  ASSERT_EQ(::sigaction(SIGHUP, &saIgnore, &saHupOld), 0);  // as under nohup
  ASSERT_EQ(handler(SIGXFSZ), SIG_DFL);
  for (int nRound = 0; nRound < 2; ++nRound) {
    SCOPED_TRACE(nRound == 0 ? "first replacement" : "second replacement");
    CFile file(Path("f.h").c_str(), kReplace);
    EXPECT_NE(handler(SIGTERM), SIG_DFL);
    EXPECT_NE(handler(SIGINT), SIG_DFL);
    EXPECT_NE(handler(SIGUSR1), SIG_DFL);
    EXPECT_EQ(handler(SIGHUP), SIG_IGN);
    EXPECT_EQ(handler(SIGXFSZ), SIG_IGN);  // the write fails with EFBIG instead
    file.Close();
    EXPECT_NE(handler(SIGTERM), SIG_DFL);
    EXPECT_EQ(handler(SIGXFSZ), SIG_DFL);
    EXPECT_EQ(handler(SIGHUP), SIG_IGN);
  }
  ::sigaction(SIGHUP, &saHupOld, nullptr);
}

// After its saves, a signal still ends the process as its default action would, leaving the
// files as they are.
TEST_F(FileTest, SignalAfterTheSavesEndsTheProcessAsByDefault) {
  for (int nSignal : {SIGTERM, SIGUSR1, SIGRTMIN}) {
    SCOPED_TRACE(nSignal);
    WriteFileBytes(Path("f.h"), "old");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      CFile file(Path("f.h").c_str(), kReplace);
      file.WriteHuge("new", 3);
      file.Close();
      ::raise(nSignal);
      ::_exit(0);
    }
    int nStatus = 0;
    ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == nSignal);
    EXPECT_EQ(ReadFileBytes(Path("f.h")), "new");
    EXPECT_TRUE(Leftovers(m_dir.Path()).empty());
  }
}

TEST_F(FileTest, OperationsAfterFailedWriteRaise) {
  WriteFileBytes(Path("f.h"), "old");
  CFile file(Path("f.h").c_str(), kReplace);
  faultshim::FailWritesAfter(0, EIO);
  EXPECT_EQ(Attempt([&] { file.WriteHuge("new", 3); }), Raised(CFileException::hardIO, EIO));
  faultshim::Reset();
  EXPECT_EQ(Attempt([&] { file.Close(); }), Raised(CFileException::generic, EBADF));
  EXPECT_EQ(ReadFileBytes(Path("f.h")), "old");
  EXPECT_TRUE(Leftovers(m_dir.Path()).empty());
}

// --- What the save writes to ----------------------------------------------------------------

TEST_F(FileTest, FolderIsSyncedOnceAfterTheRename) {
  WriteFileBytes(Path("f.h"), "old");
  Replace(Path("f.h"), "new");
  EXPECT_EQ(faultshim::FolderFsyncs(), 1);

  // A failed folder sync is reported, with the new text already in place.
  faultshim::FailNextFolderFsync(EIO);
  EXPECT_EQ(Attempt([&] { Replace(Path("f.h"), "newer"); }), Raised(CFileException::hardIO, EIO));
  EXPECT_EQ(ReadFileBytes(Path("f.h")), "newer");
  EXPECT_TRUE(Leftovers(m_dir.Path()).empty());
}

TEST_F(FileTest, FifoIsNeverOpened) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0666), 0);
  faultshim::CountOpensOf("fifo");
  const std::string strPath = Path("fifo");
  EXPECT_EQ(Attempt([&] { CFile file(strPath.c_str(), kRead); }),
            Raised(CFileException::generic, -1));
  EXPECT_EQ(Attempt([&] { Replace(strPath, "new"); }), Raised(CFileException::generic, -1));
  EXPECT_EQ(Attempt([&] { CFile::CheckReplace(strPath.c_str()); }),
            Raised(CFileException::generic, -1));
  EXPECT_EQ(Attempt([&] { CFileLock lock(strPath.c_str()); }), COutcome());
  EXPECT_EQ(faultshim::OpensCounted(), 0);
}

TEST_F(FileTest, NameNearTheLongestGetsAShortTemporaryName) {
  const std::string strName = std::string(NAME_MAX - 2, 'n') + ".h";
  WriteFileBytes(Path(strName), "old");
  CFile file(Path(strName).c_str(), kReplace);
  file.WriteHuge("new", 3);
  std::vector<std::string> vecTemps = Leftovers(m_dir.Path());
  ASSERT_EQ(vecTemps.size(), 1u);
  EXPECT_LE(vecTemps[0].size(), static_cast<size_t>(NAME_MAX));
  EXPECT_EQ(vecTemps[0].rfind("." + strName.substr(0, 40), 0), 0u) << vecTemps[0];
  file.Close();
  EXPECT_EQ(ReadFileBytes(Path(strName)), "new");
  EXPECT_TRUE(Leftovers(m_dir.Path()).empty());
}

// Between the lock (and the load under it) and the save, another program changes what the
// target's name refers to. The save must neither write through the new name nor over it.
TEST_F(FileTest, NameChangedSinceItWasLockedIsNotWritten) {
  struct CRow {
    const char* lpszName;
    bool bExisting;                  // the target exists when it is locked
    std::function<void()> fnChange;  // what the other program does
    bool bAfterOpen;                 // it does so after the save opened, before Close
    const char* lpszTargetAfter;     // the target's text afterwards, null when it is gone
  };
  const std::string strTarget = Path("t.h");
  const std::string strOther = Path("other.h");
  auto swapForLink = [&] {
    ASSERT_EQ(::unlink(strTarget.c_str()), 0);
    ASSERT_EQ(::symlink("other.h", strTarget.c_str()), 0);
  };
  auto swapForFile = [&] {
    WriteFileBytes(Path("moved.h"), "moved");
    ASSERT_EQ(::rename(Path("moved.h").c_str(), strTarget.c_str()), 0);
  };
  auto remove = [&] { ASSERT_EQ(::unlink(strTarget.c_str()), 0); };
  auto create = [&] { WriteFileBytes(strTarget, "made"); };
  const CRow aRows[] = {
      {"swapped for a link to another file", true, swapForLink, false, "other"},
      {"swapped for a link after the save opened", true, swapForLink, true, "other"},
      {"replaced by another file", true, swapForFile, false, "moved"},
      {"replaced by another file after the save opened", true, swapForFile, true, "moved"},
      {"removed after the save opened", true, remove, true, nullptr},
      {"a new file made under the name", false, create, false, "made"},
      {"a new file made after the save opened", false, create, true, "made"},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    ::unlink(strTarget.c_str());
    WriteFileBytes(strOther, "other");
    if (row.bExisting) WriteFileBytes(strTarget, "old");
    COutcome outcome = Attempt([&] {
      CFileLock lock(strTarget.c_str());
      if (row.bExisting) {
        CFile load(strTarget.c_str(), kRead);
        load.Close();
      }
      if (!row.bAfterOpen) row.fnChange();
      CFile file(strTarget.c_str(), kReplace);
      file.WriteHuge("new", 3);
      if (row.bAfterOpen) row.fnChange();
      file.Close();
    });
    EXPECT_EQ(outcome, Raised(CFileException::sharingViolation, -1));
    EXPECT_EQ(ReadFileBytes(strOther), "other");
    if (row.lpszTargetAfter != nullptr)
      EXPECT_EQ(ReadFileBytes(strTarget), row.lpszTargetAfter);
    else
      EXPECT_FALSE(FileExists(strTarget));
    EXPECT_TRUE(Leftovers(m_dir.Path()).empty());
  }
}

TEST_F(FileTest, ReadingALockedPathReadsTheLockedFile) {
  WriteFileBytes(Path("t.h"), "locked");
  CFileLock lock(Path("t.h").c_str());
  WriteFileBytes(Path("moved.h"), "moved");
  ASSERT_EQ(::rename(Path("moved.h").c_str(), Path("t.h").c_str()), 0);
  CFile file(Path("t.h").c_str(), kRead);
  char aText[16] = {};
  EXPECT_EQ(file.ReadHuge(aText, sizeof aText), 6u);
  EXPECT_STREQ(aText, "locked");
}

// The owner and group of a replacement are its writer's unless it may give it the target's:
// a file of another owner or group is rewritten in place instead, and keeps both.
TEST_F(FileTest, ReplacementThatCouldNotKeepOwnerIsRewrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give files to other owners";
  struct CRow {
    const char* lpszName;
    uid_t uid;
    gid_t gid;
    mode_t modeFolder;
  };
  const CRow aRows[] = {
      {"another user's writable file", 1, 1, 0777},
      {"own file of a group the writer is not in", kNobody, 0, 0777},
      {"another user's writable file in a sticky folder", 1, 1, 01777},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), row.modeFolder), 0);
    const std::string strPath = dir / "f.h";
    WriteFileBytes(strPath, "old content");
    ASSERT_EQ(::chown(strPath.c_str(), row.uid, row.gid), 0);
    ASSERT_EQ(::chmod(strPath.c_str(), 0666), 0);
    ino_t inoOld = StatOf(strPath).st_ino;
    EXPECT_EQ(AttemptUnprivileged([&] { Replace(strPath, "new"); }), COutcome());
    EXPECT_EQ(ReadFileBytes(strPath), "new");
    struct stat st = StatOf(strPath);
    EXPECT_EQ(st.st_ino, inoOld);
    EXPECT_EQ(st.st_uid, row.uid);
    EXPECT_EQ(st.st_gid, row.gid);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
  }
}

// --- ACLs --------------------------------------------------------------------------------------

// getfacl's entries for strPath without its header, or "" when getfacl fails.
std::string AclOf(const std::string& strPath) {
  testsupport::CRunResult r =
      testsupport::RunProgram({"getfacl", "--omit-header", "--numeric", "--", strPath}, "/");
  return r.nExitStatus == 0 ? r.strStdout : "";
}

bool SetAcl(const std::string& strSpec, const std::string& strPath) {
  return testsupport::RunProgram({"setfacl", "-m", strSpec, "--", strPath}, "/").nExitStatus == 0;
}

class AclTest : public FileTest {
 protected:
  void SetUp() override {
    if (!SetAcl("u:65534:r", m_dir.Path()))
      GTEST_SKIP() << "no setfacl, or this filesystem takes no ACL";
  }
};

TEST_F(AclTest, ReplacementCarriesExactlyTheTargetsAcl) {
  struct CRow {
    const char* lpszName;
    const char* lpszTargetAcl;  // null: permission bits only
    const char* lpszFolderDefault;
  };
  const CRow aRows[] = {
      {"target with an ACL", "u:65534:r", nullptr},
      {"target without one, folder with a default ACL", nullptr, "d:u:65534:rw"},
      {"target with an ACL, folder with another default", "u:65534:r", "d:u:65534:rw,d:g:1:rwx"},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    if (row.lpszFolderDefault != nullptr) {
      ASSERT_TRUE(SetAcl(row.lpszFolderDefault, dir.Path()));
    }
    const std::string strPath = dir / "f.h";
    WriteFileBytes(strPath, "old");
    ASSERT_EQ(::chmod(strPath.c_str(), 0640), 0);
    // The folder's default reached the old file when it was made; its ACL is what it has now.
    if (row.lpszTargetAcl != nullptr) {
      ASSERT_TRUE(SetAcl(row.lpszTargetAcl, strPath));
    } else {
      ASSERT_TRUE(::removexattr(strPath.c_str(), "system.posix_acl_access") == 0 ||
                  errno == ENODATA);
    }
    const std::string strBefore = AclOf(strPath);
    const mode_t modeBefore = ModeOf(strPath);
    ASSERT_NE(strBefore, "");
    Replace(strPath, "new");
    EXPECT_EQ(AclOf(strPath), strBefore);
    EXPECT_EQ(ModeOf(strPath), modeBefore);
  }
}

TEST_F(AclTest, NewFileFollowsTheFoldersDefaultAclAsARedirectionWould) {
  ASSERT_TRUE(SetAcl("d:u::rw,d:g::r,d:o::-,d:u:65534:rw", m_dir.Path()));
  mode_t maskOld = ::umask(077);  // not applied where a default ACL exists
  testsupport::CRunResult r =
      testsupport::RunProgram({"sh", "-c", "umask 077; : > shell.h"}, m_dir.Path());
  Replace(Path("made.h"), "text");
  ::umask(maskOld);
  ASSERT_EQ(r.nExitStatus, 0);
  EXPECT_NE(AclOf(Path("made.h")).find("user:65534:rw-"), std::string::npos);
  EXPECT_EQ(AclOf(Path("made.h")), AclOf(Path("shell.h")));
  EXPECT_EQ(ModeOf(Path("made.h")), ModeOf(Path("shell.h")));
}

// --- Locks -------------------------------------------------------------------------------------
// Locks and save groups are tested on every system in FileLock_test.cpp; here, what only POSIX
// has: the folder syncs of a group's commit and a process that ends without committing.

// --- Checking that a save could be made --------------------------------------------------------

TEST_F(FileTest, CheckReplaceRaisesWhatTheSaveWould) {
  OpenFolderToAll();
  WriteFileBytes(Path("plain.h"), "old");
  ASSERT_EQ(::chmod(Path("plain.h").c_str(), 0666), 0);
  WriteFileBytes(Path("readonly.h"), "old");
  ASSERT_EQ(::chmod(Path("readonly.h").c_str(), 0444), 0);
  WriteFileBytes(Path("closed/open.h"), "old");
  ASSERT_EQ(::chmod(Path("closed/open.h").c_str(), 0666), 0);
  WriteFileBytes(Path("closed/writeonly.h"), "old");
  ASSERT_EQ(::chmod(Path("closed/writeonly.h").c_str(), 0222), 0);
  ASSERT_EQ(::chmod(Path("closed").c_str(), 0555), 0);
  struct CRow {
    const char* lpszName;
    const char* lpszFile;
  };
  const CRow aRows[] = {
      {"writable file", "plain.h"},
      {"new file", "new.h"},
      {"missing folder", "nowhere/new.h"},
      {"read-only file", "readonly.h"},
      {"new file in a read-only folder", "closed/new.h"},
      {"writable file in a read-only folder (rewritten in place)", "closed/open.h"},
      {"write-only file in a read-only folder", "closed/writeonly.h"},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    const std::string strPath = Path(row.lpszFile);
    COutcome checked = AttemptUnprivileged([&] { CFile::CheckReplace(strPath.c_str()); });
    EXPECT_TRUE(Leftovers(m_dir.Path()).empty());
    EXPECT_TRUE(Leftovers(Path("closed")).empty());
    COutcome saved = AttemptUnprivileged([&] { Replace(strPath, "new"); });
    EXPECT_EQ(checked, saved);
  }
}

// --- Save groups -------------------------------------------------------------------------------

TEST_F(FileTest, SaveGroupSyncsEachFolderOnceAtCommit) {
  WriteFileBytes(Path("a/one.h"), "old one");
  WriteFileBytes(Path("a/two.h"), "old two");
  WriteFileBytes(Path("b/three.h"), "old three");
  const std::vector<std::string> vecPaths = {Path("a/one.h"), Path("a/two.h"), Path("b/three.h"),
                                             Path("b/new.h")};
  CSaveGroup group;
  for (const std::string& strPath : vecPaths) Replace(strPath, "new " + strPath);
  faultshim::Reset();
  EXPECT_TRUE(group.Commit().empty());
  for (const std::string& strPath : vecPaths) EXPECT_EQ(ReadFileBytes(strPath), "new " + strPath);
  EXPECT_EQ(faultshim::FolderFsyncs(), 2);  // each folder once
}

// What a commit could not make durable or put in place is listed, target by target, and no
// temporary file stays.
TEST_F(FileTest, SaveGroupCommitListsEveryTargetThatFailed) {
  struct CRow {
    const char* lpszName;
    std::function<void()> fnFault;
    std::vector<std::string> vecFailed;  // as the exceptions name them
    std::string strA, strB;              // what a.h and b.h hold after the commit
  };
  const std::vector<CRow> rows = {
      // The filesystem cannot be synced at once, and the first file cannot be synced alone.
      {"a file cannot be made durable",
       [] {
         faultshim::FailNextSyncfs(EIO);
         faultshim::FailNextFsync(EIO);
       },
       {"a.h"},
       "old a",
       "new b"},
      // The new texts are in place, but not yet durable: each target of the folder is named.
      {"the folder cannot be synced",
       [] { faultshim::FailNextFolderFsync(EIO); },
       {"a.h", "b.h"},
       "new a",
       "new b"},
  };
  for (const CRow& row : rows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    WriteFileBytes(dir / "a.h", "old a");
    WriteFileBytes(dir / "b.h", "old b");
    CSaveGroup group;
    Replace(dir / "a.h", "new a");
    Replace(dir / "b.h", "new b");
    row.fnFault();
    std::vector<std::string> vecFailed;
    for (const CFileException& e : group.Commit()) {
      EXPECT_EQ(e.m_lOsError, EIO);
      vecFailed.push_back(NameOf(e.m_strFileName.str()));
    }
    faultshim::Reset();
    EXPECT_EQ(vecFailed, row.vecFailed);
    EXPECT_EQ(ReadFileBytes(dir / "a.h"), row.strA);
    EXPECT_EQ(ReadFileBytes(dir / "b.h"), row.strB);
    EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>());
  }
}

// A file made under a new target's name after the last check, just before the rename, is not
// overwritten.
TEST_F(FileTest, NameMadeJustBeforeTheRenameIsKept) {
  {
    CFile file(Path("n.h").c_str(), kReplace);
    file.WriteHuge("mine", 4);
    faultshim::MakeBeforeNextRename(Path("n.h"), "theirs");
    EXPECT_EQ(Attempt([&] { file.Close(); }), Raised(CFileException::sharingViolation, -1));
    faultshim::Reset();
  }
  EXPECT_EQ(ReadFileBytes(Path("n.h")), "theirs");
  EXPECT_EQ(Leftovers(m_dir.Path()), std::vector<std::string>());
}

TEST_F(FileTest, CrashBeforeCommitLeavesEveryTargetItsOldText) {
  WriteFileBytes(Path("a.h"), "old a");
  WriteFileBytes(Path("b.h"), "old b");
  pid_t pid = ::fork();
  if (pid == 0) {
    try {
      CSaveGroup group;
      Replace(Path("a.h"), "new a");
      Replace(Path("b.h"), "new b");
      Replace(Path("c.h"), "new c");
      ::_exit(0);  // ends the process as a crash would, before the group could commit
    } catch (...) {
    }
    ::_exit(1);
  }
  int nStatus = 0;
  ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
  EXPECT_EQ(ReadFileBytes(Path("a.h")), "old a");
  EXPECT_EQ(ReadFileBytes(Path("b.h")), "old b");
  EXPECT_FALSE(FileExists(Path("c.h")));
}

}  // namespace
