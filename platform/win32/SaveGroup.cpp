// Replacements made durable and put in place together. Each pending replacement is a written
// temporary file beside its target, still open, and the target's lock. Committing flushes every
// temporary file, then puts each in its target's place: Windows has no call that makes many files
// durable at once, but no target changes before every new text is on the disk.
#include "platform/win32/SaveGroup.h"

#include <cassert>
#include <utility>
#include <vector>

#include "platform/File.h"
#include "platform/win32/FileRename.h"
#include "platform/win32/FileSupport.h"

namespace {

struct CPendingReplacement {
  CFileState state;
  std::shared_ptr<CTargetLock> pLock;
};

thread_local CPending* t_pOpen = nullptr;

}  // namespace

struct CPending {
  std::vector<CPendingReplacement> vecPending;
  std::vector<CFileException> vecFailures;  // of commits made since the last Commit
};

namespace {

// Puts every pending replacement in place, the failures in the order they were closed; the
// locks go once all are done.
void CommitPending(CPending& pending) {
  std::vector<CPendingReplacement> vec;
  vec.swap(pending.vecPending);
  std::vector<std::unique_ptr<CFileException>> vecFailed(vec.size());
  for (size_t i = 0; i < vec.size(); ++i) {
    try {
      FinishReplacementFile(vec[i].state);
    } catch (const CFileException& e) {
      vecFailed[i].reset(new CFileException(e));
    }
  }
  for (size_t i = 0; i < vec.size(); ++i) {
    if (vecFailed[i]) continue;
    try {
      RenameReplacement(vec[i].state);
    } catch (const CFileException& e) {
      vecFailed[i].reset(new CFileException(e));
    }
  }
  for (const std::unique_ptr<CFileException>& pFailed : vecFailed)
    if (pFailed) pending.vecFailures.push_back(*pFailed);
}

bool CommitIf(bool (*fnMatches)(const CFileState&, const void*), const void* pKey) {
  if (t_pOpen == nullptr) return false;
  for (const CPendingReplacement& r : t_pOpen->vecPending) {
    if (fnMatches(r.state, pKey)) {
      CommitPending(*t_pOpen);
      return true;
    }
  }
  return false;
}

}  // namespace

bool SaveGroupIsOpen() { return t_pOpen != nullptr; }

void DeferReplacement(CFileState& s, std::shared_ptr<CTargetLock> pLock) {
  assert(t_pOpen != nullptr);
  CPendingReplacement r;
  r.state = s;
  r.pLock = std::move(pLock);
  // The target's lock stays; its handle goes, so that the group holds few handles (and the
  // target is open only while it is read, as on other systems).
  if (r.state.hTarget != INVALID_HANDLE_VALUE) ::CloseHandle(r.state.hTarget);
  r.state.hTarget = INVALID_HANDLE_VALUE;
  s.hFile = INVALID_HANDLE_VALUE;
  s.hTarget = INVALID_HANDLE_VALUE;
  s.wstrTemp.clear();
  t_pOpen->vecPending.push_back(std::move(r));
  if (t_pOpen->vecPending.size() >= CSaveGroup::kMostPending) CommitPending(*t_pOpen);
}

bool CommitGroupHolding(const BY_HANDLE_FILE_INFORMATION& info) {
  return CommitIf(
      [](const CFileState& s, const void* pKey) {
        return !s.bNewFile &&
               SameFile(s.infoTarget, *static_cast<const BY_HANDLE_FILE_INFORMATION*>(pKey));
      },
      &info);
}

bool CommitGroupCreating(const std::wstring& wstrKey) {
  return CommitIf(
      [](const CFileState& s, const void* pKey) {
        return s.bNewFile && UpperCaseKey(s.wstrTarget) == *static_cast<const std::wstring*>(pKey);
      },
      &wstrKey);
}

bool CommitGroupIfPathPending(const std::wstring& wstrPath) {
  if (t_pOpen == nullptr || t_pOpen->vecPending.empty()) return false;
  HANDLE h =
      ::CreateFileW(wstrPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return ::GetLastError() == ERROR_FILE_NOT_FOUND && CommitGroupCreating(UpperCaseKey(wstrPath));
  BY_HANDLE_FILE_INFORMATION info;
  bool bInfo = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  return bInfo && CommitGroupHolding(info);
}

void ReadyFilesForThreads(int) {}

CSaveGroup::CSaveGroup() : m_pPending(new CPending) {
  assert(t_pOpen == nullptr);
  t_pOpen = m_pPending;
}

CSaveGroup::~CSaveGroup() {
  try {
    CommitPending(*m_pPending);
  } catch (...) {
  }
  t_pOpen = nullptr;
  delete m_pPending;
}

std::vector<CFileException> CSaveGroup::Commit() {
  CommitPending(*m_pPending);
  return std::exchange(m_pPending->vecFailures, std::vector<CFileException>());
}
