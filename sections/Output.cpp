#include "sections/Output.h"

#include <cstring>
#include <string>
#include <utility>

#include "platform/File.h"
#include "platform/MessageBox.h"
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

int SaveOutput(CSourceBuffer& output, const CString& strPath, CSourceBuffer* pOldText,
               const CRunContext& context, COperationResult& result) {
  if (pOldText != nullptr && SameBytes(output, *pOldText)) return 1;
  result.bWouldChange = TRUE;
  result.bNewFile = pOldText == nullptr;
  result.strChangedPath = strPath;
  if (context.pTexts == nullptr && !context.bCheck) return output.SaveToFile(strPath) ? 1 : 0;
  // A save that would fail fails the check the same way, with the same file-error box.
  if (context.bCheck) CFile::CheckReplace(strPath);
  if (context.bDiff) CopyBytes(output, result.strNewText);
  if (context.pTexts == nullptr) return 1;
  std::string strOld, strNew;
  if (pOldText != nullptr) CopyBytes(*pOldText, strOld);
  CopyBytes(output, strNew);
  if (context.bDiff) {
    result.bOldTextKept = TRUE;
    result.strOldText = strOld;
  }
  context.pTexts->Store(strPath, pOldText != nullptr, std::move(strOld), std::move(strNew));
  return 1;
}

void ReportFileError(const CFileException& e) {
  AfxMessageBox("Erreur de fichier !!!", MB_OK, 0);
  AfxShowFileErrorDetail(e);
}

CString UnclosedSectionDetail(const CString& strPath, const CString& strName) {
  return strPath + ": the section " + strName + " has no end marker";
}
