#include "app/Tree.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/PathCompose.h"
#include "buffer/SourceBuffer.h"
#include "platform/File.h"
#include "sections/Markers.h"

namespace fs = std::filesystem;

const char* const kDefaultIncludes[] = {"*.h", "*.hpp", "*.hxx", "*.hh",  "*.inl",
                                        "*.c", "*.cc",  "*.cpp", "*.cxx", nullptr};

namespace {

char FoldCase(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch; }

BOOL SameName(const CString& a, const CString& b) {
  if (a.GetLength() != b.GetLength()) return FALSE;
  for (int i = 0; i < a.GetLength(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return FALSE;
  return TRUE;
}

// One set "[...]" at lpszGlob (on its "["); the end of the set goes to lpszEnd. FALSE when the
// set is not closed: the "[" then stands for itself.
BOOL MatchSet(LPCSTR lpszGlob, char ch, LPCSTR& lpszEnd, BOOL& bMatch) {
  LPCSTR p = lpszGlob + 1;
  BOOL bNegate = *p == '!';
  if (bNegate) ++p;
  bMatch = FALSE;
  LPCSTR lpszFirst = p;
  for (; *p != '\0' && (*p != ']' || p == lpszFirst); ++p) {
    if (p[1] == '-' && p[2] != ']' && p[2] != '\0') {
      if (ch >= p[0] && ch <= p[2]) bMatch = TRUE;
      p += 2;
    } else if (*p == ch) {
      bMatch = TRUE;
    }
  }
  if (*p != ']') return FALSE;
  if (bNegate) bMatch = !bMatch;
  lpszEnd = p + 1;
  return TRUE;
}

std::string RelativeName(const fs::path& path, const fs::path& root) {
  return path.lexically_relative(root).generic_string();
}

// The matching files below strRoot, as paths relative to it, sorted by bytes.
BOOL WalkTree(const CTreeRun& tree, std::vector<std::string>& vecFiles, CString& strError) {
  std::vector<CString> vecGlobs = tree.vecIncludes;
  if (vecGlobs.empty())
    for (const char* const* p = kDefaultIncludes; *p != nullptr; ++p) vecGlobs.push_back(*p);
  const fs::path root(tree.strFileRoot.str());
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    strError = "not a folder: " + tree.strFileRoot;
    return FALSE;
  }
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string strName = entry.path().filename().string();
    if (!strName.empty() && strName[0] == '.') {
      if (entry.is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!entry.is_regular_file(ec)) continue;
    const std::string strRelative = RelativeName(entry.path(), root);
    for (const CString& strGlob : vecGlobs) {
      const BOOL bPath = strGlob.Find('/') >= 0;
      if (MatchGlob(strGlob, bPath ? strRelative.c_str() : strName.c_str())) {
        vecFiles.push_back(strRelative);
        break;
      }
    }
  }
  if (ec) {
    strError = "cannot walk " + tree.strFileRoot + ": " + ec.message().c_str();
    return FALSE;
  }
  std::sort(vecFiles.begin(), vecFiles.end());
  return TRUE;
}

// The section names of the file strPath, or the reason it could not be read.
BOOL ReadSectionNames(const CString& strPath, std::vector<CString>& vecNames, CString& strError) {
  CSourceBuffer text;
  try {
    if (!text.LoadFromFile(strPath)) {
      strError = "cannot read " + strPath + " whole";
      return FALSE;
    }
  } catch (const CFileException& e) {
    strError = "cannot read " + e.m_strFileName + ": " + e.GetReason();
    return FALSE;
  }
  const char* lpText = static_cast<const char*>(text.Lock());
  vecNames = ListSectionNames(lpText, text.GetSize());
  text.Unlock();
  return TRUE;
}

}  // namespace

BOOL MatchGlob(LPCSTR lpszGlob, LPCSTR lpszName) {
  // Iterative matching with one point to come back to: the last "*" seen.
  LPCSTR lpszStar = nullptr, lpszStarName = nullptr;
  while (*lpszName != '\0') {
    LPCSTR lpszNext = nullptr;
    BOOL bMatch = FALSE;
    if (*lpszGlob == '*') {
      lpszStar = ++lpszGlob;
      lpszStarName = lpszName;
      continue;
    }
    if (*lpszGlob == '?') {
      bMatch = *lpszName != '/';
      lpszNext = lpszGlob + 1;
    } else if (*lpszGlob == '[' && MatchSet(lpszGlob, *lpszName, lpszNext, bMatch)) {
    } else if (*lpszGlob != '\0') {
      bMatch = *lpszGlob == *lpszName;
      lpszNext = lpszGlob + 1;
    }
    if (bMatch) {
      lpszGlob = lpszNext;
      ++lpszName;
    } else if (lpszStar != nullptr && *lpszStarName != '/') {
      lpszGlob = lpszStar;
      lpszName = ++lpszStarName;
    } else {
      return FALSE;
    }
  }
  while (*lpszGlob == '*') ++lpszGlob;
  return *lpszGlob == '\0';
}

std::vector<CString> ListSectionNames(LPCSTR lpText, size_t nSize) {
  std::vector<CString> vecNames;
  const size_t nPrefix = std::char_traits<char>::length(kBeginPrefix);
  for (size_t i = 0; i + nPrefix <= nSize; ++i) {
    if (lpText[i] != kBeginPrefix[0]) continue;
    size_t k = 1;
    while (k < nPrefix && FoldCase(lpText[i + k]) == FoldCase(kBeginPrefix[k])) ++k;
    if (k < nPrefix) continue;
    size_t nNameStart = i + nPrefix, j = nNameStart;
    while (j + 1 < nSize && lpText[j] != '\n' && !(lpText[j] == '%' && lpText[j + 1] == '%')) ++j;
    if (j + 1 >= nSize || lpText[j] != '%') continue;
    CString strName(lpText + nNameStart, static_cast<int>(j - nNameStart));
    BOOL bSeen = FALSE;
    for (const CString& strSeen : vecNames) bSeen = bSeen || SameName(strSeen, strName);
    if (!bSeen) vecNames.push_back(strName);
    i = j + 1;
  }
  return vecNames;
}

BOOL CollectTreeRequests(const CTreeRun& tree, const ParallelForFn& fnParallel,
                         std::vector<CRunRequest>& vecRequests, int& nWithoutCounterpart,
                         CString& strError) {
  std::vector<std::string> vecFiles;
  if (!WalkTree(tree, vecFiles, strError)) return FALSE;

  // Each file's requests are made on their own, in parallel, and joined in file order.
  std::vector<std::vector<CRunRequest>> vecPerFile(vecFiles.size());
  std::vector<char> vecMissing(vecFiles.size(), 0);
  fnParallel(static_cast<int>(vecFiles.size()), [&](int i) {
    CRequest request;
    request.chLetter = tree.chLetter;
    request.strFile = JoinPath(tree.strFileRoot, vecFiles[i].c_str());
    request.strOtherRoot = tree.strOtherRoot;
    request.strFileRoot = tree.strFileRoot;
    const CString strCounterpart = CounterpartOf(request);
    std::error_code ec;
    if (!fs::exists(fs::path(strCounterpart.str()), ec)) {
      vecMissing[i] = 1;
      return;
    }
    CRunRequest r;
    r.strOrigin = request.strFile;
    if (tree.chLetter == 'F' || tree.chLetter == 'G') {
      r.request = request;
      vecPerFile[i].push_back(r);
      return;
    }
    std::vector<CString> vecNames;
    const CString& strSource = tree.chLetter == 'L' ? request.strFile : strCounterpart;
    if (!ReadSectionNames(strSource, vecNames, r.strProblem)) {
      r.request = request;
      vecPerFile[i].push_back(r);
      return;
    }
    for (const CString& strName : vecNames) {
      if (tree.bClass && !SameName(strName, tree.strClassName)) continue;
      r.request = request;
      r.request.strClassName = tree.bClass ? tree.strClassName : strName;
      vecPerFile[i].push_back(r);
      if (tree.bClass) break;
    }
  });
  for (size_t i = 0; i < vecFiles.size(); ++i) {
    nWithoutCounterpart += vecMissing[i];
    for (CRunRequest& r : vecPerFile[i]) vecRequests.push_back(std::move(r));
  }
  return TRUE;
}
