/*
 * Turns a list of requests into units of work that can run side by side, and deals them out to
 * workers. GroupRequests takes file keys from FileKeys, joins requests with a common key in
 * CRequestSets, and reads the groups off the set roots. CRunDispenser then sorts these groups by
 * folder, and workers call Take and Leave in turn. Its folder cursors and worker counts are shared
 * between threads and change under one mutex.
 */
#include "app/JobGroups.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "platform/System.h"

namespace {

// A union-find over request indexes whose root is always the smallest index of its set, so
// that a group is known by its first request.
class CRequestSets {
 public:
  explicit CRequestSets(int nCount) : m_vecParent(static_cast<size_t>(nCount)) {
    for (int i = 0; i < nCount; ++i) m_vecParent[i] = i;
  }
  // Each step points i at its grandparent, which shortens the path for later calls. A parent is
  // never larger than its child, so the walk ends at a root.
  int Find(int i) {
    while (m_vecParent[i] != i) i = m_vecParent[i] = m_vecParent[m_vecParent[i]];
    return i;
  }
  void Join(int a, int b) {
    a = Find(a);
    b = Find(b);
    // Hanging the larger root under the smaller keeps the smallest index as root: joining sets
    // rooted at 4 and 2 sets the parent of 4 to 2.
    if (a != b) m_vecParent[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<int> m_vecParent;
};

// The keys of the files each request touches; none for a request with a problem.
std::vector<std::vector<std::string>> FileKeys(const std::vector<CRunRequest>& vec,
                                               const ParallelForFn& fnParallel) {
  std::vector<std::vector<std::string>> vecKeys(vec.size());
  // Each call writes its own, already allocated element of vecKeys, so parallel calls need no
  // lock.
  auto fnKeys = [&](int i) {
    if (!vec[i].strProblem.IsEmpty()) return;
    for (const CString& strPath : FilesOf(vec[i].request))
      vecKeys[i].push_back(GetFileKey(strPath).str());
  };
  const int nCount = static_cast<int>(vec.size());
  if (fnParallel) {
    fnParallel(nCount, fnKeys);
  } else {
    for (int i = 0; i < nCount; ++i) fnKeys(i);
  }
  return vecKeys;
}

// The folder of the file the group's first request writes, as its path spells it ("" for a
// name without one, and for a request with a problem).
std::string FolderOfGroup(const std::vector<CRunRequest>& vec, const std::vector<int>& vecGroup) {
  const CRunRequest& r = vec[static_cast<size_t>(vecGroup.front())];
  if (!r.strProblem.IsEmpty()) return std::string();
  const std::string strTarget = TargetOf(r.request).str();
  // Both separators count: "t\b\f1.h" gives "t\b". A file directly under "/" gives "" too, and so
  // shares that entry with names without a folder.
  const size_t nSeparator = strTarget.find_last_of("/\\");
  return nSeparator == std::string::npos ? std::string() : strTarget.substr(0, nSeparator);
}

}  // namespace

std::vector<CString> FilesOf(const CRequest& r) {
  if (r.chLetter == 'A' || r.chLetter == 'H') return {r.strFile};
  return {r.strFile, CounterpartOf(r)};
}

CString TargetOf(const CRequest& r) {
  return r.chLetter == 'F' || r.chLetter == 'L' ? CounterpartOf(r) : r.strFile;
}

CString SourceOf(const CRequest& r) {
  switch (r.chLetter) {
    case 'F':
    case 'L':
      return r.strFile;
    case 'G':
    case 'U':
      return CounterpartOf(r);
    default:
      return CString();
  }
}

std::vector<std::vector<int>> GroupRequests(const std::vector<CRunRequest>& vec,
                                            const ParallelForFn& fnParallel) {
  const int nCount = static_cast<int>(vec.size());
  const std::vector<std::vector<std::string>> vecKeys = FileKeys(vec, fnParallel);
  CRequestSets sets(nCount);
  std::unordered_map<std::string, int> mapFirst;  // a file's first request
  // With files {a}, {b}, {a, b}, request 2 joins 0 through a and then 1 through b, so all three
  // form one group rooted at 0.
  for (int i = 0; i < nCount; ++i) {
    for (const std::string& strKey : vecKeys[i]) {
      auto inserted = mapFirst.emplace(strKey, i);
      if (!inserted.second) sets.Join(i, inserted.first->second);
    }
  }
  std::vector<std::vector<int>> vecGroups;
  std::vector<int> vecGroupOf(vec.size(), -1);
  // A root is the smallest index of its set and is therefore met before its other members, which
  // puts the groups in order of their first request. A request without keys stays its own root and
  // gets a group of one.
  for (int i = 0; i < nCount; ++i) {
    const int nRoot = sets.Find(i);
    if (vecGroupOf[nRoot] < 0) {
      vecGroupOf[nRoot] = static_cast<int>(vecGroups.size());
      vecGroups.emplace_back();
    }
    vecGroups[vecGroupOf[nRoot]].push_back(i);
  }
  return vecGroups;
}

CRunDispenser::CRunDispenser(const std::vector<CRunRequest>& vec,
                             const std::vector<std::vector<int>>& vecGroups, size_t nRun)
    : m_nRun(std::max<size_t>(nRun, 1)) {
  std::unordered_map<std::string, size_t> mapFolders;
  for (size_t g = 0; g < vecGroups.size(); ++g) {
    // The size passed is the index a new folder will get; for a folder already known, emplace
    // keeps the old index.
    auto inserted = mapFolders.emplace(FolderOfGroup(vec, vecGroups[g]), m_vecFolders.size());
    if (inserted.second) m_vecFolders.emplace_back();
    m_vecFolders[inserted.first->second].vecGroups.push_back(g);
  }
}

// Both vectors are cleared first, so a worker must pass its earlier folders to Leave before
// reusing the vector here. After FALSE there is nothing to leave.
BOOL CRunDispenser::Take(std::vector<size_t>& vecRun, std::vector<size_t>& vecFolders) {
  vecRun.clear();
  vecFolders.clear();
  std::lock_guard<std::mutex> lock(m_mutex);
  auto fnLeft = [this](size_t f) {
    return m_vecFolders[f].vecGroups.size() - m_vecFolders[f].nNext;
  };
  while (m_nFirstLeft < m_vecFolders.size() && fnLeft(m_nFirstLeft) == 0) ++m_nFirstLeft;
  // The run fills up across idle folders: with room for 64, folders with 3 and 2 groups left give
  // one run of 5.
  for (size_t f = m_nFirstLeft; f < m_vecFolders.size() && vecRun.size() < m_nRun; ++f) {
    if (m_vecFolders[f].nWorkers == 0 && fnLeft(f) > 0) TakeFrom(f, vecRun, vecFolders);
  }
  // Every folder with groups left has a worker: the first of them is shared.
  if (vecRun.empty() && m_nFirstLeft < m_vecFolders.size())
    TakeFrom(m_nFirstLeft, vecRun, vecFolders);
  return vecRun.empty() ? FALSE : TRUE;
}

void CRunDispenser::Leave(const std::vector<size_t>& vecFolders) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (size_t f : vecFolders) --m_vecFolders[f].nWorkers;
}

// Call with m_mutex held. The worker count goes up under the same lock that found the folder idle,
// so two workers cannot both take it as idle.
void CRunDispenser::TakeFrom(size_t nFolder, std::vector<size_t>& vecRun,
                             std::vector<size_t>& vecFolders) {
  CFolder& folder = m_vecFolders[nFolder];
  const size_t nTake = std::min(folder.vecGroups.size() - folder.nNext, m_nRun - vecRun.size());
  const auto itFirst = folder.vecGroups.begin() + static_cast<std::ptrdiff_t>(folder.nNext);
  vecRun.insert(vecRun.end(), itFirst, itFirst + static_cast<std::ptrdiff_t>(nTake));
  folder.nNext += nTake;
  ++folder.nWorkers;
  vecFolders.push_back(nFolder);
}
