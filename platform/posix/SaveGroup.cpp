// Replacements made durable and renamed together. Each pending replacement is a closed temporary
// file beside its locked target. Committing syncs each filesystem once (syncfs) instead of each
// file, falling back to one fsync a file when that fails so that the failing files are known,
// then renames each file over its target and syncs each folder once.
#include "platform/posix/SaveGroup.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/posix/FileRename.h"
#include "platform/posix/FileSupport.h"
#include "platform/posix/Signals.h"
#include "platform/posix/TargetLock.h"

namespace {

struct CPendingReplacement {
  std::shared_ptr<CTargetLock> pLock;
  std::string strTempName;
  int nTempSlot = -1;
  int fdTempLock = -1;  // holds the temporary file's lock until it is renamed or removed
};

thread_local CPending* t_pOpen = nullptr;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

CFileException ExceptionFor(int nErrno, const CTargetLock& lock) {
  try {
    Throw(nErrno, lock.strTarget, lock.strPath);
  } catch (const CFileException& e) {
    return e;
  }
}

// Many threads with a group each may hold more descriptors than the usual soft limit of 1024.
void RaiseDescriptorLimit() {
  static std::once_flag s_once;
  std::call_once(s_once, [] {
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  });
}

}  // namespace

struct CPending {
  std::vector<CPendingReplacement> vecItems;
  std::vector<CFileException> vecFailures;
};

namespace {

// Makes the temporary files durable: errno per item, 0 for those that are.
std::vector<int> MakeDurable(const std::vector<CPendingReplacement>& vecItems) {
  std::vector<int> vecErrno(vecItems.size(), 0);
  std::vector<int> vecFd(vecItems.size(), -1);
  std::vector<std::pair<dev_t, int>> vecSynced;  // a device and its syncfs result
  for (size_t i = 0; i < vecItems.size(); ++i) {
    const CPendingReplacement& item = vecItems[i];
    vecFd[i] = RetryOnEintr([&] {
      return ::openat(item.pLock->fdDir, item.strTempName.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (vecFd[i] < 0) {
      vecErrno[i] = errno;
      continue;
    }
    dev_t dev = item.pLock->stDir.st_dev;
    bool bSynced = false;
    for (const auto& synced : vecSynced) bSynced = bSynced || (synced.first == dev);
    if (!bSynced) {
      int fd = vecFd[i];
      vecSynced.emplace_back(dev, RetryOnEintr([fd] { return ::syncfs(fd); }) == 0 ? 0 : errno);
    }
  }
  for (size_t i = 0; i < vecItems.size(); ++i) {
    if (vecFd[i] < 0) continue;
    int nSyncfsErrno = 0;
    for (const auto& synced : vecSynced) {
      if (synced.first == vecItems[i].pLock->stDir.st_dev) nSyncfsErrno = synced.second;
    }
    if (nSyncfsErrno != 0 && !SyncChecked(vecFd[i])) vecErrno[i] = errno;
    if (!CloseChecked(vecFd[i]) && vecErrno[i] == 0) vecErrno[i] = errno;
  }
  return vecErrno;
}

void ReleaseTempLock(CPendingReplacement& item) {
  if (item.fdTempLock >= 0) ::close(item.fdTempLock);
  item.fdTempLock = -1;
}

void RemoveTemp(CPendingReplacement& item) {
  CSignalBlock block;
  ::unlinkat(item.pLock->fdDir, item.strTempName.c_str(), 0);
  UnregisterTempFile(item.nTempSlot);
  item.nTempSlot = -1;
  ReleaseTempLock(item);
}

void CommitPending(CPending& pending) {
  std::vector<CPendingReplacement> vecItems;
  vecItems.swap(pending.vecItems);
  if (vecItems.empty()) return;
  std::vector<int> vecErrno = MakeDurable(vecItems);
  std::vector<std::unique_ptr<CFileException>> vecFailed(vecItems.size());
  for (size_t i = 0; i < vecItems.size(); ++i) {
    CPendingReplacement& item = vecItems[i];
    if (vecErrno[i] != 0) {
      vecFailed[i].reset(new CFileException(ExceptionFor(vecErrno[i], *item.pLock)));
      RemoveTemp(item);
      continue;
    }
    try {
      CSignalBlock block;
      RenameOverTarget(*item.pLock, item.strTempName);
      UnregisterTempFile(item.nTempSlot);
      item.nTempSlot = -1;
      ReleaseTempLock(item);
    } catch (const CFileException& e) {
      vecFailed[i].reset(new CFileException(e));
      RemoveTemp(item);
    }
  }
  // Each folder once: a failure there leaves the new text in place but not yet durable.
  std::vector<bool> vecSynced(vecItems.size(), false);
  for (size_t i = 0; i < vecItems.size(); ++i) {
    if (vecFailed[i] || vecSynced[i]) continue;
    int nErrno = SyncFolder(vecItems[i].pLock->fdDir, vecItems[i].pLock->bDirReadable);
    for (size_t j = i; j < vecItems.size(); ++j) {
      if (vecFailed[j] || !SameFile(vecItems[j].pLock->stDir, vecItems[i].pLock->stDir)) continue;
      vecSynced[j] = true;
      if (nErrno != 0)
        vecFailed[j].reset(new CFileException(ExceptionFor(nErrno, *vecItems[j].pLock)));
    }
  }
  for (auto& pFailed : vecFailed) {
    if (pFailed) pending.vecFailures.push_back(*pFailed);
  }
}

template <typename F>
bool CommitIfAny(F matches) {
  if (t_pOpen == nullptr) return false;
  for (const CPendingReplacement& item : t_pOpen->vecItems) {
    if (matches(*item.pLock)) {
      CommitPending(*t_pOpen);
      return true;
    }
  }
  return false;
}

}  // namespace

bool SaveGroupIsOpen() { return t_pOpen != nullptr; }

void ReadyFilesForThreads(int nThreads) {
  RaiseDescriptorLimit();
  rlimit limit;
  if (nThreads <= 1 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t nWanted = static_cast<rlim_t>(nThreads) * kFilesOfASavingThread;
  if (limit.rlim_cur != RLIM_INFINITY) nWanted = std::min(nWanted, limit.rlim_cur);
  // The table grows to hold the highest descriptor in use: one made that high, and closed again,
  // leaves it that large.
  int fd = RetryOnEintr([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return;
  int fdHigh = ::fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(nWanted - 1));
  if (fdHigh >= 0) ::close(fdHigh);
  ::close(fd);
}

void DeferReplacement(const std::shared_ptr<CTargetLock>& pLock, const std::string& strTempName,
                      int nTempSlot, int fdTempLock) {
  assert(t_pOpen != nullptr);
  CPendingReplacement item;
  item.pLock = pLock;
  item.strTempName = strTempName;
  item.nTempSlot = nTempSlot;
  item.fdTempLock = fdTempLock;
  t_pOpen->vecItems.push_back(std::move(item));
  if (t_pOpen->vecItems.size() >= CSaveGroup::kMostPending) CommitPending(*t_pOpen);
}

bool CommitGroupIfPathPending(const std::string& strPath) {
  return CommitIfAny([&](const CTargetLock& lock) { return lock.strPath == strPath; });
}

bool CommitGroupHolding(const struct stat& st) {
  return CommitIfAny(
      [&](const CTargetLock& lock) { return lock.bExists && SameFile(lock.stTarget, st); });
}

bool CommitGroupCreating(const struct stat& stDir, const std::string& strName) {
  return CommitIfAny([&](const CTargetLock& lock) {
    return !lock.bExists && SameFile(lock.stDir, stDir) && lock.strName == strName;
  });
}

CSaveGroup::CSaveGroup() : m_pPending(new CPending) {
  assert(t_pOpen == nullptr);
  RaiseDescriptorLimit();
  t_pOpen = m_pPending;
}

CSaveGroup::~CSaveGroup() {
  try {
    CommitPending(*m_pPending);
  } catch (...) {
    // Out of memory for a failure's record: the targets still hold their old text or new.
  }
  t_pOpen = nullptr;
  delete m_pPending;
}

std::vector<CFileException> CSaveGroup::Commit() {
  CommitPending(*m_pPending);
  std::vector<CFileException> vecFailures;
  vecFailures.swap(m_pPending->vecFailures);
  return vecFailures;
}
