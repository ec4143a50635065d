#include "sections/Output.h"

#include <cstring>
#include <string>
#include <utility>

#include "platform/File.h"
#include "platform/MessageBox.h"
#include "sections/Settings.h"
#include "sections/TextStore.h"

namespace {

bool SameBytes(CSourceBuffer& a, CSourceBuffer& b) {
  if (a.GetSize() != b.GetSize()) return false;
  if (a.GetSize() == 0) return true;
  // Lock keeps the cursor of a buffer that is locked already; one locked here is unlocked again.
  BOOL bLockedA = a.IsLocked(), bLockedB = b.IsLocked();
  const void* lpA = a.Lock();
  const void* lpB = b.Lock();
  bool bSame = lpA != nullptr && lpB != nullptr && std::memcmp(lpA, lpB, a.GetSize()) == 0;
  if (!bLockedA) a.Unlock();
  if (!bLockedB) b.Unlock();
  return bSame;
}

// Copies a buffer's bytes: for the diff that the front end shows, or for the run's store.
void CopyBytes(CSourceBuffer& output, std::string& strText) {
  strText.clear();
  if (output.GetSize() == 0) return;
  BOOL bLocked = output.IsLocked();
  const char* lpText = static_cast<const char*>(output.Lock());
  if (lpText != nullptr) strText.assign(lpText, output.GetSize());
  if (!bLocked) output.Unlock();
}

}  // namespace

int SaveOutput(CSourceBuffer& output, const CString& strPath, CSourceBuffer* pOldText) {
  CRunSettings& settings = RunSettings();
  // A check run reads a file that awaits recovery as recovery would leave it; the real run
  // changes its bytes all the same.
  if (pOldText != nullptr && SameBytes(output, *pOldText) &&
      !(settings.bCheck && CFile::AwaitsRecovery(strPath)))
    return 1;
  settings.bWouldChange = TRUE;
  settings.bNewFile = pOldText == nullptr;
  settings.strChangedPath = strPath;
  if (settings.pTexts == nullptr && !settings.bCheck) return output.SaveToFile(strPath) ? 1 : 0;
  // A save that would fail fails the check the same way, with the same file-error box.
  if (settings.bCheck) CFile::CheckReplace(strPath);
  if (settings.bDiff) CopyBytes(output, settings.strNewText);
  if (settings.pTexts == nullptr) return 1;
  std::string strOld, strNew;
  if (pOldText != nullptr) CopyBytes(*pOldText, strOld);
  CopyBytes(output, strNew);
  if (settings.bDiff) {
    settings.bOldTextKept = TRUE;
    settings.strOldText = strOld;
  }
  settings.pTexts->Store(strPath, pOldText != nullptr, std::move(strOld), std::move(strNew));
  return 1;
}

void ReportFileError(const CFileException& e) {
  AfxMessageBox("Erreur de fichier !!!", MB_OK, 0);
  AfxShowFileErrorDetail(e);
}
