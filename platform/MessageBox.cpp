#include "platform/MessageBox.h"

#include <cassert>
#include <cstdio>
#include <utility>

#include "platform/File.h"
#include "platform/System.h"

namespace {

CString& AppTitle() {
  static CString strTitle("pelmoric");
  return strTitle;
}

thread_local CMessageCapture* t_pCapture = nullptr;

}  // namespace

void AfxPrintErrorLine(const CString& strLine) {
  if (t_pCapture != nullptr) {
    t_pCapture->m_strText.append(strLine.GetData(), static_cast<size_t>(strLine.GetLength()));
    t_pCapture->m_strText += '\n';
    return;
  }
  // One write of the whole line, so that lines of other threads never cut into it.
  std::string strOut = strLine.str() + '\n';
  AfxWriteText(stderr, strOut);
  std::fflush(stderr);
}

CMessageCapture::CMessageCapture() {
  assert(t_pCapture == nullptr);
  t_pCapture = this;
}

CMessageCapture::~CMessageCapture() { t_pCapture = nullptr; }

std::string CMessageCapture::TakeText() { return std::exchange(m_strText, std::string()); }

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT nIDHelp) {
  return AfxMessageBox(CString(lpszText), nType, nIDHelp);
}

int AfxMessageBox(const CString& strText, UINT nType, UINT /*nIDHelp*/) {
  // A request run beside others keeps its lines for the front end to print in order.
  if (t_pCapture == nullptr &&
      AfxShowSystemMessageBox(AppTitle(), strText, nType | MB_ICONEXCLAMATION))
    return IDOK;
  AfxPrintErrorLine(AppTitle() + ": " + strText);
  return IDOK;
}

void AfxShowFileErrorDetail(const CFileException& e) {
  AfxPrintErrorLine("  " + e.m_strFileName + ": " + e.GetReason());
}

void AfxSetAppTitle(const CString& strTitle) { AppTitle() = strTitle; }

const CString& AfxGetAppTitle() { return AppTitle(); }
