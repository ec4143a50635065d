/*
 * Puts a generated section for a class into a file that may not exist yet. CreateClassInFile locks
 * the path, tries to load the old text and passes it, or null, to AssembleClass. That builds head,
 * markers around the skeleton, and tail in memory, and only a result of 1 goes on to be saved.
 */
#include "buffer/OutputBuffer.h"
#include "buffer/SourceBuffer.h"
#include "platform/File.h"
#include "sections/Assemble.h"
#include "sections/Markers.h"
#include "sections/Operations.h"
#include "sections/Output.h"
#include "sections/Skeleton.h"
#include "sections/TextStore.h"

int CreateClassInFile(char chLetter, const CString& strClassName, const CString& strPath,
                      const CRunContext& context, COperationResult& result) {
  CSourceBuffer oldText;
  COutputBuffer output;
  int nResult = 1;
  BOOL bExisting = TRUE;
  try {
    // Held until the new text is in place: a run on the same target waits for this one.
    CFileLock lock(strPath);
    try {
      // An existing file that cannot be held whole must not be replaced by the section alone.
      if (!LoadText(oldText, strPath, context.pTexts)) return 0;
    } catch (const CFileException& e) {
      // Only a missing file or a bad path counts as a new target; any other cause, such as denied
      // access, goes to the outer handler, which reports it and returns 0.
      if (e.m_cause != CFileException::fileNotFound && e.m_cause != CFileException::badPath) throw;
      bExisting = FALSE;
    }
    nResult =
        AssembleClass(chLetter, strClassName, bExisting ? &oldText : nullptr, context.eEol, output);
    if (nResult != 1 && bExisting && IsSectionUnclosed(oldText, strClassName))
      result.strFailureDetail = UnclosedSectionDetail(strPath, strClassName);
    if (nResult == 1)
      nResult = SaveOutput(output, strPath, bExisting ? &oldText : nullptr, context, result);
  } catch (const CFileException& e) {
    ReportFileError(e);
    oldText.Free();
    output.Free();
    return 0;
  } catch (const CException&) {
    oldText.Free();
    output.Free();
    return 0;
  }
  return nResult;
}

int AssembleClass(char chLetter, const CString& strClassName, CSourceBuffer* pOldText,
                  EEolMode eEol, CSourceBuffer& output) {
  if (!output.Allocate(10)) return 0;
  const CString strEol = WrittenLineEnd(eEol, pOldText);
  int nResult = 1;
  DWORD dwHeadEnd = 0;
  if (pOldText != nullptr) {
    nResult = CopyHeadBeforeSection(*pOldText, output, strClassName);
    dwHeadEnd = pOldText->GetOffset();
  }
  nResult &= WriteBeginMarker(output, strClassName, 0, strEol);
  nResult &= chLetter == 'H' ? AppendClassDeclaration(output, strClassName, strEol)
                             : AppendClassImplementation(output, strClassName, strEol);
  nResult &= WriteEndMarker(output, strClassName, 0, strEol);
  // The old section's contents are dropped, so a second run replaces the skeleton instead of
  // adding another. Without an old section the head was already the whole text, and this adds
  // nothing.
  if (pOldText != nullptr)
    nResult &= CopyTailAfterSectionFrom(*pOldText, output, strClassName, dwHeadEnd);
  return nResult;
}
