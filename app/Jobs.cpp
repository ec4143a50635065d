#include "app/Jobs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>

#include "app/ProjectFile.h"
#include "app/Tree.h"
#include "platform/File.h"
#include "platform/MessageBox.h"
#include "platform/System.h"
#include "sections/Output.h"
#include "sections/TextStore.h"

namespace {

// The files a request reads or writes.
std::vector<CString> FilesOf(const CRequest& r) {
  if (r.chLetter == 'A' || r.chLetter == 'H') return {r.strFile};
  return {r.strFile, CounterpartOf(r)};
}

// How one request went, kept until it is printed in its turn.
struct CResult {
  EOutcome outcome = EOutcome::kFailed;
  BOOL bChanged = FALSE;
  std::string strLines;     // the request's boxes and other lines, each ended by '\n'
  COperationResult change;  // --diff with a change: what ShowChange needs
  CString strTarget;        // bChanged: the file written
  BOOL bNewFile = FALSE;    // bChanged: strTarget did not exist
};

// A finished request of a worker, kept until it can be published.
struct CFinished {
  int i;  // its index in the run
  const CRequest* pRequest;
  CResult result;
};

// The request failed to put its file in place after all: its boxes are those of a failed save.
void FailSave(CFinished& f, const CFileException& e, CMessageCapture& capture) {
  ReportFileError(e);
  AfxMessageBox(FailureMessage(*f.pRequest), MB_OK, 0);
  f.result.strLines += capture.TakeText();
  f.result.outcome = EOutcome::kFailed;
  f.result.bChanged = FALSE;
}

// The finished requests of one worker whose files wait in its save group, with the name of
// each waiting file and the requests that changed it; all are published when the group commits.
class CWaitingSaves {
 public:
  size_t SaveCount() const { return m_vecSaves.size(); }
  // Takes a request group's finished requests; mapSaved: the name each file was saved under,
  // with the positions in vecFinished of the requests that changed it.
  void Add(std::vector<CFinished>& vecFinished,
           const std::vector<std::pair<CString, std::vector<size_t>>>& vecSaved) {
    const size_t nBase = m_vecFinished.size();
    for (CFinished& f : vecFinished) m_vecFinished.push_back(std::move(f));
    for (const auto& saved : vecSaved) {
      m_vecSaves.push_back({saved.first, {}});
      for (size_t n : saved.second) m_vecSaves.back().second.push_back(nBase + n);
    }
  }
  // Every request that changed e's file failed after all. A failure under a name that no
  // waiting file has (none is expected) goes to the last request.
  void NoteFailure(const CFileException& e, CMessageCapture& capture) {
    for (const auto& save : m_vecSaves) {
      if (save.first != e.m_strFileName) continue;
      for (size_t n : save.second) FailSave(m_vecFinished[n], e, capture);
      return;
    }
    if (!m_vecFinished.empty()) FailSave(m_vecFinished.back(), e, capture);
  }
  template <class F>
  void PublishAll(F fnPublish) {
    for (CFinished& f : m_vecFinished) fnPublish(f.i, f.result);
    m_vecFinished.clear();
    m_vecSaves.clear();
  }

 private:
  std::vector<CFinished> m_vecFinished;
  std::vector<std::pair<CString, std::vector<size_t>>> m_vecSaves;
};

// A worker commits its save group when this many new texts wait, as the group itself would.
const size_t kMaxWaitingSaves = 64;

int JobCount(const CArguments& args) { return args.nJobs > 0 ? args.nJobs : CountProcessors(); }

// Calls fnWork(i) for every i below nCount on up to nJobs threads (the calling one among them).
void RunParallel(int nJobs, int nCount, const std::function<void(int)>& fnWork) {
  std::atomic<int> nNext{0};
  auto fnLoop = [&] {
    for (int i; (i = nNext.fetch_add(1)) < nCount;) fnWork(i);
  };
  std::vector<std::thread> vecThreads;
  for (int t = 1; t < std::min(nJobs, nCount); ++t) vecThreads.emplace_back(fnLoop);
  fnLoop();
  for (std::thread& thread : vecThreads) thread.join();
}

int FindRoot(std::vector<int>& vecParent, int i) {
  while (vecParent[i] != i) i = vecParent[i] = vecParent[vecParent[i]];
  return i;
}

std::vector<std::vector<int>> GroupRequestsOn(int nJobs, const std::vector<CRunRequest>& vec) {
  const int nCount = static_cast<int>(vec.size());
  std::vector<std::vector<std::string>> vecKeys(vec.size());
  RunParallel(nJobs, nCount, [&](int i) {
    if (!vec[i].strProblem.IsEmpty()) return;
    for (const CString& strPath : FilesOf(vec[i].request))
      vecKeys[i].push_back(GetFileKey(strPath).str());
  });
  std::vector<int> vecParent(vec.size());
  for (int i = 0; i < nCount; ++i) vecParent[i] = i;
  std::unordered_map<std::string, int> mapFirst;
  for (int i = 0; i < nCount; ++i) {
    for (const std::string& strKey : vecKeys[i]) {
      auto inserted = mapFirst.emplace(strKey, i);
      if (inserted.second) continue;
      int a = FindRoot(vecParent, i), b = FindRoot(vecParent, inserted.first->second);
      // The smaller index is the root, so that a group is known by its first request.
      if (a != b) vecParent[std::max(a, b)] = std::min(a, b);
    }
  }
  std::vector<std::vector<int>> vecGroups;
  std::vector<int> vecGroupOf(vec.size(), -1);
  for (int i = 0; i < nCount; ++i) {
    int nRoot = FindRoot(vecParent, i);
    if (vecGroupOf[nRoot] < 0) {
      vecGroupOf[nRoot] = static_cast<int>(vecGroups.size());
      vecGroups.emplace_back();
    }
    vecGroups[vecGroupOf[nRoot]].push_back(i);
  }
  return vecGroups;
}

// Runs one request on the calling worker thread, whose capture collects its lines.
CResult RunOne(const CRunRequest& r, const CArguments& args, CTextStore& store,
               CMessageCapture& capture) {
  CResult result;
  if (!r.strProblem.IsEmpty()) {
    AfxPrintErrorLine(r.strProblem);
  } else {
    CRunContext context = RunContextOf(args);
    context.pTexts = &store;
    COperationResult change;
    try {
      result.outcome = RunRequest(r.request, context, change);
    } catch (const std::bad_alloc&) {
      AfxPrintErrorLine("pelmoric: out of memory");
      result.outcome = EOutcome::kFailed;
    }
    result.bChanged = result.outcome == EOutcome::kSucceeded && change.bWouldChange;
    result.strTarget = change.strChangedPath;
    result.bNewFile = change.bNewFile;
    if (result.bChanged && args.bDiff) result.change = std::move(change);
  }
  result.strLines = capture.TakeText();
  return result;
}

// Writes strLines to standard error, each line after strOrigin and ": ".
void PrintPrefixed(const CString& strOrigin, const std::string& strLines) {
  std::string strOut;
  for (size_t nStart = 0; nStart < strLines.size();) {
    size_t nEnd = strLines.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = strLines.size();
    strOut += strOrigin.str() + ": " + strLines.substr(nStart, nEnd - nStart) + "\n";
    nStart = nEnd + 1;
  }
  AfxWriteText(stderr, strOut);
}

// The progress line, redrawn in place on a terminal.
class CProgress {
 public:
  CProgress(BOOL bShow, int nTotal) : m_bShow(bShow), m_nTotal(nTotal) {}
  void Draw(int nDone) {
    if (!m_bShow) return;
    auto now = std::chrono::steady_clock::now();
    if (m_bDrawn && now - m_last < std::chrono::milliseconds(100)) return;
    m_last = now;
    AfxWriteText(stderr, "\rpelmoric: " + std::to_string(nDone) + "/" + std::to_string(m_nTotal) +
                             " requests\033[K");
    std::fflush(stderr);
    m_bDrawn = TRUE;
  }
  // Takes the line away before other lines are printed.
  void Clear() {
    if (!m_bDrawn) return;
    AfxWriteText(stderr, "\r\033[K");
    std::fflush(stderr);
    m_bDrawn = FALSE;
  }

 private:
  BOOL m_bShow;
  int m_nTotal;
  BOOL m_bDrawn = FALSE;
  std::chrono::steady_clock::time_point m_last;
};

// The file a request writes.
CString TargetOf(const CRequest& r) {
  return r.chLetter == 'F' || r.chLetter == 'L' ? CounterpartOf(r) : r.strFile;
}

// Locks the targets of a group's requests, in the order of their keys, so that two workers
// never wait for each other. A target that cannot be locked is left to its request, which
// then fails with the reason.
void LockTargets(const std::vector<CRunRequest>& vec, const std::vector<int>& vecGroup,
                 std::vector<std::unique_ptr<CFileLock>>& vecLocks) {
  std::map<std::string, CString> mapTargets;
  for (int i : vecGroup) {
    if (!vec[i].strProblem.IsEmpty()) continue;
    const CString strTarget = TargetOf(vec[i].request);
    mapTargets.emplace(GetFileKey(strTarget).str(), strTarget);
  }
  for (const auto& target : mapTargets) {
    try {
      vecLocks.emplace_back(new CFileLock(target.second));
    } catch (const CException&) {
    }
  }
}

// Writes a kept text over its file (into the thread's save group). Raises CFileException.
void SaveText(const CTextStore::CText& text) {
  // Written straight from the kept text: a large file is not held twice.
  CSourceBuffer buffer;
  if (!buffer.BorrowText(text.strText.data(), static_cast<DWORD>(text.strText.size())))
    throw CFileException(CFileException::generic, ENOMEM, text.strPath);
  buffer.SaveToFile(text.strPath);
}

int ListRequests(const std::vector<CRunRequest>& vec) {
  std::string strOut;
  BOOL bAllListed = TRUE;
  for (const CRunRequest& r : vec) {
    CString strLine;
    if (r.strProblem.IsEmpty() && FormatCommandLine(r.request, strLine)) {
      strOut += strLine.str() + "\n";
      continue;
    }
    AfxWriteText(stdout, strOut);
    strOut.clear();
    std::fflush(stdout);
    PrintPrefixed(r.strOrigin, r.strProblem.IsEmpty()
                                   ? "pelmoric: this request cannot be written as one line\n"
                                   : r.strProblem.str() + "\n");
    bAllListed = FALSE;
  }
  AfxWriteText(stdout, strOut);
  return bAllListed ? 0 : 1;
}

}  // namespace

std::vector<std::vector<int>> GroupRequests(const std::vector<CRunRequest>& vecRequests) {
  return GroupRequestsOn(1, vecRequests);
}

void RunRequests(const std::vector<CRunRequest>& vec, const CArguments& args, BOOL bProgress,
                 CRunTotals& totals) {
  const int nJobs = JobCount(args);
  const std::vector<std::vector<int>> vecGroups = GroupRequestsOn(nJobs, vec);
  std::vector<CResult> vecResults(vec.size());
  std::vector<char> vecDone(vec.size(), 0);
  std::mutex mutex;
  std::condition_variable cvDone;
  int nDone = 0;
  std::atomic<size_t> nNextGroup{0};

  auto fnPublish = [&](int i, CResult& result) {
    std::lock_guard<std::mutex> lock(mutex);
    vecResults[i] = std::move(result);
    vecDone[i] = 1;
    ++nDone;
    cvDone.notify_one();
  };
  auto fnWorker = [&] {
    CMessageCapture capture;
    std::unique_ptr<CSaveGroup> pSaveGroup;
    if (!args.bCheck) pSaveGroup.reset(new CSaveGroup);
    CWaitingSaves waiting;
    auto fnCommit = [&] {
      if (waiting.SaveCount() > 0)
        for (const CFileException& e : pSaveGroup->Commit()) waiting.NoteFailure(e, capture);
      waiting.PublishAll(fnPublish);
    };
    for (size_t g; (g = nNextGroup.fetch_add(1)) < vecGroups.size();) {
      // The group's texts stay in memory from one request to the next, and its targets locked,
      // until each changed file is saved once at the end.
      CTextStore store;
      std::vector<std::unique_ptr<CFileLock>> vecLocks;
      if (!args.bCheck) LockTargets(vec, vecGroups[g], vecLocks);
      std::vector<CFinished> vecFinished;
      std::unordered_map<std::string, std::vector<size_t>> mapChangers;
      for (int i : vecGroups[g]) {
        CResult result = RunOne(vec[i], args, store, capture);
        if (result.bChanged)
          mapChangers[GetFileKey(result.strTarget).str()].push_back(vecFinished.size());
        vecFinished.push_back({i, &vec[i].request, std::move(result)});
      }
      std::vector<std::pair<CString, std::vector<size_t>>> vecSaved;
      BOOL bNewFile = FALSE;
      if (!args.bCheck) {
        for (const CTextStore::CText* pText : store.ChangedTexts()) {
          const std::vector<size_t>& vecChangers = mapChangers[GetFileKey(pText->strPath).str()];
          try {
            SaveText(*pText);
            vecSaved.push_back({pText->strPath, vecChangers});
            bNewFile = bNewFile || !pText->bExisted;
          } catch (const CFileException& e) {
            for (size_t n : vecChangers) FailSave(vecFinished[n], e, capture);
          }
        }
      }
      // The save group holds the locks of the files that wait in it.
      vecLocks.clear();
      waiting.Add(vecFinished, vecSaved);
      // A new file keeps its folder locked until it is in place: other threads may wait.
      if (waiting.SaveCount() == 0 || bNewFile || waiting.SaveCount() >= kMaxWaitingSaves)
        fnCommit();
    }
    fnCommit();
  };
  std::vector<std::thread> vecThreads;
  const int nThreads = std::max(1, std::min<int>(nJobs, static_cast<int>(vecGroups.size())));
  for (int t = 0; t < nThreads; ++t) vecThreads.emplace_back(fnWorker);

  // Results are printed in request order as soon as each one's turn comes.
  CProgress progress(bProgress, static_cast<int>(vec.size()));
  progress.Draw(0);
  for (size_t nNext = 0; nNext < vec.size();) {
    CResult result;
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (!vecDone[nNext]) {
        int nSeen = nDone;
        lock.unlock();
        progress.Draw(nSeen);
        lock.lock();
        if (!vecDone[nNext]) cvDone.wait_for(lock, std::chrono::milliseconds(100));
      }
      result = std::move(vecResults[nNext]);
    }
    progress.Clear();
    if (result.bChanged && args.bDiff) {
      CMessageCapture capture;
      if (ShowChange(RunContextOf(args), result.change) != EOutcome::kSucceeded)
        result.outcome = EOutcome::kFailed;
      result.strLines += capture.TakeText();
    }
    PrintPrefixed(vec[nNext].strOrigin, result.strLines);
    ++totals.nRequests;
    if (result.outcome != EOutcome::kSucceeded) {
      ++totals.nFailed;
    } else if (result.bChanged) {
      ++totals.nChanged;
    } else {
      ++totals.nUnchanged;
    }
    ++nNext;
  }
  for (std::thread& thread : vecThreads) thread.join();
  progress.Clear();
}

int RunManyRequests(const CArguments& args) {
  CArguments runArgs = args;
  std::vector<CRunRequest> vecRequests;
  CRunTotals totals;
  CString strError;
  BOOL bRead;
  if (args.bBatch) {
    bRead = ReadRequestFile(args.strBatchFile, vecRequests, strError);
  } else {
    const int nJobs = JobCount(args);
    ParallelForFn fnParallel = [nJobs](int nCount, const std::function<void(int)>& fnWork) {
      RunParallel(nJobs, nCount, fnWork);
    };
    std::vector<CTreeRun> vecTrees{args.tree};
    CProjectFile project;
    bRead = !args.tree.bProjectRoots || ProjectTreeRuns(args.tree, vecTrees, project, strError);
    // The project's line ends, unless the option chose others.
    if (project.bEol && !args.bEolOption) runArgs.eEol = project.eEol;
    for (size_t i = 0; bRead && i < vecTrees.size(); ++i)
      bRead = CollectTreeRequests(vecTrees[i], fnParallel, vecRequests, totals.nWithoutCounterpart,
                                  totals.nOutsideRoots, strError);
  }
  if (!bRead) {
    AfxPrintErrorLine("pelmoric: " + strError);
    return 2;
  }
  if (args.bList) return ListRequests(vecRequests);

  RunRequests(vecRequests, runArgs, IsErrorTerminal(), totals);
  std::fflush(stdout);
  char szSummary[200];
  int nLength = std::snprintf(szSummary, sizeof szSummary,
                              "pelmoric: %d requests, %d changed, %d unchanged, %d failed, %d "
                              "without counterpart",
                              totals.nRequests, totals.nChanged, totals.nUnchanged, totals.nFailed,
                              totals.nWithoutCounterpart);
  std::string strSummary(szSummary, static_cast<size_t>(nLength));
  if (totals.nOutsideRoots > 0)
    strSummary += ", " + std::to_string(totals.nOutsideRoots) + " outside the roots";
  AfxWriteText(stderr, strSummary + "\n");
  if (args.bCheck) return totals.nFailed > 0 ? 2 : totals.nChanged > 0 ? 1 : 0;
  if (args.bExitCode) return totals.nFailed > 0 ? 1 : 0;
  return 0;
}
