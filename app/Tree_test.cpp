/*
 * Tests glob matching, the listing of section names and the grouping of requests that share files.
 * The first two run tables of rows through one function, with SCOPED_TRACE naming the row that
 * fails. The grouping test builds real files and links in a temporary folder, since there one file
 * is reached under several names.
 */
#include "app/Tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/Jobs.h"
#include "tests/TestSupport.h"

namespace {

TEST(MatchGlob, StarsSetsAndSlashes) {
  struct CRow {
    const char* lpszGlob;
    const char* lpszName;
    bool bMatch;
  };
  // The rows with "a*b*c" make the matcher go back: in "aXbYbZc" the second "*" has to grow over
  // "YbZ" before the "c" fits, and without a final "c" no length of it helps.
  const CRow rows[] = {
      {"*.h", "a.h", true},
      {"*.h", "a.hpp", false},
      {"*.h", ".h", true},
      {"*.h", "a.H", false},  // case counts
      {"*.cpp", "a.b.cpp", true},
      {"f?.h", "f1.h", true},
      {"f?.h", "f12.h", false},
      {"[abc]*.h", "b.h", true},
      {"[!abc]*.h", "b.h", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[a-c]x", "ax", true},  // both ends of a range belong to it
      {"[a-c]x", "cx", true},
      {"[x", "[x", true},  // an unclosed set stands for itself
      {"*", "", true},
      {"", "a", false},
      {"**.h", "a.h", true},
      {"sub/*.h", "sub/a.h", true},
      {"sub/*.h", "sub/deeper/a.h", false},  // "*" never takes a "/"
      {"*/a.h", "x/a.h", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
  };
  for (const CRow& row : rows) {
    SCOPED_TRACE(std::string(row.lpszGlob) + " ~ " + row.lpszName);
    EXPECT_EQ(MatchGlob(row.lpszGlob, row.lpszName) != FALSE, row.bMatch);
  }
}

TEST(ListSectionNames, InFileOrderEachOnce) {
  struct CRow {
    const char* lpszName;
    std::string strText;
    std::vector<std::string> vecNames;
  };
  // Two rows sit on the edge of the text. "//%%RaRuz:CEnd%%" is 16 bytes with its closing signs at
  // 14 and 15, so it counts; cut to 15 bytes, the second sign is missing and there is no section.
  const std::vector<CRow> rows = {
      {"none", "no markers\r\n", {}},
      {"two classes, one twice",
       "//%%RaRuz:CB%%\r\n//%%EndRaRuz:CB%%\r\n//%%RaRuz:CA%%\r\n//%%RaRuz:CB%%\r\n",
       {"CB", "CA"}},
      {"A-Z without case, the first spelling kept",
       "//%%RaRuz:CFoo%%\n//%%rARUZ:CFOO%%\n",
       {"CFoo"}},
      {"the first byte is exact", "\\/%%RaRuz:CX%%\n", {}},
      {"a marker in upper case", "//%%RARUZ:CUp%%\n", {"CUp"}},
      {"locked form and text after it", "x //%%RaRuz:CLock%%Locked tail\n", {"CLock"}},
      {"a blank in the name", "//%%RaRuz:C Two%%\n", {"C Two"}},
      {"no %% on the line", "//%%RaRuz:CBroken\n%%\n", {}},
      {"at the very end", "//%%RaRuz:CEnd%%", {"CEnd"}},
      {"cut off", "//%%RaRuz:CEnd%", {}},
      {"end markers are not sections", "//%%EndRaRuz:CFoo%%\n", {}},
      {"percent signs before and in between", "50% //%%%RaRuz:CNo%%\n%%//%%RaRuz:CP%%\n", {"CP"}},
  };
  for (const CRow& row : rows) {
    SCOPED_TRACE(row.lpszName);
    std::vector<std::string> vecFound;
    // Data and size are passed apart, as the function goes by the length and not by a closing
    // null.
    for (const CString& s : ListSectionNames(row.strText.data(), row.strText.size()))
      vecFound.push_back(s.str());
    EXPECT_EQ(vecFound, row.vecNames);
  }
}

// Strings left out stay empty, as for the requests below that name a single file and no roots.
CRunRequest Request(char chLetter, const std::string& strFile, const std::string& strOther = "",
                    const std::string& strRoot = "") {
  CRunRequest r;
  r.request.chLetter = chLetter;
  r.request.strFile = strFile.c_str();
  r.request.strOtherRoot = strOther.c_str();
  r.request.strFileRoot = strRoot.c_str();
  r.request.strClassName = "CFoo";
  return r;
}

TEST(GroupRequests, RequestsSharingAFileUnderAnyNameKeepTheirOrder) {
  testsupport::CTempDir dir;
  const std::string d = dir.Path();
  testsupport::WriteFileBytes(dir / "w/a.h", "");
  testsupport::WriteFileBytes(dir / "m/a.h", "");
  testsupport::WriteFileBytes(dir / "w/b.h", "");
  testsupport::WriteFileBytes(dir / "m/b.h", "");
  // From here w/b.h and w/hard.h are one file under two names that no comparison of paths could
  // join. A failed link ends the test, since the expected groups depend on it.
  ASSERT_EQ(::link((dir / "w/b.h").c_str(), (dir / "w/hard.h").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "w").c_str(), (dir / "wl").c_str()), 0);
  // The target is relative to the link's own folder, so it means w/made.h, which is never created
  // here.
  ASSERT_EQ(::symlink("made.h", (dir / "w/dangling.h").c_str()), 0);
  const std::vector<CRunRequest> vec = {
      Request('H', d + "/w/a.h"),                      // 0
      Request('L', d + "/w/b.h", d + "/m", d + "/w"),  // 1: w/b.h, m/b.h
      Request('H', d + "/wl/./new.h"),                 // 2: a new file through a link
      Request('H', d + "/w/hard.h"),                   // 3: w/b.h by a hard link
      Request('A', d + "/w/../w/new.h"),               // 4: the new file of 2
      Request('G', d + "/m/a.h", d + "/w", d + "/m"),  // 5: m/a.h, w/a.h
      Request('H', d + "/m/other.h"),                  // 6: alone
      Request('H', d + "/w/dangling.h"),               // 7: a link to a file still to be made
      Request('A', d + "/wl/made.h"),                  // 8: the file 7 makes
  };
  std::vector<std::vector<int>> vecGroups = GroupRequests(vec);
  // Groups stand in the order of their first request, and indices rise within each. Request 5
  // joins 0 because the counterpart of m/a.h under w is w/a.h; 6 shares its file with no other and
  // stays alone.
  EXPECT_EQ(vecGroups, (std::vector<std::vector<int>>{{0, 5}, {1, 3}, {2, 4}, {6}, {7, 8}}));
}

}  // namespace
