/*
 * Keeps one pointer to the program's resource tables and searches them from the front for a string
 * or dialog id, so the first entry wins and nothing is found before AfxSetResources is called.
 */
#include "platform/Resource.h"

#include <string>

namespace {

// Initialised as a constant, so it is null before any AFX_RESOURCEINIT runs, whatever order the
// source files start up in.
const CModuleResources* g_pResources = nullptr;

}  // namespace

void AfxSetResources(const CModuleResources* pResources) { g_pResources = pResources; }

const CModuleResources* AfxGetResources() { return g_pResources; }

BOOL AfxLoadString(UINT nID, CString& strText) {
  if (g_pResources == nullptr) return FALSE;
  for (const CStringResource& entry : g_pResources->strings) {
    if (entry.nID == nID) {
      strText = entry.lpszText;
      return TRUE;
    }
  }
  return FALSE;
}

const CDialogResource* AfxFindDialog(UINT nID) {
  if (g_pResources == nullptr) return nullptr;
  for (const CDialogResource& dialog : g_pResources->dialogs)
    if (dialog.nID == nID) return &dialog;
  return nullptr;
}

CString AfxFormatVersion(DWORD dwVersionMS, DWORD dwVersionLS) {
  std::string s = std::to_string(dwVersionMS >> 16) + "." + std::to_string(dwVersionMS & 0xFFFF) +
                  "." + std::to_string(dwVersionLS >> 16) + "." +
                  std::to_string(dwVersionLS & 0xFFFF);
  return CString(s.c_str());
}
