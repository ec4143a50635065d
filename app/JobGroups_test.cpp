#include "app/JobGroups.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// One request a group, each writing FILE (H): nCount files in each of the folders given.
std::vector<CRunRequest> FilesIn(const std::vector<std::pair<std::string, int>>& vecFolders) {
  std::vector<CRunRequest> vec;
  for (const auto& [strFolder, nCount] : vecFolders) {
    for (int n = 0; n < nCount; ++n) {
      CRunRequest r;
      r.request.chLetter = 'H';
      r.request.strClassName = "CFoo";
      r.request.strFile = (strFolder + "f" + std::to_string(vec.size()) + ".h").c_str();
      vec.push_back(r);
    }
  }
  return vec;
}

std::vector<std::vector<int>> OneGroupEach(size_t nCount) {
  std::vector<std::vector<int>> vecGroups;
  for (size_t i = 0; i < nCount; ++i) vecGroups.push_back({static_cast<int>(i)});
  return vecGroups;
}

// The folder part of each group's file, for the runs taken.
std::string FoldersOf(const std::vector<CRunRequest>& vec, const std::vector<size_t>& vecRun) {
  std::string s;
  for (size_t g : vecRun) {
    const std::string strFile = vec[g].request.strFile.str();
    const std::string strFolder = strFile.substr(0, strFile.find_last_of("/\\") + 1);
    if (s.empty() || s.compare(s.size() - strFolder.size(), std::string::npos, strFolder) != 0)
      s += strFolder;
  }
  return s;
}

TEST(RunDispenser, WorkersShareAFolderOnlyWhenNoOtherIsLeft) {
  // a/ 100 files, b\ 100 (a Windows separator), c/ 3, and two files without a folder.
  const std::vector<CRunRequest> vec =
      FilesIn({{"t/a/", 100}, {"t\\b\\", 100}, {"t/c/", 3}, {"", 2}});
  const std::vector<std::vector<int>> vecGroups = OneGroupEach(vec.size());
  CRunDispenser dispenser(vec, vecGroups, 64);
  std::vector<size_t> vecRun1, vecFolders1, vecRun2, vecFolders2;
  ASSERT_TRUE(dispenser.Take(vecRun1, vecFolders1));
  EXPECT_EQ(vecRun1.size(), 64u);
  EXPECT_EQ(FoldersOf(vec, vecRun1), "t/a/");
  // a/ has a worker: the next run is b's, though a/ has groups left.
  ASSERT_TRUE(dispenser.Take(vecRun2, vecFolders2));
  EXPECT_EQ(vecRun2.size(), 64u);
  EXPECT_EQ(FoldersOf(vec, vecRun2), "t\\b\\");
  // Both busy: the rest of c/ and the files without a folder make a third run.
  std::vector<size_t> vecRun3, vecFolders3;
  ASSERT_TRUE(dispenser.Take(vecRun3, vecFolders3));
  EXPECT_EQ(vecRun3.size(), 5u);
  EXPECT_EQ(FoldersOf(vec, vecRun3), "t/c/");
  // Every folder with groups left has a worker: a/ is shared.
  std::vector<size_t> vecRun4, vecFolders4;
  ASSERT_TRUE(dispenser.Take(vecRun4, vecFolders4));
  EXPECT_EQ(vecRun4.size(), 36u);
  EXPECT_EQ(FoldersOf(vec, vecRun4), "t/a/");
  dispenser.Leave(vecFolders1);
  dispenser.Leave(vecFolders4);
  // b's rest goes to the next worker, in its order.
  ASSERT_TRUE(dispenser.Take(vecRun1, vecFolders1));
  EXPECT_EQ(FoldersOf(vec, vecRun1), "t\\b\\");
  EXPECT_EQ(vecRun1.front(), 164u);
  EXPECT_EQ(vecRun1.back(), 199u);
  EXPECT_FALSE(dispenser.Take(vecRun4, vecFolders4));
}

TEST(RunDispenser, HandsOutEveryGroupOnceInFolderOrder) {
  struct CRow {
    std::vector<std::pair<std::string, int>> vecFolders;
    size_t nRun;
  };
  const CRow rows[] = {
      {{{"a/", 10}}, 64},                      // one folder, smaller than a run
      {{{"a/", 200}}, 64},                     // one folder, shared by every worker
      {{{"a/", 1}, {"b/", 1}, {"c/", 1}}, 2},  // folders smaller than a run
      {{{"a/", 7}, {"b/", 9}, {"a/", 5}}, 4},  // a folder whose files come back later
      {{{"a/", 3}, {"b/", 3}}, 0},             // runs of one at least
  };
  for (const CRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "row " << (&row - rows));
    std::vector<CRunRequest> vec = FilesIn(row.vecFolders);
    std::vector<std::vector<int>> vecGroups = OneGroupEach(vec.size());
    CRunDispenser dispenser(vec, vecGroups, row.nRun);
    std::vector<int> vecSeen(vecGroups.size(), 0);
    std::map<std::string, size_t> mapLast;  // each folder's last group handed out
    std::vector<size_t> vecRun, vecFolders;
    // Workers that never leave: each run after the first shares a folder or takes a new one.
    while (dispenser.Take(vecRun, vecFolders)) {
      ASSERT_FALSE(vecRun.empty());
      EXPECT_LE(vecRun.size(), std::max<size_t>(row.nRun, 1));
      for (size_t g : vecRun) {
        ++vecSeen[g];
        const std::string strFolder = FoldersOf(vec, {g});
        auto it = mapLast.find(strFolder);
        if (it != mapLast.end()) {
          EXPECT_LT(it->second, g);
        }
        mapLast[strFolder] = g;
      }
    }
    EXPECT_EQ(vecSeen, std::vector<int>(vecGroups.size(), 1));
  }
}

}  // namespace
