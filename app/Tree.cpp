/*
 * Turns a folder tree into run requests and lists the classes a source has sections for.
 * CollectTreeRequests walks the file root, filters names through MatchGlob, then looks up each
 * counterpart in parallel and joins the results in walk order. For L and U it leaves the classes
 * open; ClassesOfSource settles them from the source's text by way of ListSectionNames, and
 * ExpandSourceClasses does so for a whole list of requests. Parallel work writes only to the slot
 * of its own index, which keeps the order fixed and needs no lock.
 */
#include "app/Tree.h"

#include <cstring>
#include <string>

#include "app/PathCompose.h"
#include "buffer/SourceBuffer.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "sections/Markers.h"

// The null at the end is what stops the loop in WalkTree, so it must stay last.
const char* const kDefaultIncludes[] = {"*.h", "*.hpp", "*.hxx", "*.hh",  "*.inl",
                                        "*.c", "*.cc",  "*.cpp", "*.cxx", nullptr};

namespace {

// Changes a-z alone, whatever the locale: "a" (97) becomes "A" (65), and bytes above 127 stay as
// they are.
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
  // A "]" right after the "[" or "[!" is a member, not the end: "[]a]" matches "]" or "a".
  for (; *p != '\0' && (*p != ']' || p == lpszFirst); ++p) {
    // A "-" just before the closing "]" is no range, so "[a-]" matches "a" or "-". For a range,
    // the 2 added here and the loop's own step pass its three characters.
    if (p[1] == '-' && p[2] != ']' && p[2] != '\0') {
      if (ch >= p[0] && ch <= p[2]) bMatch = TRUE;
      p += 2;
    } else if (*p == ch) {
      bMatch = TRUE;
    }
  }
  // lpszEnd is not set here and bMatch may hold a half-made result; MatchGlob sets both anew when
  // it takes the "[" literally.
  if (*p != ']') return FALSE;
  if (bNegate) bMatch = !bMatch;
  lpszEnd = p + 1;
  return TRUE;
}

// The matching files below FILE_ROOT, as paths relative to it, in walk order; entries that a
// link leads out of FILE_ROOT from are counted in nOutside.
BOOL WalkTree(const CTreeRun& tree, std::vector<std::string>& vecFiles, int& nOutside,
              CString& strError) {
  std::vector<CString> vecGlobs = tree.vecIncludes;
  if (vecGlobs.empty())
    for (const char* const* p = kDefaultIncludes; *p != nullptr; ++p) vecGlobs.push_back(*p);
  if (ExamineBeneath(tree.strFileRoot, "") != EBeneath::kFolder) {
    strError = "not a folder: " + tree.strFileRoot;
    return FALSE;
  }
  auto fnEntry = [&](const CString& strRelative, EBeneath eKind) -> BOOL {
    // For "sub/a.h" the slash is at 3 and the name starts at 4; a path without a slash is the name
    // itself.
    const std::string::size_type nSlash = strRelative.str().rfind('/');
    const CString strName =
        strRelative.Mid(nSlash == std::string::npos ? 0 : static_cast<int>(nSlash) + 1);
    if (strName.IsEmpty() || strName[0] == '.') return FALSE;
    if (eKind != EBeneath::kFile && eKind != EBeneath::kOutside) return TRUE;
    for (const CString& strGlob : vecGlobs) {
      const BOOL bPath = strGlob.Find('/') >= 0;
      if (MatchGlob(strGlob, bPath ? strRelative : strName)) {
        if (eKind == EBeneath::kFile)
          vecFiles.push_back(strRelative.str());
        else
          ++nOutside;
        // One matching glob is enough; going on would list or count a file twice when two globs
        // fit it.
        break;
      }
    }
    return TRUE;
  };
  CString strReason;
  if (!WalkFolder(tree.strFileRoot, fnEntry, strReason)) {
    // The walk may have added files before it failed, so the partial results are dropped.
    vecFiles.clear();
    nOutside = 0;
    strError = "cannot walk " + tree.strFileRoot + ": " + strReason;
    return FALSE;
  }
  return TRUE;
}

// Loads the source strPath into text, locked at lpText; FALSE with the reason in strError when
// it cannot be read.
BOOL ReadSource(const CString& strPath, CSourceBuffer& text, const char*& lpText,
                CString& strError) {
  try {
    // Loading fails in two ways: a FALSE result has no reason to report, while an exception brings
    // its own file name and reason.
    if (!text.LoadFromFile(strPath)) {
      strError = SourceClassesProblem(strPath, nullptr);
      return FALSE;
    }
  } catch (const CFileException& e) {
    strError = SourceClassesProblem(strPath, &e);
    return FALSE;
  }
  lpText = static_cast<const char*>(text.Lock());
  return TRUE;
}

}  // namespace

std::vector<CString> ClassesOfSource(const CRunRequest& r, LPCSTR lpText, size_t nSize) {
  std::vector<CString> vecClasses;
  for (const CString& strName : ListSectionNames(lpText, nSize)) {
    if (r.eClasses != ESourceClasses::kIfInSource) {
      vecClasses.push_back(strName);
    } else if (SameName(strName, r.request.strClassName)) {
      // The request's spelling of the class is kept, not the source's. The names are already
      // unique without case, so no second match can follow.
      vecClasses.push_back(r.request.strClassName);
      break;
    }
  }
  return vecClasses;
}

CString SourceClassesProblem(const CString& strSource, const CFileException* pError) {
  return pError == nullptr ? "cannot read " + strSource + " whole"
                           : "cannot read " + pError->m_strFileName + ": " + pError->GetReason();
}

void ExpandSourceClasses(std::vector<CRunRequest>& vecRequests, const ParallelForFn& fnParallel) {
  std::vector<std::vector<CRunRequest>> vecPerRequest(vecRequests.size());
  fnParallel(static_cast<int>(vecRequests.size()), [&](int i) {
    const CRunRequest& r = vecRequests[i];
    if (r.eClasses == ESourceClasses::kGiven) {
      vecPerRequest[i].push_back(r);
      return;
    }
    CRunRequest each = r;
    // Marks the copies as settled, so that expanding the list again would pass them through
    // unchanged.
    each.eClasses = ESourceClasses::kGiven;
    const CString strSource =
        r.request.chLetter == 'L' ? r.request.strFile : CounterpartOf(r.request);
    CSourceBuffer text;
    const char* lpText = nullptr;
    // A failed read puts its reason in each.strProblem, and that one request is kept to carry it.
    // A readable source without a fitting section gives no request at all.
    if (ReadSource(strSource, text, lpText, each.strProblem)) {
      for (const CString& strName : ClassesOfSource(r, lpText, text.GetSize())) {
        each.request.strClassName = strName;
        vecPerRequest[i].push_back(each);
      }
    } else {
      vecPerRequest[i].push_back(each);
    }
  });
  std::vector<CRunRequest> vecExpanded;
  for (std::vector<CRunRequest>& vec : vecPerRequest)
    for (CRunRequest& r : vec) vecExpanded.push_back(std::move(r));
  vecRequests = std::move(vecExpanded);
}

BOOL MatchGlob(LPCSTR lpszGlob, LPCSTR lpszName) {
  // Iterative matching with one point to come back to: the last "*" seen.
  LPCSTR lpszStar = nullptr, lpszStarName = nullptr;
  while (*lpszName != '\0') {
    // When the glob is used up but the name is not, bMatch stays FALSE and the last "*" is tried
    // again: "*.h" on "a.h.h" first ends after "a.h", then lets the "*" take "a.h".
    LPCSTR lpszNext = nullptr;
    BOOL bMatch = FALSE;
    if (*lpszGlob == '*') {
      // The "*" starts with an empty run; each later mismatch lengthens it by one character.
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
      // Back to just after the "*", with one more character given to it. The test above stops it
      // from taking a "/".
      lpszGlob = lpszStar;
      lpszName = ++lpszStarName;
    } else {
      return FALSE;
    }
  }
  while (*lpszGlob == '*') ++lpszGlob;
  // With the name used up, the glob may have had nothing left but stars, which match an empty run.
  return *lpszGlob == '\0';
}

std::vector<CString> ListSectionNames(LPCSTR lpText, size_t nSize) {
  std::vector<CString> vecNames;
  const size_t nPrefix = std::char_traits<char>::length(kBeginPrefix);
  // The prefix's third byte, "%", is the same in either case and far rarer in a source than
  // its first: each place it is at is a place the prefix may begin two bytes before.
  const size_t nRare = 2;
  for (size_t i = 0; i + nPrefix <= nSize; ++i) {
    // The length is the number of places left where a whole prefix fits, so the comparison below
    // needs no bounds check. With a 10-byte prefix, 30 bytes of text and i at 0, 21 bytes from
    // offset 2 are searched; a hit at the last, 22, gives i = 20.
    const void* lpRare =
        std::memchr(lpText + i + nRare, kBeginPrefix[nRare], nSize - nPrefix + 1 - i);
    if (lpRare == nullptr) break;
    i = static_cast<size_t>(static_cast<const char*>(lpRare) - lpText) - nRare;
    if (lpText[i] != kBeginPrefix[0]) continue;
    size_t k = 1;
    while (k < nPrefix && FoldCase(lpText[i + k]) == FoldCase(kBeginPrefix[k])) ++k;
    if (k < nPrefix) continue;
    size_t nNameStart = i + nPrefix, j = nNameStart;
    while (j + 1 < nSize && lpText[j] != '\n' && !(lpText[j] == '%' && lpText[j + 1] == '%')) ++j;
    // The scan ended at a line end or at the end of the text, so the marker is not closed. The
    // search resumes one byte after i, and a later marker is still found.
    if (j + 1 >= nSize || lpText[j] != '%') continue;
    CString strName(lpText + nNameStart, static_cast<int>(j - nNameStart));
    BOOL bSeen = FALSE;
    for (const CString& strSeen : vecNames) bSeen = bSeen || SameName(strSeen, strName);
    if (!bSeen) vecNames.push_back(strName);
    // Together with the loop's step this passes both percent signs: a name ending at j = 14 puts
    // the next search at 16.
    i = j + 1;
  }
  return vecNames;
}

BOOL CollectTreeRequests(const CTreeRun& tree, const ParallelForFn& fnParallel,
                         std::vector<CRunRequest>& vecRequests, int& nWithoutCounterpart,
                         int& nOutsideRoots, CString& strError) {
  std::vector<std::string> vecFiles;
  int nOutside = 0;
  // Comes before the caller's vector and counts are touched, so a failed walk leaves them as they
  // were.
  if (!WalkTree(tree, vecFiles, nOutside, strError)) return FALSE;

  // Each file's requests are made on their own, in parallel, and joined in file order.
  std::vector<std::vector<CRunRequest>> vecPerFile(vecFiles.size());
  // Why a file gives no request: 1 no counterpart, 2 the counterpart leads out of OTHER_ROOT.
  std::vector<char> vecMissing(vecFiles.size(), 0);
  const CRootExaminer otherRoot(tree.strOtherRoot);
  fnParallel(static_cast<int>(vecFiles.size()), [&](int i) {
    CRequest request;
    request.chLetter = tree.chLetter;
    request.strFile = JoinPath(tree.strFileRoot, vecFiles[i].c_str());
    request.strOtherRoot = tree.strOtherRoot;
    request.strFileRoot = tree.strFileRoot;
    const EBeneath eCounterpart = otherRoot.Examine(vecFiles[i].c_str());
    if (eCounterpart == EBeneath::kMissing || eCounterpart == EBeneath::kOutside) {
      vecMissing[i] = eCounterpart == EBeneath::kMissing ? 1 : 2;
      return;
    }
    CRunRequest r;
    r.strOrigin = request.strFile;
    r.request = request;
    if (tree.chLetter == 'L' || tree.chLetter == 'U') {
      // The classes are listed where the request runs, from the text the run reads.
      r.eClasses = tree.bClass ? ESourceClasses::kIfInSource : ESourceClasses::kEvery;
      // The name ClassesOfSource compares the source's sections with.
      if (tree.bClass) r.request.strClassName = tree.strClassName;
    }
    vecPerFile[i].push_back(r);
  });
  // The counts are added to, not set, so a caller can total several trees.
  nOutsideRoots += nOutside;
  for (size_t i = 0; i < vecFiles.size(); ++i) {
    nWithoutCounterpart += vecMissing[i] == 1;
    nOutsideRoots += vecMissing[i] == 2;
    for (CRunRequest& r : vecPerFile[i]) vecRequests.push_back(std::move(r));
  }
  return TRUE;
}
