// The roots a thread's files are followed beneath (see File.h).
#include "platform/posix/FileRoots.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <vector>

#include "platform/File.h"
#include "platform/posix/FileSupport.h"

// Keeps a thread's root folders open as descriptors and finds the one a path lies beneath. The
// constructor publishes its list through a thread-local pointer that lookups read, and the
// destructor withdraws it, so both must run on the same thread.
struct CFileRoots::CState {
  std::vector<CRoot> vecRoots;
};

namespace {

thread_local const CFileRoots::CState* t_pRoots = nullptr;

}  // namespace

CFileRoots::CFileRoots(const std::vector<CString>& vecRoots) : m_pState(new CState) {
  // One at a time per thread: the destructor clears the pointer and restores no earlier list.
  assert(t_pRoots == nullptr);
  for (const CString& strGiven : vecRoots) {
    // "/srv//" becomes "/srv", while a lone "/" stays.
    std::string strRoot = strGiven.str();
    while (strRoot.size() > 1 && strRoot.back() == '/') strRoot.pop_back();
    if (strRoot.empty()) continue;
    CRoot root;
    root.strRoot = strRoot;
    // A root that cannot be opened holds no file either: paths under it fail as they would.
    root.fdRoot =
        RetryOnEintr([&] { return ::open(strRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    m_pState->vecRoots.push_back(root);
  }
  t_pRoots = m_pState;
}

CFileRoots::~CFileRoots() {
  t_pRoots = nullptr;
  for (const CRoot& root : m_pState->vecRoots) {
    if (root.fdRoot >= 0) ::close(root.fdRoot);
  }
  delete m_pState;
}

const CRoot* RootOf(const std::string& strPath, std::string& strRelative) {
  if (t_pRoots == nullptr) return nullptr;
  const CRoot* pFound = nullptr;
  for (const CRoot& root : t_pRoots->vecRoots) {
    const std::string& r = root.strRoot;
    // Root "/srv" gives 5, so "/srv/a" leaves "a"; "/srv" itself, 4 long, is not under it.
    const size_t nRest = r == "/" ? 1 : r.size() + 1;
    // The separator test keeps "/srvx/a" out of "/srv".
    bool bUnder = strPath.size() >= nRest && strPath.compare(0, r.size(), r) == 0 &&
                  (r == "/" || strPath[r.size()] == '/');
    if (!bUnder || root.fdRoot < 0) continue;
    // With nested roots the longest wins in whatever order they were given; of equal ones, the
    // first.
    if (pFound == nullptr || r.size() > pFound->strRoot.size()) {
      pFound = &root;
      strRelative = strPath.substr(nRest);
    }
  }
  return pFound;
}

// The -1 stands where Throw passes an errno.
[[noreturn]] void ThrowOutside(const std::string& strPath) {
  throw CFileException(CFileException::outsideRoots, -1, CString(strPath.c_str()));
}
