// The roots a thread's files stay beneath, on Windows (see File.h): a file is beneath its root
// when the final path the system gives for it is.
#include "platform/win32/FileRoots.h"

#include <cassert>
#include <vector>

#include "platform/File.h"
#include "platform/win32/FileSupport.h"
#include "platform/win32/Wide.h"

namespace {

struct CRoot {
  std::string strRoot;     // as given, without a separator at its end
  std::wstring wstrFinal;  // the root's final path; "" when the system gives none
};

}  // namespace

struct CFileRoots::CState {
  std::vector<CRoot> vecRoots;
};

namespace {

thread_local const CFileRoots::CState* t_pRoots = nullptr;

bool IsSeparator(char ch) { return ch == '\\' || ch == '/'; }

// The final path of what wstrPath names, or "" when it cannot be opened or the system gives
// none for it (Wine gives none of 268 characters or more); bOpened tells the two apart.
std::wstring FinalOfPath(const std::wstring& wstrPath, bool& bOpened) {
  HANDLE h =
      ::CreateFileW(wstrPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  bOpened = h != INVALID_HANDLE_VALUE;
  if (!bOpened) return std::wstring();
  std::wstring wstrFinal = FinalPathOf(h, std::wstring());
  ::CloseHandle(h);
  return wstrFinal;
}

// The root strPath lies under, or null.
const CRoot* RootOf(const std::string& strPath) {
  if (t_pRoots == nullptr) return nullptr;
  const CRoot* pFound = nullptr;
  for (const CRoot& root : t_pRoots->vecRoots) {
    const std::string& r = root.strRoot;
    if (strPath.size() > r.size() && strPath.compare(0, r.size(), r) == 0 &&
        IsSeparator(strPath[r.size()]) && (pFound == nullptr || r.size() > pFound->strRoot.size()))
      pFound = &root;
  }
  return pFound;
}

// Whether wstrFinal lies beneath wstrRoot; names compare without case, as the system does.
bool IsBeneath(const std::wstring& wstrFinal, const std::wstring& wstrRoot) {
  if (wstrRoot.empty() || wstrFinal.size() <= wstrRoot.size() + 1) return false;
  const bool bSeparator = wstrRoot.back() == L'\\';
  if (!bSeparator && wstrFinal[wstrRoot.size()] != L'\\') return false;
  return ::CompareStringOrdinal(wstrFinal.data(), static_cast<int>(wstrRoot.size()),
                                wstrRoot.data(), static_cast<int>(wstrRoot.size()),
                                TRUE) == CSTR_EQUAL;
}

[[noreturn]] void ThrowOutside(const std::string& strPath) {
  throw CFileException(CFileException::outsideRoots, -1, CString(strPath.c_str()));
}

}  // namespace

CFileRoots::CFileRoots(const std::vector<CString>& vecRoots) : m_pState(new CState) {
  assert(t_pRoots == nullptr);
  for (const CString& strGiven : vecRoots) {
    std::string strRoot = strGiven.str();
    while (strRoot.size() > 1 && IsSeparator(strRoot.back())) strRoot.pop_back();
    if (strRoot.empty()) continue;
    CRoot root;
    root.strRoot = strRoot;
    bool bOpened = false;
    root.wstrFinal = FinalOfPath(LongPathFrom(strRoot), bOpened);
    // A root that cannot be opened holds no file either: paths under it fail as they would.
    // One without a final path stays a root, with nothing beneath it.
    if (bOpened) m_pState->vecRoots.push_back(root);
  }
  t_pRoots = m_pState;
}

CFileRoots::~CFileRoots() {
  t_pRoots = nullptr;
  delete m_pState;
}

void RequireBeneathRoots(HANDLE h, const std::string& strPath) {
  const CRoot* pRoot = RootOf(strPath);
  if (pRoot == nullptr || IsBeneath(FinalPathOf(h, std::wstring()), pRoot->wstrFinal)) return;
  ::CloseHandle(h);
  ThrowOutside(strPath);
}

void RequireFolderBeneathRoots(const std::wstring& wstrFolder, const std::string& strPath) {
  const CRoot* pRoot = RootOf(strPath);
  if (pRoot == nullptr) return;
  bool bOpened = false;
  const std::wstring wstrFinal = FinalOfPath(wstrFolder, bOpened);
  // The root itself, or a folder beneath it.
  if (!wstrFinal.empty() &&
      (IsBeneath(wstrFinal, pRoot->wstrFinal) ||
       ::CompareStringOrdinal(wstrFinal.data(), static_cast<int>(wstrFinal.size()),
                              pRoot->wstrFinal.data(), static_cast<int>(pRoot->wstrFinal.size()),
                              TRUE) == CSTR_EQUAL))
    return;
  ThrowOutside(strPath);
}
