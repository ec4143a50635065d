#include "app/GroupRunner.h"

#include <cerrno>
#include <functional>
#include <map>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/JobGroups.h"
#include "app/Tree.h"
#include "platform/Journal.h"
#include "platform/System.h"
#include "sections/Output.h"

namespace {

// A worker commits its save group when this many files wait in it, as the group itself would.
const size_t kMaxWaitingSaves = 64;

// Writes a kept text over its file (into the thread's save group). Raises CFileException.
void SaveText(const CTextStore::CText& text) { text.SaveTo(text.strPath); }

}  // namespace

// A request of a group as it runs: a request of the run, or one class of a request for the
// classes of its source (ESourceClasses), which stands for these until its source is read.
struct CGroupRunner::CItem {
  int i;  // the request's index in the run
  CRequest request;
  ESourceClasses eClasses;
  BOOL bLast;               // the last item of request i
  std::string strKey = {};  // the key of the file it writes (LockTargets)
};

// A request of a group that ran, kept until its file is in place.
struct CGroupRunner::CFinished {
  int i;               // its index in the run
  std::string strKey;  // the key of the file it writes; empty when it writes none
  CJobResult result;
  CRequest request;     // as it ran (its class)
  BOOL bResult = TRUE;  // FALSE: a request for its source's classes, which has none
  BOOL bLast = TRUE;    // the last result of request i
};

// A file saved into the save group, and the requests that write it (into m_vecWaiting).
struct CGroupRunner::CWaitingSave {
  std::string strKey;
  CString strPath;  // the name it was saved under
  std::vector<size_t> vecWriters;
  BOOL bFailed;            // the save failed already,
  CFileException failure;  // with this
  size_t nLength;          // the length and hash of the text saved
  unsigned long long qwHash;
};

// The locks of a group's targets, and the targets whose lock could not be had, by key.
struct CGroupRunner::CGroupLocks {
  std::vector<std::unique_ptr<CFileLock>> vecLocks;
  std::map<std::string, CFileException> mapFailed;
};

CGroupRunner::CGroupRunner(const std::vector<CRunRequest>& vecRequests, const CRunContext& context,
                           PublishFn fnPublish)
    : m_vecRequests(vecRequests), m_context(context), m_fnPublish(std::move(fnPublish)) {
  if (!m_context.bCheck) m_pSaveGroup.reset(new CSaveGroup);
}

CGroupRunner::~CGroupRunner() = default;

void CGroupRunner::RunGroup(const std::vector<int>& vecGroup) {
  std::vector<CItem> vecItems;
  for (int i : vecGroup)
    vecItems.push_back({i, m_vecRequests[i].request, m_vecRequests[i].eClasses, TRUE});
  BOOL bFirst = TRUE;
  while (!vecItems.empty()) {
    std::vector<std::vector<CItem>> vecParts;
    if (m_pSaveGroup)
      vecParts = SplitAtWrittenSources(vecItems);
    else
      vecParts.push_back(std::move(vecItems));
    vecItems.clear();
    for (size_t n = 0; n < vecParts.size(); ++n) {
      // The part reads what the parts before it wrote: that is in place first, or has failed.
      if (!bFirst) CommitWaiting();
      bFirst = FALSE;
      // A part that stops early leaves the rest of the group to be split again.
      vecItems = RunPart(vecParts[n]);
      if (vecItems.empty()) continue;
      for (size_t m = n + 1; m < vecParts.size(); ++m)
        for (CItem& item : vecParts[m]) vecItems.push_back(std::move(item));
      break;
    }
  }
  if (m_vecSaves.empty() || m_vecSaves.size() >= kMaxWaitingSaves) CommitWaiting();
}

std::vector<std::vector<CGroupRunner::CItem>> CGroupRunner::SplitAtWrittenSources(
    std::vector<CItem>& vecItems) const {
  std::vector<std::vector<CItem>> vecParts(1);
  std::unordered_set<std::string> setWritten;  // the keys of the part's targets
  const size_t nItems = vecItems.size();
  for (CItem& item : vecItems) {
    const CRunRequest& r = m_vecRequests[item.i];
    if (nItems > 1 && r.strProblem.IsEmpty()) {
      const CString strSource = SourceOf(item.request);
      if (!strSource.IsEmpty() && setWritten.count(GetFileKey(strSource).str()) > 0) {
        vecParts.emplace_back();
        setWritten.clear();
      }
      setWritten.insert(GetFileKey(TargetOf(item.request)).str());
    }
    vecParts.back().push_back(std::move(item));
  }
  return vecParts;
}

std::vector<CGroupRunner::CItem> CGroupRunner::RunPart(std::vector<CItem>& vecPart) {
  CGroupLocks locks;
  CTextStore store;
  LockTargets(vecPart, locks, store);
  std::vector<CFinished> vecFinished;
  std::vector<CItem> vecRest = RunRequests(vecPart, locks, store, vecFinished);
  if (m_pSaveGroup) SaveTexts(store, vecFinished);
  for (CFinished& f : vecFinished) m_vecWaiting.push_back(std::move(f));
  // The save group keeps the locks of the files that wait in it.
  locks.vecLocks.clear();
  return vecRest;
}

void CGroupRunner::Finish() { CommitWaiting(); }

void CGroupRunner::LockTargets(std::vector<CItem>& vecItems, CGroupLocks& locks,
                               CTextStore& store) {
  std::map<std::string, CString> mapTargets;  // by key, each under its first spelling
  for (CItem& item : vecItems) {
    if (!m_vecRequests[item.i].strProblem.IsEmpty()) continue;
    const CString strTarget = TargetOf(item.request);
    item.strKey = store.KeyOf(strTarget);
    mapTargets.emplace(item.strKey, strTarget);
  }
  for (const auto& [strKey, strPath] : mapTargets) {
    try {
      locks.vecLocks.emplace_back(new CFileLock(strPath, FALSE));
      continue;
    } catch (const CFileException& e) {
      if (e.m_cause != CFileException::lockViolation) {
        locks.mapFailed.emplace(strKey, e);
        continue;
      }
    }
    // Another run may wait for a lock this worker's save group holds: it goes first.
    CommitWaiting();
    try {
      locks.vecLocks.emplace_back(new CFileLock(strPath));
    } catch (const CFileException& e) {
      locks.mapFailed.emplace(strKey, e);
    }
  }
}

std::vector<CGroupRunner::CItem> CGroupRunner::RunRequests(std::vector<CItem>& vecItems,
                                                           const CGroupLocks& locks,
                                                           CTextStore& store,
                                                           std::vector<CFinished>& vecFinished) {
  for (size_t n = 0; n < vecItems.size();) {
    const CRunRequest& r = m_vecRequests[vecItems[n].i];
    if (r.strProblem.IsEmpty() && vecItems[n].eClasses != ESourceClasses::kGiven) {
      // An item without classes goes: the next one then stands at n.
      if (!ListClasses(vecItems, n, store, vecFinished)) continue;
      // A source that is its own target, in a run that writes: each class reads what the one
      // before wrote, so each runs in a part of its own, as separate requests do.
      if (m_pSaveGroup && n + 1 < vecItems.size() && vecItems[n + 1].i == vecItems[n].i &&
          store.KeyOf(SourceOf(vecItems[n].request)) == vecItems[n].strKey) {
        RunItem(vecItems[n], locks, store, vecFinished);
        return std::vector<CItem>(std::make_move_iterator(vecItems.begin() + n + 1),
                                  std::make_move_iterator(vecItems.end()));
      }
    }
    RunItem(vecItems[n++], locks, store, vecFinished);
  }
  return std::vector<CItem>();
}

BOOL CGroupRunner::ListClasses(std::vector<CItem>& vecItems, size_t n, CTextStore& store,
                               std::vector<CFinished>& vecFinished) {
  const CItem item = vecItems[n];
  const CString strSource = SourceOf(item.request);
  // The source is read through the store, so that its requests read that same text.
  LPCSTR lpText = nullptr;
  DWORD dwCount = 0;
  CString strProblem;
  try {
    if (!store.Read(strSource, lpText, dwCount))
      strProblem = SourceClassesProblem(strSource, nullptr);
  } catch (const CFileException& e) {
    strProblem = SourceClassesProblem(strSource, &e);
  }
  std::vector<CString> vecClasses;
  if (strProblem.IsEmpty()) vecClasses = ClassesOfSource(m_vecRequests[item.i], lpText, dwCount);
  if (!strProblem.IsEmpty() || vecClasses.empty()) {
    CFinished f{item.i, std::string(), CJobResult(), item.request};
    f.bLast = item.bLast;
    if (strProblem.IsEmpty()) {
      f.bResult = FALSE;
    } else {
      AfxPrintErrorLine(strProblem);
      f.result.strLines = m_capture.TakeText();
    }
    vecFinished.push_back(std::move(f));
    vecItems.erase(vecItems.begin() + static_cast<std::ptrdiff_t>(n));
    return FALSE;
  }
  std::vector<CItem> vecEach;
  for (const CString& strClass : vecClasses) {
    CItem each = item;
    each.request.strClassName = strClass;
    each.eClasses = ESourceClasses::kGiven;
    each.bLast = FALSE;
    vecEach.push_back(std::move(each));
  }
  vecEach.back().bLast = item.bLast;
  vecItems.erase(vecItems.begin() + static_cast<std::ptrdiff_t>(n));
  vecItems.insert(vecItems.begin() + static_cast<std::ptrdiff_t>(n),
                  std::make_move_iterator(vecEach.begin()), std::make_move_iterator(vecEach.end()));
  return TRUE;
}

void CGroupRunner::RunItem(const CItem& item, const CGroupLocks& locks, CTextStore& store,
                           std::vector<CFinished>& vecFinished) {
  const CRunRequest& r = m_vecRequests[item.i];
  CFinished f{item.i, item.strKey, CJobResult(), item.request};
  f.bLast = item.bLast;
  auto itFailed = locks.mapFailed.find(f.strKey);
  if (!r.strProblem.IsEmpty()) {
    AfxPrintErrorLine(r.strProblem);
    f.result.strLines = m_capture.TakeText();
  } else if (itFailed != locks.mapFailed.end()) {
    // Its lock was waited for once, for all the group's requests on the target.
    f.result.change.strChangedPath = TargetOf(item.request);
    FailSave(f, itFailed->second);
  } else {
    f.result = RunOne(item.request, store);
  }
  vecFinished.push_back(std::move(f));
}

CJobResult CGroupRunner::RunOne(const CRequest& request, CTextStore& store) {
  CJobResult result;
  CRunContext context = m_context;
  context.pTexts = &store;
  try {
    result.outcome = RunRequest(request, context, result.change);
  } catch (const std::bad_alloc&) {
    AfxPrintErrorLine("pelmoric: out of memory");
    result.outcome = EOutcome::kFailed;
  }
  result.bChanged = result.outcome == EOutcome::kSucceeded && result.change.bWouldChange;
  result.strLines = m_capture.TakeText();
  return result;
}

void CGroupRunner::SaveTexts(const CTextStore& store, std::vector<CFinished>& vecFinished) {
  std::unordered_map<std::string, std::vector<size_t>> mapWriters;  // by key, into m_vecWaiting
  for (size_t n = 0; n < vecFinished.size(); ++n)
    mapWriters[vecFinished[n].strKey].push_back(m_vecWaiting.size() + n);
  for (const CTextStore::CText* pText : store.ChangedTexts()) {
    CWaitingSave save{pText->strKey, pText->strPath,   mapWriters[pText->strKey],
                      FALSE,         CFileException(), pText->dwLength,
                      pText->Hash()};
    try {
      SaveText(*pText);
    } catch (const CFileException& e) {
      save.bFailed = TRUE;
      save.failure = e;
    }
    m_vecSaves.push_back(std::move(save));
  }
}

void CGroupRunner::CommitWaiting() {
  std::vector<std::pair<const CWaitingSave*, CFileException>> vecFailed;
  size_t nSaved = 0;
  for (const CWaitingSave& save : m_vecSaves) {
    if (save.bFailed) vecFailed.emplace_back(&save, save.failure);
    nSaved += save.bFailed ? 0 : 1;
  }
  if (nSaved > 0) {
    for (const CFileException& e : m_pSaveGroup->Commit()) {
      const CWaitingSave* pSave = FindSave(e);
      if (pSave != nullptr) {
        vecFailed.emplace_back(pSave, e);
        continue;
      }
      // A failure that no waiting file owns leaves no request reported done.
      for (const CWaitingSave& save : m_vecSaves)
        for (size_t n : save.vecWriters)
          if (m_vecWaiting[n].result.bChanged) FailSave(m_vecWaiting[n], e);
    }
  }
  for (const auto& [pSave, e] : vecFailed) {
    // Another program changed the file since it was read: its writers fail, as each would
    // have on its own, and the other program's text stays.
    // A failed folder sync leaves the new text in place: its writers fail, and the text stays.
    if (e.m_cause == CFileException::sharingViolation || HoldsSavedText(*pSave)) {
      for (size_t n : pSave->vecWriters)
        if (m_vecWaiting[n].result.bChanged) FailSave(m_vecWaiting[n], e);
    } else {
      RunAlone(pSave->vecWriters);
    }
  }
  for (CFinished& f : m_vecWaiting) m_fnPublish(f.i, f.bResult ? &f.result : nullptr, f.bLast);
  m_vecWaiting.clear();
  m_vecSaves.clear();
}

const CGroupRunner::CWaitingSave* CGroupRunner::FindSave(const CFileException& e) const {
  // The file is known by its identity; a failed folder sync leaves a new file under the name,
  // whose identity is new, so the name it was saved under is looked at too.
  const std::string strKey = GetFileKey(e.m_strFileName).str();
  for (const CWaitingSave& save : m_vecSaves)
    if (save.strKey == strKey) return &save;
  for (const CWaitingSave& save : m_vecSaves)
    if (save.strPath == e.m_strFileName) return &save;
  return nullptr;
}

BOOL CGroupRunner::HoldsSavedText(const CWaitingSave& save) const {
  CSourceBuffer disk;
  try {
    if (!disk.LoadFromFile(save.strPath) || disk.GetSize() != save.nLength) return FALSE;
  } catch (const CFileException&) {
    return FALSE;
  }
  const char* lpText = static_cast<const char*>(disk.Lock());
  return lpText != nullptr && HashOf(lpText, save.nLength) == save.qwHash;
}

void CGroupRunner::RunAlone(const std::vector<size_t>& vecWaiting) {
  // The file's new text is not in place: its requests run again as each would on its own, on
  // the text the disk holds, each saved (or failed) before the next.
  for (size_t n : vecWaiting) {
    CFinished& f = m_vecWaiting[n];
    CRunContext context = m_context;
    context.pTexts = nullptr;
    CJobResult result;
    try {
      result.outcome = RunRequest(f.request, context, result.change);
    } catch (const std::bad_alloc&) {
      AfxPrintErrorLine("pelmoric: out of memory");
      result.outcome = EOutcome::kFailed;
    }
    result.bChanged = result.outcome == EOutcome::kSucceeded && result.change.bWouldChange;
    result.strLines = m_capture.TakeText();
    f.result = std::move(result);
    const std::vector<CFileException> vecFailures = m_pSaveGroup->Commit();
    if (!vecFailures.empty() && f.result.bChanged) FailSave(f, vecFailures.front());
  }
}

void CGroupRunner::FailSave(CFinished& f, const CFileException& e) {
  // The detail line names the file as the request spells it.
  CFileException own = e;
  own.m_strFileName = f.result.change.strChangedPath;
  ReportFileError(own);
  AfxMessageBox(FailureMessage(f.request), MB_OK, 0);
  f.result.strLines += m_capture.TakeText();
  f.result.outcome = EOutcome::kFailed;
  f.result.bChanged = FALSE;
}
