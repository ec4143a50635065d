// Golden cases for the six commands, run on the built binary. Each row gives the arguments, the
// files of a fresh folder before the run, the files that differ afterwards, the lines expected on
// standard error and the exit status under --exit-code. Every row runs twice, with and without
// --exit-code, and after each run the whole folder is compared: files not named in `after` must
// keep their bytes and their (backdated) modification time, and no other file may appear.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

using namespace testsupport;
using namespace std::string_literals;

namespace {

// The declaration and implementation skeletons of CFoo, 229 and 144 bytes.
const std::string kDeclarationCFoo =
    "//////////////////////////////////////////////////////////////////////////////////////\r\n"
    "class CFoo\r\n"
    " {\r\n"
    "  public:           //public members\r\n"
    "   CFoo ();\r\n"
    "   virtual ~CFoo ();\r\n"
    "  protected:          //protected members\r\n"
    "\r\n"
    " };\r\n"
    "\r\n";
const std::string kImplementationCFoo =
    "//////////////////////////////////////////////////////////////////////////////////////\r\n"
    "\r\n"
    "\r\n"
    "CFoo::CFoo ()\r\n"
    " {\r\n"
    "\r\n"
    " }\r\n"
    "\r\n"
    "CFoo::~CFoo()\r\n"
    " {\r\n"
    "\r\n"
    " }\r\n";

std::string ReplaceAll(std::string s, const std::string& strFrom, const std::string& strTo) {
  for (size_t n = s.find(strFrom); n != std::string::npos; n = s.find(strFrom, n + strTo.size()))
    s.replace(n, strFrom.size(), strTo);
  return s;
}

// The declaration skeleton of another class: the name stands where CFoo stands.
std::string Decl(const std::string& strName = "CFoo") {
  return ReplaceAll(kDeclarationCFoo, "CFoo", strName);
}

// Marker lines as the tool writes them.
std::string Begin(const std::string& strName = "CFoo") { return "//%%RaRuz:" + strName + "%%\r\n"; }
std::string End(const std::string& strName = "CFoo") {
  return "//%%EndRaRuz:" + strName + "%%\r\n";
}

// One expected line of standard error: exact, or a prefix when the rest is the system's text.
struct CLine {
  std::string strText;
  bool bPrefix;
};

CLine Box(const std::string& strText) {
  return {"Pelmoric Windows Application: " + strText, false};
}
CLine FileErrorBox() { return Box("Erreur de fichier !!!"); }
// The line under a file error box: the path, then the system's reason.
CLine Detail(const std::string& strPath) { return {"  " + strPath + ": ", true}; }
CLine Usage(char chLetter) { return {"usage: pelmoric "s + chLetter + " ", true}; }

// Paths relative to the folder; a path ending in '/' is a folder, its bytes are ignored.
using CFiles = std::map<std::string, std::string>;

struct CCase {
  const char* lpszWhat;
  std::vector<std::string> vecArgs;
  CFiles before;
  CFiles after;  // the files that differ from `before` or are new
  std::vector<CLine> vecStderr;
  int nExitCode;  // with --exit-code; without it the status is 0
};

const struct timespec kOldTime = {946684800, 0};  // 2000-01-01

bool IsFolder(const std::string& strPath) { return !strPath.empty() && strPath.back() == '/'; }

// Every file and folder under strRoot; folders keyed with a trailing '/'.
CFiles Snapshot(const std::string& strRoot) {
  CFiles files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(strRoot)) {
    std::string strRelative = entry.path().lexically_relative(strRoot).string();
    if (entry.is_directory())
      files[strRelative + "/"] = "";
    else
      files[strRelative] = ReadFileBytes(entry.path().string());
  }
  return files;
}

CFiles ExpectedFiles(const CCase& row) {
  CFiles files = row.before;
  for (const auto& [strPath, strBytes] : row.after) files[strPath] = strBytes;
  CFiles folders;
  for (const auto& entry : files) {
    for (size_t n = entry.first.find('/'); n != std::string::npos && n + 1 < entry.first.size();
         n = entry.first.find('/', n + 1))
      folders[entry.first.substr(0, n + 1)] = "";
  }
  for (auto& [strPath, strBytes] : files)
    if (IsFolder(strPath)) strBytes = "";
  files.insert(folders.begin(), folders.end());
  return files;
}

void ExpectStderr(const std::string& strStderr, const std::vector<CLine>& vecExpected) {
  std::vector<std::string> vecLines;
  std::istringstream in(strStderr);
  for (std::string strLine; std::getline(in, strLine);) vecLines.push_back(strLine);
  EXPECT_TRUE(strStderr.empty() || strStderr.back() == '\n') << strStderr;
  ASSERT_EQ(vecLines.size(), vecExpected.size()) << strStderr;
  for (size_t i = 0; i < vecLines.size(); ++i) {
    const CLine& line = vecExpected[i];
    if (line.bPrefix)
      EXPECT_EQ(vecLines[i].substr(0, line.strText.size()), line.strText) << "line " << i;
    else
      EXPECT_EQ(vecLines[i], line.strText) << "line " << i;
  }
}

void RunCase(const CCase& row, bool bExitCode) {
  SCOPED_TRACE(bExitCode ? "with --exit-code" : "without options");
  CTempDir work;
  CTempDir config;  // keeps the user's profile out of reach
  for (const auto& [strPath, strBytes] : row.before) {
    if (IsFolder(strPath))
      std::filesystem::create_directories(work / strPath);
    else
      WriteFileBytes(work / strPath, strBytes);
  }
  const struct timespec times[2] = {kOldTime, kOldTime};
  for (const auto& entry : row.before) {
    if (!IsFolder(entry.first)) {
      ASSERT_EQ(::utimensat(AT_FDCWD, (work / entry.first).c_str(), times, 0), 0);
    }
  }

  std::vector<std::string> vecArgs = row.vecArgs;
  if (bExitCode) vecArgs.insert(vecArgs.begin(), "--exit-code");
  CRunResult r = RunPelmoric(vecArgs, work.Path(), {"XDG_CONFIG_HOME=" + config.Path()});

  EXPECT_EQ(r.nExitStatus, bExitCode ? row.nExitCode : 0);
  EXPECT_EQ(r.strStdout, "");
  ExpectStderr(r.strStderr, row.vecStderr);

  CFiles expected = ExpectedFiles(row);
  CFiles actual = Snapshot(work.Path());
  for (const auto& [strPath, strBytes] : expected) {
    auto it = actual.find(strPath);
    if (it == actual.end()) {
      ADD_FAILURE() << strPath << " is missing";
      continue;
    }
    EXPECT_EQ(it->second, strBytes) << strPath;
  }
  for (const auto& entry : actual)
    EXPECT_TRUE(expected.count(entry.first)) << entry.first << " should not exist";

  // A file whose bytes stay is never rewritten.
  for (const auto& [strPath, strBytes] : row.before) {
    if (IsFolder(strPath) || expected[strPath] != strBytes) continue;
    struct stat st;
    ASSERT_EQ(::stat((work / strPath).c_str(), &st), 0) << strPath;
    EXPECT_EQ(st.st_mtim.tv_sec, kOldTime.tv_sec) << strPath << " was rewritten";
  }
}

std::string Describe(const CCase& row) {
  std::string s = std::string(row.lpszWhat) + "\n  argv:";
  for (const std::string& strArg : row.vecArgs) s += " [" + strArg + "]";
  return s;
}

void RunCases(const std::vector<CCase>& vecCases) {
  for (const CCase& row : vecCases) {
    SCOPED_TRACE(Describe(row));
    RunCase(row, false);
    RunCase(row, true);
  }
}

}  // namespace

TEST(Commands, CommandLine) {
  const CFiles kTrees = {
      {"Foo.h", "text\r\n"},
      {"work/Foo.h", "work\r\n" + Begin() + "w\r\n" + End()},
      {"master/Foo.h", "master\r\n" + Begin() + "m\r\n" + End()},
  };
  const std::string kNewFoo = Begin() + kDeclarationCFoo + End();
  const std::vector<CCase> kCases = {
      {"empty command line", {}, kTrees, {}, {}, 2},
      {"lower-case h", {"h", "Foo.h", "-", "CFoo"}, kTrees, {}, {}, 2},
      {"lower-case a", {"a", "Foo.h", "-", "CFoo"}, kTrees, {}, {}, 2},
      {"lower-case f", {"f", "work/Foo.h", "master", "work"}, kTrees, {}, {}, 2},
      {"lower-case g", {"g", "work/Foo.h", "master", "work"}, kTrees, {}, {}, 2},
      {"lower-case l", {"l", "work/Foo.h", "master", "work", "CFoo"}, kTrees, {}, {}, 2},
      {"lower-case u", {"u", "work/Foo.h", "master", "work", "CFoo"}, kTrees, {}, {}, 2},
      {"unknown letter", {"X", "Foo.h", "-", "CFoo"}, kTrees, {}, {}, 2},
      {"letter alone", {"H"}, {}, {}, {Usage('H')}, 2},
      {"A without its class piece", {"A", "Foo.cpp", "CFoo"}, {}, {}, {Usage('A')}, 2},
      {"H without its class piece", {"H", "Foo.h", "CFoo"}, kTrees, {}, {Usage('H')}, 2},
      {"F without its file root", {"F", "work/Foo.h", "master"}, kTrees, {}, {Usage('F')}, 2},
      {"G with the file alone", {"G", "work/Foo.h"}, kTrees, {}, {Usage('G')}, 2},
      {"L without its class piece",
       {"L", "work/Foo.h", "master", "work"},
       kTrees,
       {},
       {Usage('L')},
       2},
      {"U without its class piece",
       {"U", "work/Foo.h", "master", "work"},
       kTrees,
       {},
       {Usage('U')},
       2},
      {"success", {"H", "Foo.h", "-", "CFoo"}, {}, {{"Foo.h", kNewFoo}}, {}, 0},
      {"second character not examined", {"H_Foo.h", "-", "CFoo"}, {}, {{"Foo.h", kNewFoo}}, {}, 0},
      {"second character of F not examined",
       {"F-work/Foo.h", "master", "work"},
       kTrees,
       {{"master/Foo.h", "work\r\n" + Begin() + "m\r\n" + End()}},
       {},
       0},
      {"one argument holding the blanks", {"H Foo.h - CFoo"}, {}, {{"Foo.h", kNewFoo}}, {}, 0},
      {"ignored piece of any text",
       {"H", "Foo.h", "//%%RaRuz:x%%", "CFoo"},
       {},
       {{"Foo.h", kNewFoo}},
       {},
       0},
      {"empty ignored piece", {"H", "Foo.h", "", "CFoo"}, {}, {{"Foo.h", kNewFoo}}, {}, 0},
      {"empty file piece",
       {"H", "", "x", "CFoo"},
       {},
       {},
       {FileErrorBox(), Detail(""), Box("Creation of CFoo in  not possible")},
       1},
      {"class name keeps inner and trailing blanks",
       {"H", "Foo.h", "-", "C Foo "},
       {},
       {{"Foo.h", Begin("C Foo ") + Decl("C Foo ") + End("C Foo ")}},
       {},
       0},
      {"class name from several arguments",
       {"H", "Foo.h", "-", "C", "Foo", ""},
       {},
       {{"Foo.h", Begin("C Foo ") + Decl("C Foo ") + End("C Foo ")}},
       {},
       0},
      {"empty class name",
       {"H", "Foo.h", "-", ""},
       {},
       {{"Foo.h", "//%%RaRuz:%%\r\n" + Decl("") + "//%%EndRaRuz:%%\r\n"}},
       {},
       0},
      {"L class name keeps its blanks",
       {"L", "work/Foo.h", "master", "work", "C", "Foo"},
       {{"work/Foo.h", Begin("C Foo") + "one\r\n" + End("C Foo")}, {"master/Foo.h", "m\r\n"}},
       {{"master/Foo.h", "m\r\n" + Begin("C Foo") + "one\r\n" + End("C Foo")}},
       {},
       0},
      {"a trailing blank of the file root is one of its characters",
       {"F", "w/ab", "master", "w "},
       {{"w/ab", "new\r\n"}, {"master/b", "old\r\n"}, {"master/ab", "old\r\n"}},
       {{"master/b", "new\r\n"}},
       {},
       0},
  };
  RunCases(kCases);
}

TEST(Commands, CreateClass) {
  const std::string kSection = Begin() + kDeclarationCFoo + End();
  const std::vector<CCase> kCases = {
      {"H creates a missing file", {"H", "Foo.h", "-", "CFoo"}, {}, {{"Foo.h", kSection}}, {}, 0},
      {"A creates a missing file",
       {"A", "Foo.cpp", "-", "CFoo"},
       {},
       {{"Foo.cpp", Begin() + kImplementationCFoo + End()}},
       {},
       0},
      {"empty file", {"H", "Foo.h", "-", "CFoo"}, {{"Foo.h", ""}}, {{"Foo.h", kSection}}, {}, 0},
      {"no section: appended at the end",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "#include <a>\r\n"}},
       {{"Foo.h", "#include <a>\r\n" + kSection}},
       {},
       0},
      {"no section, last line without line end",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "int x;"}},
       {{"Foo.h", "int x;" + kSection}},
       {},
       0},
      {"contents of the section replaced, head and tail kept",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "head\r\n" + Begin() + "old\r\n" + End() + "tail\r\n"}},
       {{"Foo.h", "head\r\n" + kSection + "tail\r\n"}},
       {},
       0},
      {"A replaces a declaration",
       {"A", "Foo.h", "-", "CFoo"},
       {{"Foo.h", kSection}},
       {{"Foo.h", Begin() + kImplementationCFoo + End()}},
       {},
       0},
      {"indented and trailing text around the markers",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h",
         "head\r\n  //%%RaRuz:CFoo%% begin text\r\nold\r\n"
         "    //%%EndRaRuz:CFoo%% end text\r\ntail\r\n"}},
       {{"Foo.h", "head\r\n  " + kSection + "tail\r\n"}},
       {},
       0},
      {"locked markers are rewritten plain",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "//%%RaRuz:CFoo%%Locked\r\nold\r\n//%%EndRaRuz:CFoo%%Locked\r\n"}},
       {{"Foo.h", kSection}},
       {},
       0},
      {"markers in other letter case are found and rewritten as passed",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "//%%raruz:cfoo%%\r\nold\r\n//%%ENDRARUZ:CFOO%%\r\nrest\r\n"}},
       {{"Foo.h", kSection + "rest\r\n"}},
       {},
       0},
      {"a longer name does not match",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", Begin("CFooBar") + "bar\r\n" + End("CFooBar")}},
       {{"Foo.h", Begin("CFooBar") + "bar\r\n" + End("CFooBar") + kSection}},
       {},
       0},
      {"a longer name's section inside the section",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", Begin() + Begin("CFooBar") + "bar\r\n" + End("CFooBar") + End() + "tail\r\n"}},
       {{"Foo.h", kSection + "tail\r\n"}},
       {},
       0},
      {"two sections of the name: the first is replaced",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", Begin() + "one\r\n" + End() + "mid\r\n" + Begin() + "two\r\n" + End()}},
       {{"Foo.h", kSection + "mid\r\n" + Begin() + "two\r\n" + End()}},
       {},
       0},
      {"missing end marker: the rest of the file is never replaced",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "head\r\n" + Begin() + "old\r\n" + Begin("CBar") + "bar\r\n" + End("CBar")}},
       {},
       {Box("Creation of CFoo in Foo.h not possible")},
       1},
      {"A on a begin marker on the last line without line end",
       {"A", "Foo.cpp", "-", "CFoo"},
       {{"Foo.cpp", "head\r\n//%%RaRuz:CFoo%%"}},
       {},
       {Box("Creation of CFoo in Foo.cpp not possible")},
       1},
      {"end marker before the unclosed section is no end",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", End() + "a\r\n" + Begin() + "old\r\n"}},
       {},
       {Box("Creation of CFoo in Foo.h not possible")},
       1},
      {"marker lines ending in a lone LF keep the lines behind them",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "head\n//%%RaRuz:CFoo%%\nold\n//%%EndRaRuz:CFoo%%\nkept\nkept too\r\n"}},
       {{"Foo.h", "head\n" + kSection + "kept\nkept too\r\n"}},
       {},
       0},
      {"a CR on a marker line before the CR LF goes with the line",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", Begin() + "old\r\n//%%EndRaRuz:CFoo%% x\ry\r\ntail\r\n"}},
       {{"Foo.h", kSection + "tail\r\n"}},
       {},
       0},
      {"end marker on the last line without line end",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "head\r\n" + Begin() + "old\r\n//%%EndRaRuz:CFoo%%"}},
       {},
       {Box("Creation of CFoo in Foo.h not possible")},
       1},
      {"stray end marker before the section is not duplicated",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "a\r\n" + End() + "b\r\n" + Begin() + "old\r\n" + End() + "c\r\n"}},
       {{"Foo.h", "a\r\n" + End() + "b\r\n" + kSection + "c\r\n"}},
       {},
       0},
      {"stray end marker without a section stays as text",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "a\r\n" + End() + "b\r\n"}},
       {{"Foo.h", "a\r\n" + End() + "b\r\n" + kSection}},
       {},
       0},
      {"marker behind a third slash is found",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "///%%RaRuz:CFoo%%\r\nold\r\n///%%EndRaRuz:CFoo%%\r\ntail\r\n"}},
       {{"Foo.h", "/" + kSection + "tail\r\n"}},
       {},
       0},
      {"NUL bytes kept",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "a\0b\r\n"s + Begin() + "\0old\r\n"s + End() + "c\0\r\n"s}},
       {{"Foo.h", "a\0b\r\n"s + kSection + "c\0\r\n"s}},
       {},
       0},
      {"section already as it would be written: file untouched",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "head\r\n" + kSection + "tail\r\n"}},
       {},
       {},
       0},
      {"target in a missing folder",
       {"H", "nodir/Foo.h", "-", "CFoo"},
       {},
       {},
       {FileErrorBox(), Detail("nodir/Foo.h"), Box("Creation of CFoo in nodir/Foo.h not possible")},
       1},
      {"target is a folder",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h/", ""}},
       {},
       {FileErrorBox(), Detail("Foo.h"), Box("Creation of CFoo in Foo.h not possible")},
       1},
  };
  RunCases(kCases);
}

// A new file holds the two marker lines and the skeleton: 229 bytes of declaration, 144 of
// implementation.
TEST(Commands, NewFilesHoldSkeletonsOf229And144Bytes) {
  for (const char* lpszLetter : {"H", "A"}) {
    SCOPED_TRACE(lpszLetter);
    CTempDir dir;
    CRunResult r = RunPelmoric({lpszLetter, "New.h", "-", "CFoo"}, dir.Path());
    EXPECT_EQ(r.strStderr, "");
    const std::string strBytes = ReadFileBytes(dir / "New.h");
    ASSERT_GE(strBytes.size(), Begin().size() + End().size());
    EXPECT_EQ(strBytes.size() - Begin().size() - End().size(), lpszLetter[0] == 'H' ? 229u : 144u);
    EXPECT_EQ(strBytes.find_first_not_of('/', Begin().size()), Begin().size() + 86);
  }
}

// The second run finds the file as the first left it and must not write it again.
TEST(Commands, CreateTwiceLeavesTheFileUntouched) {
  CTempDir work;
  CTempDir config;
  const std::vector<std::string> kEnv = {"XDG_CONFIG_HOME=" + config.Path()};
  const std::string kPath = work / "Foo.h";
  const std::string kAfter = "head\r\n" + Begin() + kDeclarationCFoo + End() + "tail\r\n";
  WriteFileBytes(kPath, "head\r\n" + Begin() + "old\r\n" + End() + "tail\r\n");
  CRunResult r = RunPelmoric({"H", "Foo.h", "-", "CFoo"}, work.Path(), kEnv);
  ASSERT_EQ(r.strStderr, "");
  ASSERT_EQ(ReadFileBytes(kPath), kAfter);

  const struct timespec times[2] = {kOldTime, kOldTime};
  ASSERT_EQ(::utimensat(AT_FDCWD, kPath.c_str(), times, 0), 0);
  r = RunPelmoric({"--exit-code", "H", "Foo.h", "-", "CFoo"}, work.Path(), kEnv);
  EXPECT_EQ(r.nExitStatus, 0);
  EXPECT_EQ(r.strStderr, "");
  EXPECT_EQ(ReadFileBytes(kPath), kAfter);
  struct stat st;
  ASSERT_EQ(::stat(kPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, kOldTime.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, kOldTime.tv_nsec);
}

TEST(Commands, CopyFileHead) {
  // F copies from work/Foo.h to master/Foo.h; G the other way.
  const std::vector<std::string> kF = {"F", "work/Foo.h", "master", "work"};
  const std::vector<std::string> kG = {"G", "work/Foo.h", "master", "work"};
  const std::string kWork = "// work head\r\n" + Begin() + "w\r\n" + End();
  const std::string kMaster = "// master head\r\n" + Begin("CBar") + "m\r\n" + End("CBar");
  const std::string kMasterMarked = Begin("CBar") + "m\r\n" + End("CBar");
  const std::string kFMessage = "Copy of work/Foo.h to master/Foo.h not possible";
  const std::vector<CCase> kCases = {
      {"F gives the counterpart the file's head",
       kF,
       {{"work/Foo.h", kWork}, {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "// work head\r\n" + kMasterMarked}},
       {},
       0},
      {"G gives the file the counterpart's head",
       kG,
       {{"work/Foo.h", kWork}, {"master/Foo.h", kMaster}},
       {{"work/Foo.h", "// master head\r\n" + Begin() + "w\r\n" + End()}},
       {},
       0},
      {"source without a begin marker is copied whole",
       kF,
       {{"work/Foo.h", "only text\r\n" + End()}, {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "only text\r\n" + End()}},
       {},
       0},
      {"source shorter than ten bytes",
       kF,
       {{"work/Foo.h", "ab"}, {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "ab"}},
       {},
       0},
      {"empty source",
       kF,
       {{"work/Foo.h", ""}, {"master/Foo.h", kMaster}},
       {{"master/Foo.h", ""}},
       {},
       0},
      {"target without a begin marker",
       kF,
       {{"work/Foo.h", kWork}, {"master/Foo.h", "plain\r\n"}},
       {},
       {Box(kFMessage)},
       1},
      {"G names the counterpart first",
       kG,
       {{"work/Foo.h", "plain\r\n"}, {"master/Foo.h", kMaster}},
       {},
       {Box("Copy of master/Foo.h to work/Foo.h not possible")},
       1},
      {"blanks in front of the first begin marker go with the head",
       kF,
       {{"work/Foo.h", "head\r\n    //%%RaRuz:CFoo%%\r\nw\r\n"},
        {"master/Foo.h", "old\r\n  " + kMasterMarked}},
       {{"master/Foo.h", "head\r\n    " + kMasterMarked}},
       {},
       0},
      {"a locked begin marker in small letters ends the head",
       kF,
       {{"work/Foo.h", "head\r\n//%%raruz:CFoo%%Locked\r\nw\r\n"}, {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "head\r\n" + kMasterMarked}},
       {},
       0},
      {"an end marker does not end the head",
       kF,
       {{"work/Foo.h", "a\r\n" + End() + "b\r\n" + Begin() + "w\r\n" + End()},
        {"master/Foo.h", "x\r\n" + End("CBar") + kMasterMarked}},
       {{"master/Foo.h", "a\r\n" + End() + "b\r\n" + kMasterMarked}},
       {},
       0},
      {"begin marker behind a third slash",
       kF,
       {{"work/Foo.h", "head\r\n///%%RaRuz:CFoo%%\r\nw\r\n"},
        {"master/Foo.h", "old\r\n///%%RaRuz:CBar%%\r\nm\r\n"}},
       {{"master/Foo.h", "head\r\n/" + "//%%RaRuz:CBar%%\r\nm\r\n"s}},
       {},
       0},
      {"NUL bytes kept",
       kF,
       {{"work/Foo.h", "a\0b\r\n"s + Begin()},
        {"master/Foo.h", "t\0\r\n"s + Begin("CBar") + "\0m"s}},
       {{"master/Foo.h", "a\0b\r\n"s + Begin("CBar") + "\0m"s}},
       {},
       0},
      {"trees already in sync: target untouched",
       kF,
       {{"work/Foo.h", kWork}, {"master/Foo.h", "// work head\r\n" + kMasterMarked}},
       {},
       {},
       0},
      {"F onto itself", {"F", "work/Foo.h", "work", "work"}, {{"work/Foo.h", kWork}}, {}, {}, 0},
      {"missing source",
       kF,
       {{"master/Foo.h", kMaster}},
       {},
       {FileErrorBox(), Detail("work/Foo.h"), Box(kFMessage)},
       1},
      {"missing target is not created",
       kF,
       {{"work/Foo.h", "only text\r\n"}, {"master/", ""}},
       {},
       {FileErrorBox(), Detail("master/Foo.h"), Box(kFMessage)},
       1},
      {"target in a missing folder",
       kF,
       {{"work/Foo.h", "only text\r\n"}},
       {},
       {FileErrorBox(), Detail("master/Foo.h"), Box(kFMessage)},
       1},
      {"target is a folder",
       kF,
       {{"work/Foo.h", "only text\r\n"}, {"master/Foo.h/", ""}},
       {},
       {FileErrorBox(), Detail("master/Foo.h"), Box(kFMessage)},
       1},
  };
  RunCases(kCases);
}

// Where the counterpart lands. A source without markers makes the target its copy, so the file
// that changes shows the path; a target without a begin marker makes F fail, so its message
// shows the path as composed.
TEST(Commands, PathComposition) {
  const std::string kMarked = "head\r\n" + Begin() + "w\r\n" + End();
  const std::vector<CCase> kCases = {
      {"plain roots",
       {"F", "work/sub/Foo.h", "master", "work"},
       {{"work/sub/Foo.h", "new\r\n"}, {"master/sub/Foo.h", "old\r\n"}},
       {{"master/sub/Foo.h", "new\r\n"}},
       {},
       0},
      {"trailing / on the file root",
       {"F", "work/Foo.h", "master", "work/"},
       {{"work/Foo.h", "new\r\n"}, {"master/Foo.h", "old\r\n"}},
       {{"master/Foo.h", "new\r\n"}},
       {},
       0},
      {"trailing / on the other root adds none",
       {"F", "work/Foo.h", "master/", "work"},
       {{"work/Foo.h", kMarked}, {"master/Foo.h", "old\r\n"}},
       {},
       {Box("Copy of work/Foo.h to master/Foo.h not possible")},
       1},
      {"second / after the root is kept",
       {"F", "work//Foo.h", "master", "work"},
       {{"work/Foo.h", kMarked}, {"master/Foo.h", "old\r\n"}},
       {},
       {Box("Copy of work//Foo.h to master//Foo.h not possible")},
       1},
      {"empty other root gives the relative part",
       {"F", "work/Foo.h", "", "work"},
       {{"work/Foo.h", kMarked}, {"Foo.h", "old\r\n"}},
       {},
       {Box("Copy of work/Foo.h to Foo.h not possible")},
       1},
      {"empty file root drops nothing",
       {"F", "Foo.h", "master", ""},
       {{"Foo.h", "new\r\n"}, {"master/Foo.h", "old\r\n"}},
       {{"master/Foo.h", "new\r\n"}},
       {},
       0},
      {"both roots empty: the file is its own counterpart",
       {"F", "Foo.h", "", ""},
       {{"Foo.h", kMarked}},
       {},
       {},
       0},
      {"prefix not compared",
       {"F", "source/Foo.h", "master", "src"},
       {{"source/Foo.h", "new\r\n"}, {"master/ce/Foo.h", "old\r\n"}},
       {{"master/ce/Foo.h", "new\r\n"}},
       {},
       0},
      {"path shorter than the root",
       {"F", "a", "master", "longroot"},
       {{"a", "new\r\n"}, {"master/", ""}},
       {},
       {FileErrorBox(), Detail("master/"), Box("Copy of a to master/ not possible")},
       1},
      {"backslash at the end of the root is an ordinary character",
       {"F", "work\\Foo.h", "master", "work\\"},
       {{"work\\Foo.h", "new\r\n"}, {"master/oo.h", "old\r\n"}, {"master/Foo.h", "old\r\n"}},
       {{"master/oo.h", "new\r\n"}},
       {},
       0},
      {"backslash at the end of the other root is no separator",
       {"F", "work/Foo.h", "master\\", "work"},
       {{"work/Foo.h", kMarked}, {"master/Foo.h", "old\r\n"}},
       {},
       {FileErrorBox(), Detail("master\\/Foo.h"),
        Box("Copy of work/Foo.h to master\\/Foo.h not possible")},
       1},
      {"L composes the same way",
       {"L", "work/Foo.h", "master/", "work/", "CFoo"},
       {{"work/Foo.h", Begin() + "w\r\n" + End()}, {"master/Foo.h", "m\r\n"}},
       {{"master/Foo.h", "m\r\n" + Begin() + "w\r\n" + End()}},
       {},
       0},
      {"U path shorter than the root",
       {"U", "a", "master", "longroot", "CFoo"},
       {{"a", Begin() + "w\r\n" + End()}, {"master/", ""}},
       {},
       {FileErrorBox(), Detail("master/"),
        Box("Copy of the class CFoo from master/ to a not possible")},
       1},
  };
  RunCases(kCases);
}

TEST(Commands, CopyClassSections) {
  // L copies from work/Foo.h to master/Foo.h; U the other way.
  const std::vector<std::string> kL = {"L", "work/Foo.h", "master", "work", "CFoo"};
  const std::vector<std::string> kU = {"U", "work/Foo.h", "master", "work", "CFoo"};
  const std::string kWork = "w\r\n" + Begin() + "one\r\n" + End() + "w2\r\n";
  const std::string kMaster = "m\r\n" + Begin() + "old\r\n" + End() + "m2\r\n";
  const std::string kLMessage = "Copy of work/Foo.h to master/Foo.h  not possible";
  const std::vector<CCase> kCases = {
      {"L fills the counterpart's section",
       kL,
       {{"work/Foo.h", kWork}, {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + "one\r\n" + End() + "m2\r\n"}},
       {},
       0},
      {"U fills the file's section",
       kU,
       {{"work/Foo.h", kWork}, {"master/Foo.h", kMaster}},
       {{"work/Foo.h", "w\r\n" + Begin() + "old\r\n" + End() + "w2\r\n"}},
       {},
       0},
      {"two source sections are joined",
       kL,
       {{"work/Foo.h", Begin() + "one\r\n" + End() + "x\r\n" + Begin() + "two\r\n" + End()},
        {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + "one\r\ntwo\r\n" + End() + "m2\r\n"}},
       {},
       0},
      {"source without a section empties the target's",
       kL,
       {{"work/Foo.h", "none\r\n"}, {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + End() + "m2\r\n"}},
       {},
       0},
      {"target without a section gets one after its last byte",
       kL,
       {{"work/Foo.h", kWork}, {"master/Foo.h", "m"}},
       {{"master/Foo.h", "m" + Begin() + "one\r\n" + End()}},
       {},
       0},
      {"target with two sections: only the first is filled",
       kL,
       {{"work/Foo.h", kWork},
        {"master/Foo.h", Begin() + "a\r\n" + End() + Begin() + "b\r\n" + End()}},
       {{"master/Foo.h", Begin() + "one\r\n" + End() + Begin() + "b\r\n" + End()}},
       {},
       0},
      {"indentation of the source's end marker travels, the target's begin marker keeps its own",
       kL,
       {{"work/Foo.h", Begin() + "one\r\n    //%%EndRaRuz:CFoo%%\r\n"},
        {"master/Foo.h", "  //%%RaRuz:CFoo%% x\r\nold\r\n  //%%EndRaRuz:CFoo%% y\r\nm2\r\n"}},
       {{"master/Foo.h", "  " + Begin() + "one\r\n    " + End() + "m2\r\n"}},
       {},
       0},
      {"locked source markers in other letter case",
       kL,
       {{"work/Foo.h", "//%%RARUZ:cfoo%%Locked\r\none\r\n//%%endraruz:CFOO%%Locked\r\n"},
        {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + "one\r\n" + End() + "m2\r\n"}},
       {},
       0},
      {"a longer name in the source does not match",
       kL,
       {{"work/Foo.h", Begin("CFooBar") + "bar\r\n" + End("CFooBar") + Begin() + "one\r\n" +
                           Begin("CFooBar") + "x\r\n" + End("CFooBar") + End()},
        {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + "one\r\n" + Begin("CFooBar") + "x\r\n" +
                             End("CFooBar") + End() + "m2\r\n"}},
       {},
       0},
      {"stray end marker in the source before its section",
       kL,
       {{"work/Foo.h", End() + "junk\r\n" + Begin() + "one\r\n" + End()},
        {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + "one\r\n" + End() + "m2\r\n"}},
       {},
       0},
      {"stray end marker in the target before its section is not duplicated",
       kL,
       {{"work/Foo.h", kWork},
        {"master/Foo.h", "a\r\n" + End() + "b\r\n" + Begin() + "old\r\n" + End() + "c\r\n"}},
       {{"master/Foo.h", "a\r\n" + End() + "b\r\n" + Begin() + "one\r\n" + End() + "c\r\n"}},
       {},
       0},
      {"stray end marker in a target without a section stays as text",
       kL,
       {{"work/Foo.h", kWork}, {"master/Foo.h", "a\r\n" + End() + "b\r\n"}},
       {{"master/Foo.h", "a\r\n" + End() + "b\r\n" + Begin() + "one\r\n" + End()}},
       {},
       0},
      {"markers behind a third slash",
       kL,
       {{"work/Foo.h", "///%%RaRuz:CFoo%%\r\none\r\n///%%EndRaRuz:CFoo%%\r\n"},
        {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + "one\r\n/" + End() + "m2\r\n"}},
       {},
       0},
      {"NUL bytes kept",
       kL,
       {{"work/Foo.h", Begin() + "o\0ne\r\n"s + End()},
        {"master/Foo.h", "m\0\r\n"s + Begin() + "old\r\n" + End() + "\0m2"s}},
       {{"master/Foo.h", "m\0\r\n"s + Begin() + "o\0ne\r\n"s + End() + "\0m2"s}},
       {},
       0},
      {"trees already in sync: target untouched",
       kL,
       {{"work/Foo.h", kWork}, {"master/Foo.h", "m\r\n" + Begin() + "one\r\n" + End() + "m2\r\n"}},
       {},
       {},
       0},
      {"L onto itself",
       {"L", "work/Foo.h", "work", "work", "CFoo"},
       {{"work/Foo.h", kWork}},
       {},
       {},
       0},
      {"source section without an end marker",
       kL,
       {{"work/Foo.h", Begin() + "one\r\n"}, {"master/Foo.h", kMaster}},
       {},
       {Box(kLMessage)},
       1},
      {"U names the class, the counterpart and the file",
       kU,
       {{"work/Foo.h", kWork}, {"master/Foo.h", Begin() + "old\r\n"}},
       {},
       {Box("Copy of the class CFoo from master/Foo.h to work/Foo.h not possible")},
       1},
      {"source begin marker without a line end",
       kL,
       {{"work/Foo.h", "w\r\n//%%RaRuz:CFoo%%"}, {"master/Foo.h", kMaster}},
       {},
       {Box(kLMessage)},
       1},
      {"target section without an end marker keeps the rest of the target",
       kL,
       {{"work/Foo.h", kWork}, {"master/Foo.h", "m\r\n" + Begin() + "old\r\n" + Begin("CBar")}},
       {},
       {Box(kLMessage)},
       1},
      {"source marker lines ending in a lone LF: every line between them is contents",
       kL,
       {{"work/Foo.h", "//%%RaRuz:CFoo%%\none\ntwo\r\n//%%EndRaRuz:CFoo%%\n"},
        {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + "one\ntwo\r\n" + End() + "m2\r\n"}},
       {},
       0},
      {"target end marker line ending in a lone LF keeps the lines behind it",
       kL,
       {{"work/Foo.h", kWork},
        {"master/Foo.h", Begin() + "old\r\n//%%EndRaRuz:CFoo%%\nm2\nm3\r\n"}},
       {{"master/Foo.h", Begin() + "one\r\n" + End() + "m2\nm3\r\n"}},
       {},
       0},
      {"target end marker on the last line without line end",
       kL,
       {{"work/Foo.h", kWork}, {"master/Foo.h", Begin() + "old\r\n//%%EndRaRuz:CFoo%%"}},
       {},
       {Box(kLMessage)},
       1},
      {"missing source",
       kL,
       {{"master/Foo.h", kMaster}},
       {},
       {FileErrorBox(), Detail("work/Foo.h"), Box(kLMessage)},
       1},
      {"missing target is not created",
       kL,
       {{"work/Foo.h", kWork}, {"master/", ""}},
       {},
       {FileErrorBox(), Detail("master/Foo.h"), Box(kLMessage)},
       1},
      {"U: missing file is not created",
       kU,
       {{"master/Foo.h", kMaster}},
       {},
       {FileErrorBox(), Detail("work/Foo.h"),
        Box("Copy of the class CFoo from master/Foo.h to work/Foo.h not possible")},
       1},
      {"target is a folder",
       kL,
       {{"work/Foo.h", kWork}, {"master/Foo.h/", ""}},
       {},
       {FileErrorBox(), Detail("master/Foo.h"), Box(kLMessage)},
       1},
  };
  RunCases(kCases);
}

TEST(Commands, HelpAndVersion) {
  CTempDir work;
  CRunResult r = RunPelmoric({"--help"}, work.Path());
  EXPECT_EQ(r.nExitStatus, 0);
  EXPECT_NE(r.strStdout.find("usage: pelmoric H "), std::string::npos) << r.strStdout;
  EXPECT_EQ(r.strStderr, "");
  r = RunPelmoric({"--version"}, work.Path());
  EXPECT_EQ(r.nExitStatus, 0);
  EXPECT_EQ(r.strStdout, "pelmoric 1.0.0.1\n");
  EXPECT_EQ(r.strStderr, "");
}

// An existing target that cannot be loaded whole must never be replaced by the new section alone.
TEST(Commands, CreateKeepsAFileTooLargeToLoad) {
  CTempDir work;
  CTempDir config;
  const std::string kPath = work / "Foo.h";
  const off_t kSize = 0x100000000;  // sparse: costs no disk
  {
    int fd = ::open(kPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ::close(fd);
  }
  const struct timespec times[2] = {kOldTime, kOldTime};
  ASSERT_EQ(::utimensat(AT_FDCWD, kPath.c_str(), times, 0), 0);
  CRunResult r = RunPelmoric({"--exit-code", "H", "Foo.h", "-", "CFoo"}, work.Path(),
                             {"XDG_CONFIG_HOME=" + config.Path()});
  EXPECT_EQ(r.nExitStatus, 1);
  ExpectStderr(r.strStderr, {Box("Creation of CFoo in Foo.h not possible")});
  struct stat st;
  ASSERT_EQ(::stat(kPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kSize);
  EXPECT_EQ(st.st_mtim.tv_sec, kOldTime.tv_sec);
  auto it = std::filesystem::directory_iterator(work.Path());
  EXPECT_EQ(std::distance(it, {}), 1) << "nothing else is left in the folder";
}

TEST(Commands, CreateKeepsAFileItCannotRead) {
  CTempDir work;
  CTempDir config;
  const std::string kPath = work / "Foo.h";
  const std::string kBytes = "head\r\n" + Begin() + "old\r\n" + End();
  WriteFileBytes(kPath, kBytes);
  // Write-only, and the folder open to all, so that a run that took the file for a missing one
  // could replace it.
  ASSERT_EQ(::chmod(kPath.c_str(), 0200), 0);
  ASSERT_EQ(::chmod(work.Path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(config.Path().c_str(), 0777), 0);
  std::vector<std::string> vecArgv = {PelmoricBinary(), "H", "Foo.h", "-", "CFoo"};
  if (::geteuid() == 0) {
    // root reads whatever the mode says: run as nobody, who owns the file.
    ASSERT_EQ(::chown(kPath.c_str(), 65534, 65534), 0);
    vecArgv.insert(vecArgv.begin(),
                   {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  CRunResult r = RunProgram(vecArgv, work.Path(), {"XDG_CONFIG_HOME=" + config.Path()});
  EXPECT_EQ(r.nExitStatus, 0);
  ExpectStderr(r.strStderr,
               {FileErrorBox(), Detail("Foo.h"), Box("Creation of CFoo in Foo.h not possible")});
  ASSERT_EQ(::chmod(kPath.c_str(), 0600), 0);
  EXPECT_EQ(ReadFileBytes(kPath), kBytes);
  EXPECT_EQ(Snapshot(work.Path()).size(), 1u) << "nothing else is left in the folder";
}
