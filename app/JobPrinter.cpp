/*
 * Collects results from worker threads and writes them out on one printing thread. Publish stores
 * results under the mutex and marks a request done; PrintAll walks the requests by index, and
 * WaitFor blocks until each is done before Print writes and counts its results. The progress line
 * is touched by the printing thread alone, so it needs no lock.
 */
#include "app/JobPrinter.h"

#include <cstdio>
#include <utility>

#include "platform/MessageBox.h"
#include "platform/System.h"

// A last line without '\n' gets one, an empty line still shows the origin, and empty input adds no
// lines.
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

void CProgress::Draw(int nDone, int nTotal) {
  if (!m_bShow) return;
  auto now = std::chrono::steady_clock::now();
  // m_last means nothing until a line is drawn, so m_bDrawn is tested first; after Clear the next
  // Draw is immediate.
  if (m_bDrawn && now - m_last < std::chrono::milliseconds(100)) return;
  m_last = now;
  AfxWriteText(stderr, "\rpelmoric: " + std::to_string(nDone) + "/" + std::to_string(nTotal) +
                           " requests\033[K");
  std::fflush(stderr);
  m_bDrawn = TRUE;
}

void CProgress::Clear() {
  if (!m_bDrawn) return;
  AfxWriteText(stderr, "\r\033[K");
  std::fflush(stderr);
  m_bDrawn = FALSE;
}

COrderedPrinter::COrderedPrinter(const std::vector<CRunRequest>& vecRequests,
                                 const CRunContext& context, BOOL bProgress)
    : m_vecRequests(vecRequests),
      m_context(context),
      m_progress(bProgress),
      m_vecResults(vecRequests.size()),
      m_vecDone(vecRequests.size(), 0),
      m_nTotal(static_cast<int>(vecRequests.size())) {}

// Moves from *pResult. The last call corrects the total: three results add 2, none takes 1 off.
void COrderedPrinter::Publish(int i, CJobResult* pResult, BOOL bLast) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (pResult != nullptr) {
    m_vecResults[i].push_back(std::move(*pResult));
    ++m_nDone;
  }
  if (!bLast) return;
  // The request counted once in the total has as many results as it gave.
  m_nTotal += static_cast<int>(m_vecResults[i].size()) - 1;
  m_vecDone[i] = 1;
  m_cvDone.notify_one();
}

std::vector<CJobResult> COrderedPrinter::WaitFor(size_t i) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The lock is dropped while drawing so that workers can publish meanwhile. The flag is tested
  // again afterwards because a notification sent in between would be missed; the timeout keeps the
  // progress moving.
  while (!m_vecDone[i]) {
    const int nSeen = m_nDone, nTotal = m_nTotal;
    lock.unlock();
    m_progress.Draw(nSeen, nTotal);
    lock.lock();
    if (!m_vecDone[i]) m_cvDone.wait_for(lock, std::chrono::milliseconds(100));
  }
  return std::move(m_vecResults[i]);
}

void COrderedPrinter::Print(size_t i, CJobResult& result, CRunTotals& totals) {
  m_progress.Clear();
  if (result.bChanged && m_context.bDiff) {
    CMessageCapture capture;
    if (ShowChange(m_context, result.change) != EOutcome::kSucceeded)
      result.outcome = EOutcome::kFailed;
    result.strLines += capture.TakeText();
  }
  PrintPrefixed(m_vecRequests[i].strOrigin, result.strLines);
  // A check run lists the files that would change, in request order.
  if (result.bChanged && m_context.bCheck && !m_context.bDiff &&
      result.outcome == EOutcome::kSucceeded)
    AfxWriteText(stdout, result.change.strChangedPath.str() + "\n");
  ++totals.nRequests;
  // The outcome is tested before bChanged, since a result whose diff failed above still has
  // bChanged set and must count as failed.
  if (result.outcome != EOutcome::kSucceeded) {
    ++totals.nFailed;
  } else if (result.bChanged) {
    ++totals.nChanged;
  } else {
    ++totals.nUnchanged;
  }
}

void COrderedPrinter::PrintAll(CRunTotals& totals) {
  // Takes the total from the request list, as workers may already be changing m_nTotal.
  m_progress.Draw(0, static_cast<int>(m_vecRequests.size()));
  for (size_t i = 0; i < m_vecRequests.size(); ++i) {
    for (CJobResult& result : WaitFor(i)) Print(i, result, totals);
  }
  m_progress.Clear();
}
