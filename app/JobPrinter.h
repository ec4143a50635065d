// The front end of a many-request run: each request's outcome, kept until its turn, printed in
// request order however the workers finish, each line after the request's origin
// ("r.txt:12: pelmoric: Copy of ... not possible"), with --diff's changes, or --check's targets
// that would change, on standard output in the same order, and the progress line on a terminal
// while the run lasts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/Batch.h"
#include "sections/Settings.h"

// How one request went, kept until it is printed in its turn.
struct CJobResult {
  EOutcome outcome = EOutcome::kFailed;
  BOOL bChanged = FALSE;    // succeeded, and its target's bytes change (check: would change)
  std::string strLines;     // the request's boxes and other lines, each ended by '\n'
  COperationResult change;  // what the operation noted; the diff's texts only with --diff
};

struct CRunTotals {
  int nRequests = 0;
  int nChanged = 0;  // in a check run: would change
  int nUnchanged = 0;
  int nFailed = 0;  // requests with a problem included
  int nWithoutCounterpart = 0;
  int nOutsideRoots = 0;
};

// Writes strLines to standard error, each line after strOrigin and ": ".
void PrintPrefixed(const CString& strOrigin, const std::string& strLines);

// The progress line "pelmoric: 120/4500 requests", redrawn in place at most every 100 ms.
class CProgress {
 public:
  explicit CProgress(BOOL bShow) : m_bShow(bShow) {}
  void Draw(int nDone, int nTotal);
  // Takes the line away before other lines are printed.
  void Clear();

 private:
  BOOL m_bShow;
  BOOL m_bDrawn = FALSE;
  std::chrono::steady_clock::time_point m_last;
};

// Takes the results of the requests of vecRequests from any thread, and prints them on the
// thread that calls PrintAll, in request order, each as soon as its turn comes. A request for
// the classes of its source (ESourceClasses) has one result per class, printed and counted each
// as a request's; the progress line's total counts them once they are known.
class COrderedPrinter {
 public:
  COrderedPrinter(const std::vector<CRunRequest>& vecRequests, const CRunContext& context,
                  BOOL bProgress);
  // Hands over a result of request i (null: none), bLast when it is request i's last.
  // REQUIRES: each i's results in order, and bLast once for each i.
  void Publish(int i, CJobResult* pResult, BOOL bLast);
  // Prints every result in order, waiting for each, and adds them to totals.
  void PrintAll(CRunTotals& totals);

 private:
  std::vector<CJobResult> WaitFor(size_t i);
  void Print(size_t i, CJobResult& result, CRunTotals& totals);

  const std::vector<CRunRequest>& m_vecRequests;
  const CRunContext m_context;
  CProgress m_progress;
  std::mutex m_mutex;
  std::condition_variable m_cvDone;
  std::vector<std::vector<CJobResult>> m_vecResults;
  std::vector<char> m_vecDone;
  int m_nDone = 0;   // results handed over
  int m_nTotal = 0;  // the requests, each known one counted for its results
};
