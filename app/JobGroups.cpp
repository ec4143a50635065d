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
  int Find(int i) {
    while (m_vecParent[i] != i) i = m_vecParent[i] = m_vecParent[m_vecParent[i]];
    return i;
  }
  void Join(int a, int b) {
    a = Find(a);
    b = Find(b);
    if (a != b) m_vecParent[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<int> m_vecParent;
};

// The keys of the files each request touches; none for a request with a problem.
std::vector<std::vector<std::string>> FileKeys(const std::vector<CRunRequest>& vec,
                                               const ParallelForFn& fnParallel) {
  std::vector<std::vector<std::string>> vecKeys(vec.size());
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
  for (int i = 0; i < nCount; ++i) {
    for (const std::string& strKey : vecKeys[i]) {
      auto inserted = mapFirst.emplace(strKey, i);
      if (!inserted.second) sets.Join(i, inserted.first->second);
    }
  }
  std::vector<std::vector<int>> vecGroups;
  std::vector<int> vecGroupOf(vec.size(), -1);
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
