#include "sections/Output.h"

#include <cstring>
#include <string>
#include <utility>

#include "platform/File.h"
#include "platform/MessageBox.h"
#include "sections/TextStore.h"

namespace {

// Copies a buffer's bytes: for the diff that the front end shows, or for the run's store.
void CopyBytes(CSourceBuffer& output, std::string& strText) {
  strText.clear();
  if (output.GetSize() == 0) return;
  BOOL bLocked = output.IsLocked();
  const char* lpText = static_cast<const char*>(output.Lock());
  if (lpText != nullptr) strText.assign(lpText, output.GetSize());
  if (!bLocked) output.Unlock();
}

void CopyText(COutputBuffer& output, std::string& strText) {
  strText.clear();
  output.AppendTextTo(strText);
}

}  // namespace

int SaveOutput(COutputBuffer& output, const CString& strPath, CSourceBuffer* pOldText,
               const CRunContext& context, COperationResult& result) {
  // A text mapped from a file that was cut under it is not the file's: nothing is decided on
  // it, once everything has been read from it.
  auto ThrowIfTorn = [&] {
    if (!output.RangesIntact() || (pOldText != nullptr && !pOldText->IsIntact()))
      throw CFileException(CFileException::sharingViolation, -1, strPath);
  };
  // The new text is compared, and written, piece by piece from the texts it was made of. A
  // check run reads a file that awaits recovery as recovery would leave it; the real run
  // changes its bytes all the same.
  BOOL bSame = pOldText != nullptr && output.SameText(*pOldText);
  ThrowIfTorn();
  if (bSame && !(context.bCheck && CFile::AwaitsRecovery(strPath))) return 1;
  result.bWouldChange = TRUE;
  result.bNewFile = pOldText == nullptr;
  result.strChangedPath = strPath;
  if (context.pTexts == nullptr && !context.bCheck) {
    output.SaveTextToFile(strPath, pOldText);
    return 1;
  }
  // A save that would fail fails here the same way, with the same file-error box: in a check
  // run, and in a run whose texts wait in a store, so that no later request reads a text that
  // can never be saved. A file the store holds was checked when its first text went in.
  if (context.pTexts == nullptr || context.pTexts->Find(strPath) == nullptr)
    CFile::CheckReplace(strPath);
  if (context.bDiff) CopyText(output, result.strNewText);
  if (context.pTexts != nullptr && context.bDiff) {
    result.bOldTextKept = TRUE;
    if (pOldText != nullptr)
      CopyBytes(*pOldText, result.strOldText);
    else
      result.strOldText.clear();
  }
  // The store takes the new text where the old one lies, so the old one is not read after it;
  // it looks at what the text was made of as ThrowIfTorn does.
  if (context.pTexts != nullptr)
    context.pTexts->Store(strPath, pOldText, output);
  else
    ThrowIfTorn();
  return 1;
}

void ReportFileError(const CFileException& e) {
  AfxMessageBox("Erreur de fichier !!!", MB_OK, 0);
  AfxShowFileErrorDetail(e);
}

CString UnclosedSectionDetail(const CString& strPath, const CString& strName) {
  return strPath + ": the section " + strName + " has no end marker";
}
