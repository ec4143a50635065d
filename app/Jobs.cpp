#include "app/Jobs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "app/GroupRunner.h"
#include "app/ProjectFile.h"
#include "app/Tree.h"
#include "platform/File.h"
#include "platform/MessageBox.h"
#include "platform/System.h"

namespace {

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

ParallelForFn ParallelOn(int nJobs) {
  return [nJobs](int nCount, const std::function<void(int)>& fnWork) {
    RunParallel(nJobs, nCount, fnWork);
  };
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

// The requests of the tree run, or of every tree the project file names (adding the project's
// line ends to runArgs, unless an option chose others).
BOOL CollectTrees(const CArguments& args, CArguments& runArgs,
                  std::vector<CRunRequest>& vecRequests, CRunTotals& totals,
                  std::vector<CString>& vecRoots, CString& strError) {
  std::vector<CTreeRun> vecTrees{args.tree};
  CProjectFile project;
  if (args.tree.bProjectRoots && !ProjectTreeRuns(args.tree, vecTrees, project, strError))
    return FALSE;
  if (project.bEol && !args.bEolOption) runArgs.eEol = project.eEol;
  const ParallelForFn fnParallel = ParallelOn(JobCount(args));
  for (const CTreeRun& tree : vecTrees) {
    if (!CollectTreeRequests(tree, fnParallel, vecRequests, totals.nWithoutCounterpart,
                             totals.nOutsideRoots, strError))
      return FALSE;
    vecRoots.push_back(tree.strFileRoot);
    vecRoots.push_back(tree.strOtherRoot);
  }
  return TRUE;
}

// The run's requests, from its request file or its trees. FALSE, with the reason reported, when
// they cannot be had.
BOOL CollectRequests(const CArguments& args, CArguments& runArgs,
                     std::vector<CRunRequest>& vecRequests, CRunTotals& totals,
                     std::vector<CString>& vecRoots) {
  CString strError;
  BOOL bRead = args.bBatch ? ReadRequestFile(args.strBatchFile, vecRequests, strError)
                           : CollectTrees(args, runArgs, vecRequests, totals, vecRoots, strError);
  if (!bRead) AfxPrintErrorLine("pelmoric: " + strError);
  return bRead;
}

// The most neighbouring groups a worker takes at once: about a folder's worth of files.
const size_t kMaxGroupsInARun = 64;

// A progress line is drawn on a terminal that follows "\r" and "\033[K": not on a dumb one.
BOOL ShowsProgress() {
  const char* lpszTerm = std::getenv("TERM");
  return IsErrorTerminal() && (lpszTerm == nullptr || std::strcmp(lpszTerm, "dumb") != 0);
}

}  // namespace

std::string SummaryLine(const CRunTotals& totals, BOOL bCheck) {
  std::string s = "pelmoric: " + std::to_string(totals.nRequests) +
                  (totals.nRequests == 1 ? " request, " : " requests, ") +
                  std::to_string(totals.nChanged) + (bCheck ? " would change, " : " changed, ") +
                  std::to_string(totals.nUnchanged) + " unchanged, " +
                  std::to_string(totals.nFailed) + " failed, " +
                  std::to_string(totals.nWithoutCounterpart) + " without counterpart";
  if (totals.nOutsideRoots > 0)
    s += ", " + std::to_string(totals.nOutsideRoots) + " outside the roots";
  return s;
}

void RunRequests(const std::vector<CRunRequest>& vec, const CArguments& args, BOOL bProgress,
                 CRunTotals& totals, const std::vector<CString>& vecRoots) {
  const int nJobs = JobCount(args);
  // Before any thread starts, so that no worker waits while another makes room for its files.
  ReadyFilesForThreads(nJobs);
  const std::vector<std::vector<int>> vecGroups = GroupRequests(vec, ParallelOn(nJobs));
  const CRunContext context = RunContextOf(args);
  COrderedPrinter printer(vec, context, bProgress);
  const int nThreads = std::max(1, std::min<int>(nJobs, static_cast<int>(vecGroups.size())));
  // Workers take runs of neighbouring groups, each from a folder no other worker is in
  // (CRunDispenser). A run is short enough that every worker gets several.
  const size_t nRun = std::max<size_t>(
      1,
      std::min<size_t>(kMaxGroupsInARun, vecGroups.size() / (static_cast<size_t>(nThreads) * 8)));
  CRunDispenser dispenser(vec, vecGroups, nRun);
  auto fnWorker = [&] {
    // A tree's files are read and written beneath its roots only.
    CFileRoots roots(vecRoots);
    CGroupRunner runner(vec, context, [&printer](int i, CJobResult* pResult, BOOL bLast) {
      printer.Publish(i, pResult, bLast);
    });
    std::vector<size_t> vecRun;
    std::vector<size_t> vecFolders;
    while (dispenser.Take(vecRun, vecFolders)) {
      for (size_t g : vecRun) runner.RunGroup(vecGroups[g]);
      dispenser.Leave(vecFolders);
    }
    runner.Finish();
  };
  std::vector<std::thread> vecThreads;
  for (int t = 0; t < nThreads; ++t) vecThreads.emplace_back(fnWorker);
  printer.PrintAll(totals);
  for (std::thread& thread : vecThreads) thread.join();
}

int RunManyRequests(const CArguments& args) {
  CArguments runArgs = args;
  std::vector<CRunRequest> vecRequests;
  CRunTotals totals;
  std::vector<CString> vecRoots;
  if (!CollectRequests(args, runArgs, vecRequests, totals, vecRoots)) return 2;
  if (args.bList) {
    // The requests a run would make: each tree request for its source's classes read now.
    ExpandSourceClasses(vecRequests, ParallelOn(JobCount(args)));
    return ListRequests(vecRequests);
  }

  RunRequests(vecRequests, runArgs, ShowsProgress(), totals, vecRoots);
  std::fflush(stdout);
  AfxWriteText(stderr, SummaryLine(totals, args.bCheck) + "\n");
  if (args.bCheck) return totals.nFailed > 0 ? 2 : totals.nChanged > 0 ? 1 : 0;
  if (args.bExitCode) return totals.nFailed > 0 ? 1 : 0;
  return 0;
}
