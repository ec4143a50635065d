#include "buffer/OutputBuffer.h"
#include "buffer/SourceBuffer.h"
#include "platform/File.h"
#include "sections/Markers.h"
#include "sections/Operations.h"
#include "sections/Output.h"
#include "sections/TextStore.h"

int CopyFileHead(const CString& strSource, const CString& strTarget, const CRunContext& context,
                 COperationResult& result) {
  CSourceBuffer sourceText;
  CSourceBuffer targetText;
  COutputBuffer output;
  int nResult = 1;
  try {
    // Held until the new text is in place: a run on the same target waits for this one.
    CFileLock lock(strTarget);
    // Both files are loaded before either is searched: both must exist and be readable.
    if (!LoadText(sourceText, strSource, context.pTexts)) return 0;
    if (!LoadText(targetText, strTarget, context.pTexts)) return 0;
    if (!output.Allocate(10)) return 0;
    const CString strAnyBegin(kBeginPrefix);
    sourceText.Lock();
    sourceText.Rewind();
    targetText.Lock();
    if (!output.IsLocked()) output.Lock();
    if (sourceText.FindText(strAnyBegin)) {
      nResult = sourceText.CopyRange(output, 0, sourceText.GetOffset()) ? 1 : 0;
      targetText.Rewind();
      if (!targetText.FindText(strAnyBegin)) {
        nResult = 0;
      } else if (nResult == 1) {
        nResult = targetText.CopyRange(output, targetText.GetOffset(), 0xFFFFFFFF) ? 1 : 0;
      }
    } else {
      nResult = sourceText.CopyRange(output, 0, sourceText.GetSize()) ? 1 : 0;
    }
    if (nResult == 1) {
      // Fewer than the 10 bytes of the first allocation may have been placed: the target gets
      // exactly what was, never the unwritten rest.
      if (output.GetSize() > output.GetOffset() && !output.Allocate(output.GetOffset())) return 0;
      nResult = SaveOutput(output, strTarget, &targetText, context, result);
    }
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
