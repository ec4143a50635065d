// Faults and bad input, end to end on the built binary. Every case ends in one of two ways:
// the target is replaced whole by exactly the new text, or it is left as it was (bytes, kind
// and links) with a message on standard error; never half-written, and no temporary file is
// left in any folder. Permission cases run the binary as user 65534 when the tests run as
// root, as root ignores permission bits; a full disk is a small tmpfs mounted for the test.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/Journal.h"
#include "tests/SkeletonText.h"
#include "tests/TestSupport.h"

using namespace testsupport;
using namespace std::string_literals;

extern char** environ;

namespace {

const std::string kCrLf = "\r\n";

// A target with a section of CFoo, and what H gives for it.
const std::string kHead = "// head\r\n#include \"Foo.h\"\r\n";
const std::string kTail = "// tail\r\n";
const std::string kOld = kHead + BeginLine("CFoo") + "old contents\r\n" + EndLine("CFoo") + kTail;
const std::string kNewH =
    kHead + BeginLine("CFoo") + DeclarationOf("CFoo") + EndLine("CFoo") + kTail;

bool IsRoot() { return ::geteuid() == 0; }

// Compares a file with the bytes expected, telling sizes and the first difference rather than
// printing megabytes.
::testing::AssertionResult HoldsBytes(const std::string& strPath, const std::string& strExpected) {
  std::string strActual = ReadFileBytes(strPath);
  if (strActual == strExpected) return ::testing::AssertionSuccess();
  size_t n = 0;
  while (n < strActual.size() && n < strExpected.size() && strActual[n] == strExpected[n]) ++n;
  return ::testing::AssertionFailure()
         << strPath << " holds " << strActual.size() << " bytes, expected " << strExpected.size()
         << "; the first difference is at byte " << n;
}

// What a path is, without following a final link: its kind and, for a file, its bytes (for a
// large one, its size and first bytes), for a link where it points.
std::string Describe(const std::string& strPath) {
  struct stat st;
  if (::lstat(strPath.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) {
    char buf[4096];
    ssize_t n = ::readlink(strPath.c_str(), buf, sizeof buf);
    return "link to " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISCHR(st.st_mode)) return "device";
  if (st.st_size > (64 << 20)) {
    int fd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    std::string strHead(4096, '\0');
    ssize_t n = fd >= 0 ? ::pread(fd, &strHead[0], strHead.size(), 0) : -1;
    if (fd >= 0) ::close(fd);
    strHead.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return "file of " + std::to_string(st.st_size) + " bytes, " + std::to_string(st.st_blocks) +
           " blocks, starting " + strHead;
  }
  return "file " + ReadFileBytes(strPath);
}

// Names under strDir that look like a temporary file of the tool (".NAME.pelmoric-XXXXXX").
std::vector<std::string> TempFiles(const std::string& strDir) {
  std::vector<std::string> vecFound;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(strDir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string strName = it->path().filename().string();
    if (strName.find(".pelmoric-") != std::string::npos) vecFound.push_back(it->path().string());
  }
  return vecFound;
}

ino_t Inode(const std::string& strPath) {
  struct stat st;
  return ::stat(strPath.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The binary, copied where user 65534 may run it whatever the build folder's permissions; the
// copy goes with its folder when the tests end.
const std::string& ReachableBinary() {
  static CTempDir dir;
  static std::string strBinary;
  if (strBinary.empty()) {
    ::chmod(dir.Path().c_str(), 0755);
    strBinary = dir / "pelmoric";
    std::filesystem::copy_file(PelmoricBinary(), strBinary);
    ::chmod(strBinary.c_str(), 0755);
  }
  return strBinary;
}

// Runs the tool under a time limit, so that a hang fails the case (status 124 or 137) instead
// of the whole run; as user 65534 when asked and root.
CRunResult RunBinary(const std::vector<std::string>& vecArgs, const std::string& strDir,
                     bool bAsOther = false, const std::vector<std::string>& vecEnv = {}) {
  std::vector<std::string> vecArgv{"timeout", "-s", "KILL", "30"};
  std::vector<std::string> vecEnvAll = vecEnv;
  if (bAsOther && IsRoot()) {
    for (const char* lpsz : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"})
      vecArgv.push_back(lpsz);
    // Root's home is not the other user's: its journals go to a state folder of its own.
    static CTempDir s_dirState;
    ::chmod(s_dirState.Path().c_str(), 01777);
    vecEnvAll.push_back("XDG_STATE_HOME=" + s_dirState.Path());
  }
  vecArgv.push_back(ReachableBinary());
  vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
  return RunProgram(vecArgv, strDir, vecEnvAll);
}

// The same with --exit-code (0 done, 1 failed).
CRunResult RunTool(const std::vector<std::string>& vecArgs, const std::string& strDir,
                   bool bAsOther = false, const std::vector<std::string>& vecEnv = {}) {
  std::vector<std::string> vecWithOption{"--exit-code"};
  vecWithOption.insert(vecWithOption.end(), vecArgs.begin(), vecArgs.end());
  return RunBinary(vecWithOption, strDir, bAsOther, vecEnv);
}

// Makes a folder and everything in it reachable and writable for user 65534 (and anyone).
void OpenToOthers(const std::string& strDir) {
  ::chmod(strDir.c_str(), 0777);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(strDir)) {
    if (!entry.is_symlink()) ::chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
  }
}

void Symlink(const std::string& strTo, const std::string& strLink) {
  ASSERT_EQ(::symlink(strTo.c_str(), strLink.c_str()), 0) << strLink << ": " << strerror(errno);
}

// A sparse file: strStart at offset 0, then holes up to qwSize bytes.
void WriteSparse(const std::string& strPath, const std::string& strStart,
                 unsigned long long qwSize) {
  WriteFileBytes(strPath, strStart);
  ASSERT_EQ(::truncate(strPath.c_str(), static_cast<off_t>(qwSize)), 0) << strerror(errno);
}

enum class EOutcome { kReplaced, kUnchanged };

struct CFaultCase {
  const char* lpszName;
  std::function<void(const CTempDir&)> fnSetUp;
  std::vector<std::string> vecArgs;
  std::string strTarget;  // the file whose bytes the case is about, relative to the folder
  EOutcome eOutcome;
  std::string strExpected;  // kReplaced: the target's new bytes
  std::string strMessage;   // kUnchanged: a piece of what standard error must say
  bool bAsOther = false;    // run as user 65534 (when root) with everything made reachable
  std::function<void(const CTempDir&)> fnCheck = nullptr;  // further checks after the run
  std::string strWorkDir = "";                             // relative folder to run in
  bool bNeedsRoot = false;  // only root can give the target to another owner
};

const char kFileError[] = "Erreur de fichier !!!";

TEST(FaultInjection, EveryCaseReplacesTheTargetWholeOrLeavesItAsItWas) {
  ino_t inoBefore = 0;
  const std::string strBytes = "\x00\x01\x1a\xff\xfe\r\x0a\n\x00"s;
  const std::string strBinaryOld =
      strBytes + BeginLine("CFoo") + strBytes + EndLine("CFoo") + strBytes;
  const std::string strBinaryNew =
      strBytes + BeginLine("CFoo") + DeclarationOf("CFoo") + EndLine("CFoo") + strBytes;
  const unsigned long long kOver4GiB = 0x100000000ull + 16;

  const std::vector<CFaultCase> vecCases = {
      {"read-only target",
       [](const CTempDir& d) {
         WriteFileBytes(d / "t.h", kOld);
         OpenToOthers(d.Path());
         ::chmod((d / "t.h").c_str(), 0444);
       },
       {"H", "t.h", "-", "CFoo"},
       "t.h",
       EOutcome::kUnchanged,
       "",
       kFileError,
       true},
      {"target of another owner in a folder open to all",
       [](const CTempDir& d) {
         WriteFileBytes(d / "t.h", kOld);
         OpenToOthers(d.Path());
         ::chmod((d / "t.h").c_str(), 0644);
       },
       {"H", "t.h", "-", "CFoo"},
       "t.h",
       EOutcome::kUnchanged,
       "",
       kFileError,
       true,
       nullptr,
       "",
       true},
      {"folder that takes no new file: rewritten in place",
       [&inoBefore](const CTempDir& d) {
         WriteFileBytes(d / "t.h", kOld);
         OpenToOthers(d.Path());
         ::chmod(d.Path().c_str(), 0555);
         inoBefore = Inode(d / "t.h");
       },
       {"H", "t.h", "-", "CFoo"},
       "t.h",
       EOutcome::kReplaced,
       kNewH,
       "",
       true,
       [&inoBefore](const CTempDir& d) { EXPECT_EQ(Inode(d / "t.h"), inoBefore); }},
      {"target is a folder",
       [](const CTempDir& d) { std::filesystem::create_directory(d / "t.h"); },
       {"H", "t.h", "-", "CFoo"},
       "t.h",
       EOutcome::kUnchanged,
       "",
       kFileError},
      {"symbolic link to a file: the file changes, the link stays",
       [](const CTempDir& d) {
         WriteFileBytes(d / "sub/real.h", kOld);
         Symlink("sub/real.h", d / "t.h");
       },
       {"H", "t.h", "-", "CFoo"},
       "sub/real.h",
       EOutcome::kReplaced,
       kNewH,
       "",
       false,
       [](const CTempDir& d) { EXPECT_EQ(Describe(d / "t.h"), "link to sub/real.h"); }},
      {"chain of links across folders",
       [](const CTempDir& d) {
         WriteFileBytes(d / "a/b/real.h", kOld);
         Symlink("b/real.h", d / "a/link.h");
         Symlink("a/link.h", d / "t.h");
       },
       {"H", "t.h", "-", "CFoo"},
       "a/b/real.h",
       EOutcome::kReplaced,
       kNewH,
       "",
       false,
       [](const CTempDir& d) {
         EXPECT_EQ(Describe(d / "t.h"), "link to a/link.h");
         EXPECT_EQ(Describe(d / "a/link.h"), "link to b/real.h");
       }},
      {"dangling symbolic link: the file it names is made",
       [](const CTempDir& d) { Symlink("new.h", d / "t.h"); },
       {"H", "t.h", "-", "CFoo"},
       "new.h",
       EOutcome::kReplaced,
       BeginLine("CFoo") + DeclarationOf("CFoo") + EndLine("CFoo"),
       "",
       false,
       [](const CTempDir& d) { EXPECT_EQ(Describe(d / "t.h"), "link to new.h"); }},
      {"symbolic link loop",
       [](const CTempDir& d) {
         Symlink("b.h", d / "a.h");
         Symlink("a.h", d / "b.h");
       },
       {"H", "a.h", "-", "CFoo"},
       "a.h",
       EOutcome::kUnchanged,
       "",
       kFileError,
       false,
       [](const CTempDir& d) { EXPECT_EQ(Describe(d / "b.h"), "link to a.h"); }},
      {"hard-linked target: every name sees the new text",
       [](const CTempDir& d) {
         WriteFileBytes(d / "t.h", kOld);
         ASSERT_EQ(::link((d / "t.h").c_str(), (d / "other.h").c_str()), 0);
       },
       {"H", "t.h", "-", "CFoo"},
       "t.h",
       EOutcome::kReplaced,
       kNewH,
       "",
       false,
       [](const CTempDir& d) {
         EXPECT_EQ(Inode(d / "other.h"), Inode(d / "t.h"));
         EXPECT_EQ(ReadFileBytes(d / "other.h"), kNewH);
       }},
      {"binary target: NUL, 0x1A, lone LF and bytes over 127 around the section",
       [&strBinaryOld](const CTempDir& d) { WriteFileBytes(d / "t.h", strBinaryOld); },
       {"H", "t.h", "-", "CFoo"},
       "t.h",
       EOutcome::kReplaced,
       strBinaryNew,
       ""},
      {"binary section contents copied by L",
       [&strBinaryOld](const CTempDir& d) {
         WriteFileBytes(d / "src/t.h", strBinaryOld);
         WriteFileBytes(d / "dst/t.h", kOld);
       },
       {"L", "src/t.h", "dst", "src", "CFoo"},
       "dst/t.h",
       EOutcome::kReplaced,
       kHead + BeginLine("CFoo") + strBytes + EndLine("CFoo") + kTail,
       ""},
      {"class name with blanks",
       [](const CTempDir& d) { WriteFileBytes(d / "t.h", kOld); },
       {"H", "t.h", "-", "C Foo  Bar"},
       "t.h",
       EOutcome::kReplaced,
       kOld + BeginLine("C Foo  Bar") + DeclarationOf("C Foo  Bar") + EndLine("C Foo  Bar"),
       ""},
      {"class name with slashes",
       [](const CTempDir& d) { WriteFileBytes(d / "t.h", kOld); },
       {"H", "t.h", "-", "C/Foo//"},
       "t.h",
       EOutcome::kReplaced,
       kOld + BeginLine("C/Foo//") + DeclarationOf("C/Foo//") + EndLine("C/Foo//"),
       ""},
      {"class name holding %%: a section of a longer name is not taken",
       [](const CTempDir& d) { WriteFileBytes(d / "t.h", kOld); },
       {"H", "t.h", "-", "CF%%oo"},
       "t.h",
       EOutcome::kReplaced,
       kOld + BeginLine("CF%%oo") + DeclarationOf("CF%%oo") + EndLine("CF%%oo"),
       ""},
      {"class name with bytes over 127",
       [](const CTempDir& d) { WriteFileBytes(d / "t.h", kOld); },
       {"H", "t.h", "-", "C\xc4\xe9\xff"},
       "t.h",
       EOutcome::kReplaced,
       kOld + BeginLine("C\xc4\xe9\xff") + DeclarationOf("C\xc4\xe9\xff") +
           EndLine("C\xc4\xe9\xff"),
       ""},
      {"folders with blanks on the way to the files",
       [](const CTempDir& d) {
         WriteFileBytes(d / "my project/src/t.h",
                        kHead + BeginLine("CFoo") + "new\r\n" + EndLine("CFoo"));
         WriteFileBytes(d / "my project/dst/t.h", kOld);
       },
       {"L", "src/t.h", "dst", "src", "CFoo"},
       "my project/dst/t.h",
       EOutcome::kReplaced,
       kHead + BeginLine("CFoo") + "new\r\n" + EndLine("CFoo") + kTail,
       "",
       false,
       nullptr,
       "my project"},
      {"FIFO as target",
       [](const CTempDir& d) { ASSERT_EQ(::mkfifo((d / "t.h").c_str(), 0644), 0); },
       {"H", "t.h", "-", "CFoo"},
       "t.h",
       EOutcome::kUnchanged,
       "",
       kFileError},
      {"FIFO as source",
       [](const CTempDir& d) {
         std::filesystem::create_directories(d / "src");
         ASSERT_EQ(::mkfifo((d / "src/t.h").c_str(), 0644), 0);
         WriteFileBytes(d / "dst/t.h", kOld);
       },
       {"F", "src/t.h", "dst", "src"},
       "dst/t.h",
       EOutcome::kUnchanged,
       "",
       kFileError},
      {"/dev/zero as source",
       [](const CTempDir& d) { WriteFileBytes(d / "dst/zero", kOld); },
       {"L", "/dev/zero", "dst", "/dev", "CFoo"},
       "dst/zero",
       EOutcome::kUnchanged,
       "",
       kFileError},
      {"/dev/zero as target",
       [](const CTempDir&) {},
       {"H", "/dev/zero", "-", "CFoo"},
       "/dev/zero",
       EOutcome::kUnchanged,
       "",
       kFileError},
      {"target over 4 GiB (sparse) is refused, not cut",
       [&](const CTempDir& d) { WriteSparse(d / "t.h", kOld, kOver4GiB); },
       {"H", "t.h", "-", "CFoo"},
       "t.h",
       EOutcome::kUnchanged,
       "",
       "Creation of CFoo in t.h"},
      {"source over 4 GiB (sparse) is refused",
       [&](const CTempDir& d) {
         WriteSparse(d / "src/t.h", kOld, kOver4GiB);
         WriteFileBytes(d / "dst/t.h", kOld);
       },
       {"F", "src/t.h", "dst", "src"},
       "dst/t.h",
       EOutcome::kUnchanged,
       "",
       "Copy of src/t.h"},
  };

  for (const CFaultCase& c : vecCases) {
    SCOPED_TRACE(c.lpszName);
    if (c.bNeedsRoot && !IsRoot()) continue;
    CTempDir dir;
    c.fnSetUp(dir);
    const std::string strWorkDir = c.strWorkDir.empty() ? dir.Path() : dir / c.strWorkDir;
    const std::string strTarget = c.strTarget[0] == '/' ? c.strTarget : dir / c.strTarget;
    const std::string strBefore = Describe(strTarget);

    CRunResult r = RunTool(c.vecArgs, strWorkDir, c.bAsOther);

    if (c.eOutcome == EOutcome::kReplaced) {
      EXPECT_EQ(r.nExitStatus, 0) << r.strStderr;
      EXPECT_EQ(r.strStderr, "");
      EXPECT_EQ(Describe(strTarget), "file " + c.strExpected);
    } else {
      EXPECT_EQ(r.nExitStatus, 1) << r.strStderr;
      EXPECT_NE(r.strStderr.find(c.strMessage), std::string::npos) << r.strStderr;
      EXPECT_EQ(Describe(strTarget), strBefore);
    }
    EXPECT_EQ(TempFiles(dir.Path()), std::vector<std::string>());
    if (c.fnCheck) c.fnCheck(dir);
    ::chmod(dir.Path().c_str(), 0700);  // so that a user other than root can remove it
  }
}

// Root writes any file whatever its bits, but not an immutable one.
TEST(FaultInjection, ImmutableTargetIsLeftAsItWas) {
  if (!IsRoot()) GTEST_SKIP() << "chattr +i needs root; the read-only case covers other users";
  CTempDir dir;
  WriteFileBytes(dir / "t.h", kOld);
  if (RunProgram({"chattr", "+i", dir / "t.h"}, dir.Path()).nExitStatus != 0)
    GTEST_SKIP() << "this filesystem has no immutable files (chattr +i failed)";
  CRunResult r = RunTool({"H", "t.h", "-", "CFoo"}, dir.Path());
  RunProgram({"chattr", "-i", dir / "t.h"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 1);
  EXPECT_NE(r.strStderr.find(kFileError), std::string::npos) << r.strStderr;
  EXPECT_EQ(ReadFileBytes(dir / "t.h"), kOld);
  EXPECT_EQ(TempFiles(dir.Path()), std::vector<std::string>());
}

// A tmpfs of its own, mounted for one test and gone with it.
class CSmallDisk {
 public:
  explicit CSmallDisk(const std::string& strSize) {
    m_strPath = m_dir / "disk";
    std::filesystem::create_directory(m_strPath);
    std::string strOptions = "size=" + strSize + ",mode=0777";
    m_bMounted = ::mount("tmpfs", m_strPath.c_str(), "tmpfs", 0, strOptions.c_str()) == 0;
    m_nErrno = errno;
  }
  ~CSmallDisk() {
    if (m_bMounted) ::umount2(m_strPath.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return m_bMounted; }
  std::string Why() const { return std::strerror(m_nErrno); }
  const std::string& Path() const { return m_strPath; }
  unsigned long long FreeBytes() const {
    struct statvfs sv;
    return ::statvfs(m_strPath.c_str(), &sv) == 0
               ? static_cast<unsigned long long>(sv.f_bavail) * sv.f_frsize
               : 0;
  }
  // Writes filler until nothing more fits, or until qwLeave bytes are left.
  void Fill(unsigned long long qwLeave = 0) {
    int fd = ::open((m_strPath + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    std::string strChunk(4096, 'f');
    while (FreeBytes() > qwLeave) {
      size_t nChunk = FreeBytes() - qwLeave < strChunk.size()
                          ? static_cast<size_t>(FreeBytes() - qwLeave)
                          : strChunk.size();
      if (::write(fd, strChunk.data(), nChunk) <= 0) break;
    }
    ::close(fd);
  }

 private:
  CTempDir m_dir;
  std::string m_strPath;
  bool m_bMounted = false;
  int m_nErrno = 0;
};

TEST(FaultInjection, DiskThatFillsDuringTheWriteLeavesTheTargetAsItWas) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  CSmallDisk disk("1m");
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Why();
  const std::string strTarget = disk.Path() + "/t.h";

  // Replacement: the new file runs out of room part way through its write.
  const std::string strBig =
      kHead + BeginLine("CFoo") + "x\r\n" + EndLine("CFoo") + std::string(300 * 1024, 'y') + kCrLf;
  WriteFileBytes(strTarget, strBig);
  disk.Fill(100 * 1024);
  const unsigned long long qwFree = disk.FreeBytes();
  CRunResult r = RunTool({"H", "t.h", "-", "CFoo"}, disk.Path());
  EXPECT_EQ(r.nExitStatus, 1);
  EXPECT_NE(r.strStderr.find(kFileError), std::string::npos) << r.strStderr;
  EXPECT_NE(r.strStderr.find("No space left on device"), std::string::npos) << r.strStderr;
  EXPECT_TRUE(HoldsBytes(strTarget, strBig));
  EXPECT_EQ(TempFiles(disk.Path()), std::vector<std::string>());
  EXPECT_EQ(disk.FreeBytes(), qwFree);

  // In place (a second name): the growth cannot be reserved on a disk that is full.
  ::unlink((disk.Path() + "/filler").c_str());
  std::string strPage = kHead + BeginLine("CFoo") + "x\r\n" + EndLine("CFoo");
  strPage += std::string(8192 - strPage.size() - 2, 'z') + kCrLf;  // whole pages exactly
  WriteFileBytes(strTarget, strPage);
  ASSERT_EQ(::link(strTarget.c_str(), (disk.Path() + "/other.h").c_str()), 0);
  disk.Fill();
  r = RunTool({"H", "t.h", "-", "CFoo"}, disk.Path());
  EXPECT_EQ(r.nExitStatus, 1);
  EXPECT_NE(r.strStderr.find("No space left on device"), std::string::npos) << r.strStderr;
  EXPECT_TRUE(HoldsBytes(strTarget, strPage));
  EXPECT_TRUE(HoldsBytes(disk.Path() + "/other.h", strPage));
  EXPECT_EQ(TempFiles(disk.Path()), std::vector<std::string>());

  // Room again: the same command goes through, for both names.
  ::unlink((disk.Path() + "/filler").c_str());
  r = RunTool({"H", "t.h", "-", "CFoo"}, disk.Path());
  EXPECT_EQ(r.nExitStatus, 0) << r.strStderr;
  const std::string strNew = kHead + BeginLine("CFoo") + DeclarationOf("CFoo") + EndLine("CFoo") +
                             strPage.substr(strPage.find(EndLine("CFoo")) + EndLine("CFoo").size());
  EXPECT_TRUE(HoldsBytes(disk.Path() + "/other.h", strNew));
}

// Starts the tool on strArgs in strDir without waiting for it.
// Starts the tool without waiting for it; vecEnv entries are added to the environment and
// standard error goes to strStderr.
pid_t Start(const std::vector<std::string>& vecArgs, const std::string& strDir,
            const std::vector<std::string>& vecEnv = {},
            const std::string& strStderr = "/dev/null") {
  std::vector<std::string> vecArgv{ReachableBinary()};
  vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
  std::vector<char*> argv;
  for (const std::string& s : vecArgv) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const std::string& s : vecEnv) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, strStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addchdir_np(&actions, strDir.c_str());
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void SleepMicroseconds(long nMicros) {
  struct timespec ts = {nMicros / 1000000, (nMicros % 1000000) * 1000};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Kills the tool with a signal at moments spread over a save, many times. The target must hold
// the old text or the new one, whole, every time: right after the signal for a replacement,
// after the next run for a rewrite in place (a hard-linked target), which that run finishes
// or undoes from its journal. No temporary file or journal outlives the next run.
struct CInterruptCase {
  const char* lpszName;
  int nSignal;
  int nRuns;
  bool bInPlace;
  bool bBothOutcomes;  // the moments reach from before the save to after it: both texts occur
};

const std::vector<CInterruptCase> kInterruptCases = {
    {"SIGKILL, replaced", SIGKILL, 12, false, true},
    {"SIGKILL, in place", SIGKILL, 12, true, true},
    {"SIGTERM, replaced", SIGTERM, 6, false, false},
    {"SIGTERM, in place", SIGTERM, 6, true, false},
    {"SIGINT, replaced", SIGINT, 3, false, false},
    {"SIGHUP, replaced", SIGHUP, 3, false, false},
    {"SIGQUIT, replaced", SIGQUIT, 3, false, false},
    {"SIGUSR1, replaced", SIGUSR1, 3, false, false},
    {"SIGUSR2, in place", SIGUSR2, 3, true, false},
    {"SIGALRM, replaced", SIGALRM, 3, false, false},
    {"SIGPIPE, replaced", SIGPIPE, 3, false, false},
    {"SIGXCPU, in place", SIGXCPU, 3, true, false},
    {"SIGVTALRM, replaced", SIGVTALRM, 3, false, false},
    {"SIGPROF, replaced", SIGPROF, 3, false, false},
    {"SIGPOLL, replaced", SIGPOLL, 3, false, false},
    {"SIGRTMIN, replaced", SIGRTMIN, 3, false, false},
};

// What standard error says when a run finds a journal.
bool SaysRecovered(const std::string& strStderr) {
  return strStderr.find("interrupted rewrite") != std::string::npos ||
         strStderr.find("incomplete journal") != std::string::npos;
}

TEST(FaultInjection, SignalDuringASaveLeavesTheOldTextOrTheNewAndNothingBehind) {
  CTempDir dir;
  const std::string strHalf(4 << 20, 'a');
  const std::string strOld =
      strHalf + kCrLf + BeginLine("CFoo") + "old\r\n" + EndLine("CFoo") + strHalf;
  const std::string strNew =
      strHalf + kCrLf + BeginLine("CFoo") + DeclarationOf("CFoo") + EndLine("CFoo") + strHalf;
  const std::string strTarget = dir / "src/big.h";
  const std::vector<std::string> vecSave{"H", "big.h", "-", "CFoo"};
  // Reads big.h as a source (its head goes to dst/big.h): a run that recovers it.
  const std::vector<std::string> vecRead{"F", "src/big.h", "dst", "src"};
  WriteFileBytes(dir / "dst/big.h", kOld);

  for (const CInterruptCase& c : kInterruptCases) {
    SCOPED_TRACE(c.lpszName);
    WriteFileBytes(strTarget, strOld);
    ::unlink((dir / "src/link.h").c_str());
    if (c.bInPlace) {
      ASSERT_EQ(::link(strTarget.c_str(), (dir / "src/link.h").c_str()), 0);
    }

    // One whole run measures how long a save takes.
    auto t0 = std::chrono::steady_clock::now();
    int nStatus = 0;
    pid_t pid = Start(vecSave, dir / "src");
    ASSERT_GT(pid, 0);
    ::waitpid(pid, &nStatus, 0);
    const long nWhole = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count());
    ASSERT_TRUE(HoldsBytes(strTarget, strNew));

    int nOld = 0, nNew = 0, nLeftBehind = 0;
    for (int i = 0; i < c.nRuns; ++i) {
      SCOPED_TRACE("run " + std::to_string(i));
      WriteFileBytes(strTarget, strOld);
      pid = Start(vecSave, dir / "src");
      ASSERT_GT(pid, 0);
      // Moments from the start to twice a whole run: before, during and after the save. The
      // last signal comes once the run has ended, however slow the machine is today (the
      // ended run is not reaped yet, so its number is still its own).
      SleepMicroseconds(nWhole * 2 * i / (c.nRuns - 1));
      if (i == c.nRuns - 1) {
        siginfo_t info;
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
      }
      ::kill(pid, c.nSignal);
      ::waitpid(pid, &nStatus, 0);
      const bool bJournal = FileExists(dir / "src/.big.h.pelmoric-journal");
      // Only SIGKILL leaves a temporary file, and a rewrite in place its journal.
      const size_t nLeft = TempFiles(dir.Path()).size();
      nLeftBehind += static_cast<int>(nLeft);
      if (c.nSignal != SIGKILL && !c.bInPlace) {
        EXPECT_EQ(nLeft, 0u);
      }
      // The next run on the target: another save for a replacement, which must sweep what a
      // killed one left, or a run that reads it for a rewrite in place.
      std::string strNow = ReadFileBytes(strTarget);
      CRunResult r = RunTool(c.bInPlace ? vecRead : vecSave, c.bInPlace ? dir.Path() : dir / "src");
      EXPECT_EQ(r.nExitStatus, 0) << r.strStderr;
      EXPECT_EQ(SaysRecovered(r.strStderr), bJournal) << r.strStderr;
      if (c.bInPlace) strNow = ReadFileBytes(strTarget);
      EXPECT_EQ(TempFiles(dir.Path()), std::vector<std::string>());
      if (strNow == strOld) {
        ++nOld;
      } else if (strNow == strNew) {
        ++nNew;
      } else {
        ADD_FAILURE() << "the target holds " << strNow.size()
                      << " bytes, neither the old text nor the new";
      }
    }
    std::printf("%s: %d runs left the old text, %d the new; %d files waited for the next run\n",
                c.lpszName, nOld, nNew, nLeftBehind);
    EXPECT_EQ(nOld + nNew, c.nRuns);
    if (c.bBothOutcomes) {
      EXPECT_GT(nOld, 0);
      EXPECT_GT(nNew, 0);
    }
  }
}

// Over the file-size limit (ulimit -f), the write fails with a clear reason instead of the
// process ending by SIGXFSZ: the target keeps its text and nothing is left beside it.
TEST(FaultInjection, FileSizeLimitIsAFileErrorThatLeavesNothing) {
  const size_t kLimit = 64 << 10;  // ulimit -f 64
  struct CRow {
    const char* lpszName;
    size_t nOldSize;
    bool bInPlace;
  };
  const CRow aRows[] = {
      {"replaced: the new file goes over the limit", 300 << 10, false},
      {"in place: the journal goes over the limit", 300 << 10, true},
      {"in place: the new text grows over the limit", kLimit - 100, true},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    std::string strOld = kHead + BeginLine("CFoo") + "x\r\n" + EndLine("CFoo");
    strOld += std::string(row.nOldSize - strOld.size() - 2, 'y') + kCrLf;
    WriteFileBytes(dir / "t.h", strOld);
    if (row.bInPlace) {
      ASSERT_EQ(::link((dir / "t.h").c_str(), (dir / "u.h").c_str()), 0);
    }
    CRunResult r = RunProgram(
        {"bash", "-c", "ulimit -f 64 && exec \"$0\" --exit-code H t.h - CFoo", ReachableBinary()},
        dir.Path());
    EXPECT_EQ(r.nExitStatus, 1) << r.strStderr;
    EXPECT_NE(r.strStderr.find(kFileError), std::string::npos) << r.strStderr;
    EXPECT_NE(r.strStderr.find("File too large"), std::string::npos) << r.strStderr;
    EXPECT_TRUE(HoldsBytes(dir / "t.h", strOld));
    EXPECT_EQ(TempFiles(dir.Path()), std::vector<std::string>());
  }
}

// A temporary file whose writer was killed goes with the next run on its target; one that a
// living writer holds stays.
TEST(FaultInjection, NextRunRemovesTheTemporaryFileOfAKilledRunOnly) {
  CTempDir dir;
  WriteFileBytes(dir / "t.h", kOld);
  WriteFileBytes(dir / ".t.h.pelmoric-k1LLed", "half a save");
  WriteFileBytes(dir / ".t.h.pelmoric-a1iveX", "a save under way");
  int fd = ::open((dir / ".t.h.pelmoric-a1iveX").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  CRunResult r = RunTool({"H", "t.h", "-", "CFoo"}, dir.Path());
  ::close(fd);
  EXPECT_EQ(r.nExitStatus, 0) << r.strStderr;
  EXPECT_EQ(ReadFileBytes(dir / "t.h"), kNewH);
  EXPECT_EQ(TempFiles(dir.Path()), std::vector<std::string>{dir / ".t.h.pelmoric-a1iveX"});
}

// --- Runs at the same time ------------------------------------------------------------------

// Runs of H with different classes, started together on one file of about 20 KB, follow each
// other: at the end the file holds its old text and every run's section.
TEST(FaultInjection, ConcurrentRunsOnOneFileLoseNoUpdate) {
  CTempDir dir;
  std::string strBase = kHead;
  while (strBase.size() < 20000) strBase += "// a line of the file that no run changes\r\n";
  const std::string strTarget = dir / "t.h";
  struct CRow {
    int nRuns;
    int nTrials;
  };
  for (const CRow& row : {CRow{2, 40}, CRow{8, 15}}) {
    SCOPED_TRACE(std::to_string(row.nRuns) + " runs at once");
    int nLost = 0;
    for (int nTrial = 0; nTrial < row.nTrials; ++nTrial) {
      WriteFileBytes(strTarget, strBase);
      std::vector<pid_t> vecPids;
      for (int i = 0; i < row.nRuns; ++i)
        vecPids.push_back(Start({"H", "t.h", "-", "CRun" + std::to_string(i)}, dir.Path()));
      for (pid_t pid : vecPids) {
        int nStatus = -1;
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "status " << nStatus;
      }
      const std::string strNow = ReadFileBytes(strTarget);
      size_t nExpected = strBase.size();
      EXPECT_EQ(strNow.compare(0, strBase.size(), strBase), 0) << "the old text was changed";
      for (int i = 0; i < row.nRuns; ++i) {
        const std::string strClass = "CRun" + std::to_string(i);
        const std::string strSection =
            BeginLine(strClass) + DeclarationOf(strClass) + EndLine(strClass);
        nExpected += strSection.size();
        if (strNow.find(strSection, strBase.size()) == std::string::npos) ++nLost;
      }
      EXPECT_EQ(strNow.size(), nExpected);
    }
    EXPECT_EQ(nLost, 0) << "updates lost in " << row.nTrials << " trials";
    EXPECT_EQ(TempFiles(dir.Path()), std::vector<std::string>());
  }
}

// Another run holds the lock for longer than this run waits: this run changes nothing.
TEST(FaultInjection, TargetLockedByAnotherRunIsLeftAsItWas) {
  struct CRow {
    const char* lpszName;
    const char* lpszTarget;
    const char* lpszLocked;  // what the other run holds locked: the file, or for a new file
                             // its name lock
  };
  const CRow aRows[] = {
      {"existing target", "t.h", "t.h"},
      {"new target", "new.h", ".new.h.pelmoric-lock"},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    WriteFileBytes(dir / "t.h", kOld);
    int fd = ::open((dir / row.lpszLocked).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    CRunResult r = RunTool({"H", row.lpszTarget, "-", "CFoo"}, dir.Path(), false,
                           {"PELMORIC_LOCK_TIMEOUT=0.2"});
    if (std::string(row.lpszLocked) != row.lpszTarget) ::unlink((dir / row.lpszLocked).c_str());
    ::close(fd);
    EXPECT_EQ(r.nExitStatus, 1);
    EXPECT_NE(r.strStderr.find(kFileError), std::string::npos) << r.strStderr;
    EXPECT_NE(r.strStderr.find(std::string("  ") + row.lpszTarget + ": locked by another run"),
              std::string::npos)
        << r.strStderr;
    EXPECT_EQ(ReadFileBytes(dir / "t.h"), kOld);
    EXPECT_FALSE(std::filesystem::exists(dir / "new.h"));
    EXPECT_EQ(TempFiles(dir.Path()), std::vector<std::string>());
  }
}

// A run stopped while it creates new1.h holds that name only: another new file of the folder
// goes through at once, while new1.h itself waits for the stopped run.
TEST(FaultInjection, NewFileLocksOnlyItsOwnName) {
  CTempDir dir;
  pid_t pid = Start({"H", "new1.h", "-", "CFoo"}, dir.Path(), {"PELMORIC_TEST_STOP_BEFORE_SAVE=1"});
  ASSERT_GT(pid, 0);
  int nStatus = 0;
  ASSERT_EQ(::waitpid(pid, &nStatus, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(nStatus)) << "status " << nStatus;

  CRunResult r =
      RunTool({"H", "new2.h", "-", "CFoo"}, dir.Path(), false, {"PELMORIC_LOCK_TIMEOUT=0.5"});
  EXPECT_EQ(r.nExitStatus, 0) << r.strStderr;
  EXPECT_EQ(r.strStderr, "");
  r = RunTool({"A", "new1.h", "-", "CFoo"}, dir.Path(), false, {"PELMORIC_LOCK_TIMEOUT=0.2"});
  EXPECT_NE(r.strStderr.find("new1.h: locked by another run"), std::string::npos) << r.strStderr;

  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "status " << nStatus;
  EXPECT_NE(ReadFileBytes(dir / "new1.h").find("class CFoo"), std::string::npos);
  EXPECT_NE(ReadFileBytes(dir / "new2.h").find("class CFoo"), std::string::npos);
  EXPECT_EQ(TempFiles(dir.Path()), std::vector<std::string>());
}

// A check run writes nothing, not even for a moment: the folder of a new file it would make
// keeps its modification time (a name lock made and removed would change it).
TEST(FaultInjection, CheckRunOnANewFileMakesNothingInItsFolder) {
  CTempDir dir;
  ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
  timespec at[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src").c_str(), at, 0), 0);
  CRunResult r = RunTool({"--check", "H", "src/new.h", "-", "CFoo"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 1) << r.strStderr;
  struct stat st;
  ASSERT_EQ(::stat((dir / "src").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(TempFiles(dir.Path()), std::vector<std::string>());
}

// --- The save writes the file the load read ----------------------------------------------------

// In a folder open to all, the owner of the target swaps it for a link to root's own file while
// root's run is between its load and its save. The run must not write through the link.
TEST(FaultInjection, TargetSwappedForALinkBetweenLoadAndSaveIsNotWritten) {
  if (!IsRoot()) GTEST_SKIP() << "the attack is on root's run by another user";
  CTempDir dir;
  CTempDir secret;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 01777), 0);
  const std::string strSecret = secret / "secret.h";
  WriteFileBytes(strSecret, "root's own text");
  ASSERT_EQ(::chmod(strSecret.c_str(), 0600), 0);
  const std::string strTarget = dir / "t.h";
  WriteFileBytes(strTarget, kOld);
  ASSERT_EQ(::chown(strTarget.c_str(), 65534, 65534), 0);

  const std::string strStderr = secret / "stderr";
  pid_t pid =
      Start({"H", "t.h", "-", "CFoo"}, dir.Path(), {"PELMORIC_TEST_STOP_BEFORE_SAVE=1"}, strStderr);
  ASSERT_GT(pid, 0);
  int nStatus = 0;
  ASSERT_EQ(::waitpid(pid, &nStatus, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(nStatus)) << "status " << nStatus;

  pid_t pidAttacker = ::fork();
  if (pidAttacker == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(3);
    const std::string strLink = dir / "t.h.swap";
    bool bSwapped = ::symlink(strSecret.c_str(), strLink.c_str()) == 0 &&
                    ::rename(strLink.c_str(), strTarget.c_str()) == 0;
    ::_exit(bSwapped ? 0 : 4);
  }
  int nAttacker = 0;
  ASSERT_EQ(::waitpid(pidAttacker, &nAttacker, 0), pidAttacker);
  EXPECT_TRUE(WIFEXITED(nAttacker) && WEXITSTATUS(nAttacker) == 0) << "status " << nAttacker;

  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "status " << nStatus;
  EXPECT_EQ(ReadFileBytes(strSecret), "root's own text");
  EXPECT_EQ(Describe(strTarget), "link to " + strSecret);
  const std::string strMessage = ReadFileBytes(strStderr);
  EXPECT_NE(strMessage.find(kFileError), std::string::npos) << strMessage;
  EXPECT_NE(strMessage.find("t.h: changed on disk since it was read"), std::string::npos)
      << strMessage;
  EXPECT_EQ(TempFiles(dir.Path()), std::vector<std::string>());
}

// An editor saves the target in place (same file, new bytes or only new times) while a run is
// between its load and its save: the run fails "changed on disk since it was read" and the
// editor's text stays, in single runs, in place rewrites and tree runs alike.
TEST(FaultInjection, TargetWrittenInPlaceByAnotherProgramAfterTheLoadIsKept) {
  struct CEdit {
    const char* lpszName;
    std::function<void(const std::string&)> fnEdit;
  };
  const CEdit aEdits[] = {
      {"appends",
       [](const std::string& strPath) {
         std::ofstream(strPath, std::ios::binary | std::ios::app) << "// editor\r\n";
       }},
      {"rewrites with as many bytes",
       [](const std::string& strPath) {
         std::string strText = ReadFileBytes(strPath);
         strText[0] = 'X';
         std::ofstream(strPath, std::ios::binary | std::ios::in) << strText;
       }},
      {"sets only the modification time",
       [](const std::string& strPath) {
         timespec at[2] = {{0, UTIME_OMIT}, {12345, 678}};
         ::utimensat(AT_FDCWD, strPath.c_str(), at, 0);
       }},
      {"changes only its mode", [](const std::string& strPath) { ::chmod(strPath.c_str(), 0640); }},
  };
  struct CMode {
    const char* lpszName;
    std::vector<std::string> vecArgs;
    const char* lpszTarget;  // under the temporary folder
    const char* lpszLink;    // a hard link made to the target first, or nullptr
  };
  const CMode aModes[] = {
      {"single run", {"H", "t.h", "-", "CFoo"}, "t.h", nullptr},
      {"rewrite in place", {"H", "t.h", "-", "CFoo"}, "t.h", "other.h"},
      {"tree run", {"-j", "1", "--tree", "F", "work", "."}, "t.h", nullptr},
  };
  for (const CMode& mode : aModes) {
    for (const CEdit& edit : aEdits) {
      SCOPED_TRACE(std::string(mode.lpszName) + ", the editor " + edit.lpszName);
      CTempDir dir;
      const std::string strTarget = dir / mode.lpszTarget;
      WriteFileBytes(strTarget, kOld);
      WriteFileBytes(dir / "work/t.h", "work head\r\n" + BeginLine("CFoo") + EndLine("CFoo"));
      if (mode.lpszLink != nullptr) {
        ASSERT_EQ(::link(strTarget.c_str(), (dir / mode.lpszLink).c_str()), 0);
      }
      const std::string strStderr = dir / "work/stderr";
      pid_t pid = Start(mode.vecArgs, dir.Path(), {"PELMORIC_TEST_STOP_BEFORE_SAVE=1"}, strStderr);
      ASSERT_GT(pid, 0);
      int nStatus = 0;
      ASSERT_EQ(::waitpid(pid, &nStatus, WUNTRACED), pid);
      ASSERT_TRUE(WIFSTOPPED(nStatus)) << "status " << nStatus;
      SleepMicroseconds(20000);  // past the coarsest clock a filesystem keeps times by
      edit.fnEdit(strTarget);
      const std::string strEdited = ReadFileBytes(strTarget);
      ASSERT_EQ(::kill(pid, SIGCONT), 0);
      ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
      ASSERT_TRUE(WIFEXITED(nStatus)) << "status " << nStatus;
      EXPECT_EQ(ReadFileBytes(strTarget), strEdited);
      const std::string strMessage = ReadFileBytes(strStderr);
      EXPECT_NE(strMessage.find("t.h: changed on disk since it was read"), std::string::npos)
          << strMessage;
      EXPECT_EQ(TempFiles(dir.Path()), std::vector<std::string>());
    }
  }
}

// --- Sources read to their end -----------------------------------------------------------------

// A file of /proc reports a length of 0; its text is still there to read.
TEST(FaultInjection, SourceThatReportsNoLengthIsReadToItsEnd) {
  CTempDir dir;
  WriteFileBytes(dir / "maps", kOld);
  CRunResult r = RunTool({"F", "/proc/self/maps", dir.Path(), "/proc/self"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 0) << r.strStderr;
  // The source has no begin marker: the target is the tool's own map of its memory, whole.
  std::string strMaps = ReadFileBytes(dir / "maps");
  EXPECT_NE(strMaps.find("pelmoric"), std::string::npos) << strMaps;
  EXPECT_NE(strMaps.find("[stack]"), std::string::npos) << strMaps;
  EXPECT_EQ(strMaps.back(), '\n');
}

// --- Check runs ----------------------------------------------------------------------------------

// A check run of a change that could not be saved fails as the real run does: the same boxes,
// exit status 2 (the operation failed), nothing written.
TEST(FaultInjection, CheckForeseesASaveThatWouldFail) {
  struct CRow {
    const char* lpszName;
    std::function<bool(const CTempDir&)> fnSetUp;  // FALSE: the case cannot be made here
    const char* lpszTarget;
    bool bAsOther;
  };
  const CRow aRows[] = {
      {"folder missing", [](const CTempDir&) { return true; }, "nowhere/t.h", false},
      {"read-only target",
       [](const CTempDir& d) {
         OpenToOthers(d.Path());
         return ::chmod((d / "t.h").c_str(), 0444) == 0;
       },
       "t.h", true},
      {"new file in a folder that is not writable",
       [](const CTempDir& d) { return ::chmod(d.Path().c_str(), 0555) == 0; }, "new.h", true},
      {"immutable target",
       [](const CTempDir& d) {
         return IsRoot() && RunProgram({"chattr", "+i", d / "t.h"}, d.Path()).nExitStatus == 0;
       },
       "t.h", false},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    WriteFileBytes(dir / "t.h", kOld);
    if (!row.fnSetUp(dir)) {
      std::printf("skipped: %s cannot be made here\n", row.lpszName);
      continue;
    }
    const std::vector<std::string> vecArgs = {"H", row.lpszTarget, "-", "CFoo"};
    CRunResult check =
        RunBinary({"--check", "H", row.lpszTarget, "-", "CFoo"}, dir.Path(), row.bAsOther);
    CRunResult real = RunBinary(vecArgs, dir.Path(), row.bAsOther);
    RunProgram({"chattr", "-i", dir / "t.h"}, dir.Path());
    ::chmod(dir.Path().c_str(), 0700);
    EXPECT_EQ(check.nExitStatus, 2);
    EXPECT_NE(real.strStderr.find(kFileError), std::string::npos) << real.strStderr;
    EXPECT_EQ(check.strStderr, real.strStderr);
    EXPECT_EQ(check.strStdout, "");
    EXPECT_EQ(ReadFileBytes(dir / "t.h"), kOld);
    EXPECT_EQ(TempFiles(dir.Path()), std::vector<std::string>());
  }
}

// --- A journal found by a check run and by a batch ------------------------------------------

// Leaves beside strTarget the journal of a rewrite in place interrupted after strTorn went over
// strOld: what a run killed half way leaves.
void LeaveJournal(const std::string& strTarget, const std::string& strOld,
                  const std::string& strTorn) {
  WriteFileBytes(strTarget, strTorn);
  int fd = ::open(strTarget.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st = {};
  struct statx stx = {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  ASSERT_EQ(::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx), 0);
  ::close(fd);
  if (!(stx.stx_mask & STATX_BTIME)) GTEST_SKIP() << "this filesystem keeps no birth times";
  CJournalHeader h;
  h.id.qwDevice = st.st_dev;
  h.id.qwInode = st.st_ino;
  h.id.qwBirth =
      static_cast<unsigned long long>(stx.stx_btime.tv_sec) * 1000000000ull + stx.stx_btime.tv_nsec;
  h.qwOldLength = strOld.size();
  h.qwOldHash = HashOf(strOld.data(), strOld.size());
  h.bHasNew = true;
  h.qwNewLength = strTorn.size();
  h.qwNewHash = HashOf(strTorn.data(), strTorn.size()) + 1;  // the new text was never whole
  unsigned char abHeader[kJournalHeaderSize];
  EncodeJournalHeader(h, abHeader);
  const std::string strJournal =
      (std::filesystem::path(strTarget).parent_path() /
       ("." + std::filesystem::path(strTarget).filename().string() + ".pelmoric-journal"))
          .string();
  WriteFileBytes(strJournal,
                 std::string(reinterpret_cast<char*>(abHeader), sizeof abHeader) + strOld);
}

// A check run (what a pre-commit hook runs) writes nothing, not even to finish an interrupted
// rewrite: it answers for the text recovery would give, says that a rewrite awaits recovery and
// counts the file as one that would change, even where that text needs no other change. The
// real run then restores it.
TEST(FaultInjection, CheckRunChangesNothingOfAnInterruptedRewrite) {
  const std::string strTorn = kNewH.substr(0, 20) + kOld.substr(20);
  for (const char* lpszMode : {"--check", "--diff"}) {
    SCOPED_TRACE(lpszMode);
    CTempDir dir;
    LeaveJournal(dir / "f.h", kNewH, strTorn);
    if (::testing::Test::IsSkipped()) return;
    ASSERT_EQ(::link((dir / "f.h").c_str(), (dir / "g.h").c_str()), 0);
    const std::string strJournal = ReadFileBytes(dir / ".f.h.pelmoric-journal");
    CRunResult r = RunPelmoric({lpszMode, "H", "f.h", "-", "CFoo"}, dir.Path());
    EXPECT_EQ(r.nExitStatus, 1) << r.strStderr;
    EXPECT_NE(r.strStderr.find("f.h: an interrupted rewrite awaits recovery"), std::string::npos)
        << r.strStderr;
    EXPECT_EQ(ReadFileBytes(dir / "f.h"), strTorn);
    EXPECT_EQ(ReadFileBytes(dir / ".f.h.pelmoric-journal"), strJournal);

    r = RunPelmoric({"H", "f.h", "-", "CFoo"}, dir.Path());
    EXPECT_EQ(r.nExitStatus, 0) << r.strStderr;
    EXPECT_NE(r.strStderr.find("f.h: restored the text it had before an interrupted rewrite"),
              std::string::npos)
        << r.strStderr;
    EXPECT_EQ(ReadFileBytes(dir / "f.h"), kNewH);
    EXPECT_EQ(ReadFileBytes(dir / "g.h"), kNewH);
    EXPECT_FALSE(FileExists(dir / ".f.h.pelmoric-journal"));
  }
}

// What recovery says goes through the run's messages: in a batch, after the request's origin.
TEST(FaultInjection, RecoveryMessageOfABatchRequestNamesItsOrigin) {
  CTempDir dir;
  LeaveJournal(dir / "f.h", kOld, kNewH.substr(0, 20) + kOld.substr(20));
  if (::testing::Test::IsSkipped()) return;
  ASSERT_EQ(::link((dir / "f.h").c_str(), (dir / "g.h").c_str()), 0);
  WriteFileBytes(dir / "r.txt", "H f.h - CFoo\n");
  CRunResult r = RunPelmoric({"--batch", "r.txt"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 0) << r.strStderr;
  EXPECT_NE(r.strStderr.find(
                "r.txt:1: Pelmoric Windows Application: f.h: restored the text it had before"),
            std::string::npos)
      << r.strStderr;
  EXPECT_EQ(ReadFileBytes(dir / "f.h"), kNewH);
}

}  // namespace
