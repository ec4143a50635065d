#include "buffer/OutputBuffer.h"
#include "buffer/SourceBuffer.h"
#include "platform/File.h"
#include "sections/Assemble.h"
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
    nResult = AssembleFileHead(sourceText, targetText, output);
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

int AssembleFileHead(CSourceBuffer& source, CSourceBuffer& target, CSourceBuffer& output) {
  if (!output.Allocate(10)) return 0;
  const CString strAnyBegin(kBeginPrefix);
  source.Lock();
  source.Rewind();
  target.Lock();
  if (!output.IsLocked()) output.Lock();
  int nResult;
  if (source.FindText(strAnyBegin)) {
    nResult = source.CopyRange(output, 0, source.GetOffset()) ? 1 : 0;
    target.Rewind();
    if (!target.FindText(strAnyBegin)) {
      nResult = 0;
    } else if (nResult == 1) {
      nResult = target.CopyRange(output, target.GetOffset(), 0xFFFFFFFF) ? 1 : 0;
    }
  } else {
    nResult = source.CopyRange(output, 0, source.GetSize()) ? 1 : 0;
  }
  // Fewer than the 10 bytes of the first allocation may have been placed: the target gets
  // exactly what was, never the unwritten rest.
  if (nResult == 1 && output.GetSize() > output.GetOffset() && !output.Allocate(output.GetOffset()))
    return 0;
  return nResult;
}
