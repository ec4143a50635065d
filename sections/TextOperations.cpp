/*
 * Runs the assembling steps of the operations on strings instead of files. Each function wraps its
 * step in a lambda that copies the input strings into buffers, and TakeAssembled runs it, turns
 * any failure into 0 and moves the finished text to the caller.
 */
#include "sections/TextOperations.h"

#include <functional>
#include <new>

#include "buffer/SourceBuffer.h"
#include "platform/Exceptions.h"
#include "sections/Assemble.h"
#include "sections/TextStore.h"

namespace {

// Runs fnAssemble into an output buffer and takes its text; 0 on any failure, no memory
// included.
int TakeAssembled(const std::function<int(CSourceBuffer&)>& fnAssemble, std::string& strNew) {
  try {
    CSourceBuffer output;
    // Anything but 1 is a failure, whether an input could not be copied into its buffer or the
    // assembly itself gave up.
    if (fnAssemble(output) != 1) return 0;
    std::string strText;
    // An empty result is a success too: Lock is skipped and strNew becomes empty.
    if (output.GetSize() > 0) {
      const char* lpText = static_cast<const char*>(output.Lock());
      if (lpText == nullptr) return 0;
      strText.assign(lpText, output.GetSize());
      output.Unlock();
    }
    // The last step, and a swap can't fail, so strNew changes only when everything before it has
    // succeeded.
    strNew.swap(strText);
    return 1;
  } catch (const CException&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace

int CreateClassInText(char chLetter, const CString& strClassName, const std::string* pOldText,
                      EEolMode eEol, std::string& strNew) {
  return TakeAssembled(
      [&](CSourceBuffer& output) {
        CSourceBuffer oldText;
        // A null pOldText means no target, an empty string an existing but empty one; the
        // difference is passed on, as only the first gives AssembleClass a null pointer.
        if (pOldText != nullptr && !FillBuffer(oldText, *pOldText)) return 0;
        return AssembleClass(chLetter, strClassName, pOldText != nullptr ? &oldText : nullptr, eEol,
                             output);
      },
      strNew);
}

int CopyFileHeadInText(const std::string& strSource, const std::string& strTarget,
                       std::string& strNew) {
  return TakeAssembled(
      [&](CSourceBuffer& output) {
        CSourceBuffer source, target;
        if (!FillBuffer(source, strSource) || !FillBuffer(target, strTarget)) return 0;
        return AssembleFileHead(source, target, output);
      },
      strNew);
}

int CopyClassSectionsInText(const std::string& strSource, const std::string& strTarget,
                            const CString& strClassName, EEolMode eEol, std::string& strNew) {
  return TakeAssembled(
      [&](CSourceBuffer& output) {
        CSourceBuffer source, target;
        if (!FillBuffer(source, strSource) || !FillBuffer(target, strTarget)) return 0;
        return AssembleClassSections(source, target, strClassName, eEol, output);
      },
      strNew);
}
