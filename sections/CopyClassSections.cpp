/*
 * Replaces one class's section in a target text with the contents of its sections in a source
 * text. The operation locks the target file, loads both texts and saves only a fully assembled
 * result. Assembly appends in final order: target head, begin marker, source contents, end marker,
 * target tail.
 */
#include "buffer/OutputBuffer.h"
#include "buffer/SourceBuffer.h"
#include "platform/File.h"
#include "sections/Assemble.h"
#include "sections/Markers.h"
#include "sections/Operations.h"
#include "sections/Output.h"
#include "sections/TextStore.h"

int CopyClassSections(const CString& strSource, const CString& strTarget,
                      const CString& strClassName, const CRunContext& context,
                      COperationResult& result) {
  CSourceBuffer sourceText;
  CSourceBuffer targetText;
  COutputBuffer output;
  int nResult = 1;
  try {
    // Held until the new text is in place: a run on the same target waits for this one.
    CFileLock lock(strTarget);
    if (!LoadText(sourceText, strSource, context.pTexts)) return 0;
    if (!LoadText(targetText, strTarget, context.pTexts)) return 0;
    nResult = AssembleClassSections(sourceText, targetText, strClassName, context.eEol, output);
    // Searches the target again to tell the cause: an unclosed section there gets a detail, a
    // broken source section does not.
    if (nResult != 1 && IsSectionUnclosed(targetText, strClassName))
      result.strFailureDetail = UnclosedSectionDetail(strTarget, strClassName);
    if (nResult == 1) nResult = SaveOutput(output, strTarget, &targetText, context, result);
  } catch (const CFileException& e) {
    ReportFileError(e);
    sourceText.Free();
    targetText.Free();
    output.Free();
    return 0;
  } catch (const CException&) {
    sourceText.Free();
    targetText.Free();
    output.Free();
    return 0;
  }
  return nResult;
}

int AssembleClassSections(CSourceBuffer& source, CSourceBuffer& target, const CString& strClassName,
                          EEolMode eEol, CSourceBuffer& output) {
  if (!output.Allocate(10)) return 0;
  const CString strEol = WrittenLineEnd(eEol, &target);
  int nResult = CopyHeadBeforeSection(target, output, strClassName);
  const DWORD dwHeadEnd = target.GetOffset();
  nResult &= WriteBeginMarker(output, strClassName, 0, strEol);
  // Source sections holding "a" and "b" lines become one section with both, in order; with none,
  // the target's section ends up empty and the step still succeeds.
  nResult &= CopySectionContents(source, output, strClassName);
  nResult &= WriteEndMarker(output, strClassName, 0, strEol);
  nResult &= CopyTailAfterSectionFrom(target, output, strClassName, dwHeadEnd);
  return nResult;
}
