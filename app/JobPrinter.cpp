#include "app/JobPrinter.h"

#include <cstdio>
#include <utility>

#include "platform/MessageBox.h"
#include "platform/System.h"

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

void CProgress::Draw(int nDone) {
  if (!m_bShow) return;
  auto now = std::chrono::steady_clock::now();
  if (m_bDrawn && now - m_last < std::chrono::milliseconds(100)) return;
  m_last = now;
  AfxWriteText(stderr, "\rpelmoric: " + std::to_string(nDone) + "/" + std::to_string(m_nTotal) +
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
      m_progress(bProgress, static_cast<int>(vecRequests.size())),
      m_vecResults(vecRequests.size()),
      m_vecDone(vecRequests.size(), 0) {}

void COrderedPrinter::Publish(int i, CJobResult& result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_vecResults[i] = std::move(result);
  m_vecDone[i] = 1;
  ++m_nDone;
  m_cvDone.notify_one();
}

CJobResult COrderedPrinter::WaitFor(size_t i) {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_vecDone[i]) {
    const int nSeen = m_nDone;
    lock.unlock();
    m_progress.Draw(nSeen);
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
  if (result.outcome != EOutcome::kSucceeded) {
    ++totals.nFailed;
  } else if (result.bChanged) {
    ++totals.nChanged;
  } else {
    ++totals.nUnchanged;
  }
}

void COrderedPrinter::PrintAll(CRunTotals& totals) {
  m_progress.Draw(0);
  for (size_t i = 0; i < m_vecRequests.size(); ++i) {
    CJobResult result = WaitFor(i);
    Print(i, result, totals);
  }
  m_progress.Clear();
}
