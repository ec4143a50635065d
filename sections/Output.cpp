#include "sections/Output.h"

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "platform/File.h"
#include "platform/MessageBox.h"
#include "sections/TextStore.h"

namespace {

// Keeps in parts what the diff from pOldText (null: an empty text) to output's text needs.
// With bOldOnDisk the diff is made from the file on disk to the whole new text.
// The old text's memory is given back as its middle is copied: through the store when it
// holds the file (pTexts), whose loaded file pOldText reads.
void KeepDiffParts(COutputBuffer& output, CSourceBuffer* pOldText, BOOL bOldOnDisk,
                   const CString& strPath, CTextStore* pTexts, CDiffParts& parts) {
  parts = CDiffParts();
  if (bOldOnDisk) {
    parts.bOldOnDisk = TRUE;
    output.AppendTextTo(parts.strNew);
    return;
  }
  const char* lpOld = "";
  unsigned long long qwOld = 0;
  BOOL bLocked = FALSE;
  if (pOldText != nullptr && pOldText->GetSize() != 0) {
    bLocked = pOldText->IsLocked();
    lpOld = static_cast<const char*>(pOldText->Lock());
    if (lpOld == nullptr) throw std::bad_alloc();
    qwOld = pOldText->GetSize();
  }
  BOOL bTrimmed = FALSE;
  try {
    bTrimmed = TrimForDiff(
        lpOld, qwOld, output.GetTextLength(),
        // The middle is copied out of the new text's pieces while the file they lie in
        // gives back what was read: the two are not held whole at once.
        [&](const std::function<bool(const char*, DWORD)>& fn) {
          return output.VisitTextGivingBack(fn) != FALSE;
        },
        parts,
        [&](unsigned long long qwFrom, size_t nCount) {
          const DWORD dwFrom = static_cast<DWORD>(qwFrom), dwCount = static_cast<DWORD>(nCount);
          if (pTexts != nullptr)
            pTexts->ReleaseMemory(strPath, dwFrom, dwCount);
          else if (pOldText != nullptr)
            pOldText->ReleaseMemory(dwFrom, dwCount);
        });
  } catch (...) {
    if (pOldText != nullptr && qwOld != 0 && !bLocked) pOldText->Unlock();
    throw;
  }
  if (pOldText != nullptr && qwOld != 0 && !bLocked) pOldText->Unlock();
  if (!bTrimmed) throw std::bad_alloc();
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
  // Only the changed middles are kept. The diff of a file that awaited recovery, and was found
  // alike once recovered, shows what the disk holds; in a store the disk is not its old text.
  if (context.bDiff)
    KeepDiffParts(output, pOldText, bSame && context.pTexts == nullptr, strPath, context.pTexts,
                  result.diff);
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
