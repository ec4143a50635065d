#include "platform/MessageBox.h"

#include <cstdio>

#include "platform/File.h"

namespace {

CString& AppTitle() {
  static CString strTitle("pelmoric");
  return strTitle;
}

void WriteLine(const CString& strLine) {
  std::fwrite(strLine.GetData(), 1, static_cast<size_t>(strLine.GetLength()), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT nIDHelp) {
  return AfxMessageBox(CString(lpszText), nType, nIDHelp);
}

int AfxMessageBox(const CString& strText, UINT nType, UINT /*nIDHelp*/) {
  if (!AfxShowSystemMessageBox(AppTitle(), strText, nType | MB_ICONEXCLAMATION))
    WriteLine(AppTitle() + ": " + strText);
  return IDOK;
}

void AfxShowFileErrorDetail(const CFileException& e) {
  WriteLine("  " + e.m_strFileName + ": " + e.GetReason());
}

void AfxSetAppTitle(const CString& strTitle) { AppTitle() = strTitle; }

const CString& AfxGetAppTitle() { return AppTitle(); }
