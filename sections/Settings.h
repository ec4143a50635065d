// What a run asks of an operation, passed down to it (CRunContext), and what the operation
// tells its caller back about the target (COperationResult). The caller owns both; an
// operation reads the context and fills the result, and keeps neither after it returns.
// The defaults: CR LF line ends, the target written. A command line chooses each setting for
// its run (without options: line ends as the target's first one, app/Arguments.h).
#pragma once

#include <string>

#include "platform/CString.h"
#include "platform/Types.h"
#include "platform/UnifiedDiff.h"

class CTextStore;

// In every mode a marker line ends at its first LF (with the CR in front of it, if any); the
// modes differ only in how written lines end.
enum class EEolMode {
  kCrLf,  // written lines end in CR LF
  kLf,    // written lines end in LF
  kAuto,  // written lines end in the target's own line end (WrittenLineEnd, Markers.h)
};

struct CRunContext {
  EEolMode eEol = EEolMode::kCrLf;
  BOOL bCheck = FALSE;  // run in memory and write nothing; note whether the target would change
  BOOL bDiff = FALSE;   // with bCheck: also keep what the diff of the change needs
  // A run of related requests keeps its texts here from one request to the next
  // (sections/TextStore.h); null for a request on its own.
  CTextStore* pTexts = nullptr;
};

// What one operation did to its target. Empty (bWouldChange FALSE) when it failed before its
// save, or when the target's bytes stay as they were; a failure may leave its cause.
struct COperationResult {
  BOOL bWouldChange = FALSE;  // the target's bytes change (bCheck: would change)
  BOOL bNewFile = FALSE;      // bWouldChange: the target does not exist yet
  CString strChangedPath;     // bWouldChange: the target's path
  // bWouldChange and bDiff: what the diff from the target's old bytes (as loaded, which the
  // disk may not hold) to its new ones needs of them.
  CDiffParts diff;
  // A failure whose cause is known, as "PATH: reason", for the line under the failure's box.
  CString strFailureDetail;
};
