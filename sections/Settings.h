// The settings of one request, which the command line's options choose before the operation
// starts, and what the operation notes in them for the front end. RunSettings() is the calling
// thread's instance: requests that run side by side on several threads each have their own.
// The defaults: CR LF line ends, the target written. A command line chooses each setting for
// its run (without options: line ends as the target's first one, app/Arguments.h).
#pragma once

#include <string>

#include "platform/CString.h"
#include "platform/Types.h"

class CTextStore;

// In every mode a marker line ends at its first LF (with the CR in front of it, if any); the
// modes differ only in how written lines end.
enum class EEolMode {
  kCrLf,  // written lines end in CR LF
  kLf,    // written lines end in LF
  kAuto,  // written lines end in the target's own line end (bTargetLineEndLf)
};

struct CRunSettings {
  // Chosen by the options.
  EEolMode eEol = EEolMode::kCrLf;
  BOOL bCheck = FALSE;  // run in memory and write nothing; note whether the target would change
  BOOL bDiff = FALSE;   // with bCheck: also keep the new text, so that the change can be shown
  // Chosen by a run of related requests: texts kept from one request to the next
  // (sections/TextStore.h), or null.
  CTextStore* pTexts = nullptr;

  // Noted during the run.
  BOOL bTargetLineEndLf = FALSE;  // kAuto: the target's first line end is a lone LF
  BOOL bWouldChange = FALSE;      // the target's bytes change (bCheck: would change)
  BOOL bNewFile = FALSE;          // bWouldChange: the target does not exist yet
  CString strChangedPath;         // bWouldChange: the target's path
  std::string strNewText;         // bWouldChange and bDiff: the target's new bytes
  BOOL bOldTextKept = FALSE;      // bWouldChange, bDiff and pTexts: strOldText holds the
  std::string strOldText;         // target's old bytes, which the disk may not hold
};

CRunSettings& RunSettings();

// A fresh start for the next request on this thread: the options kept, nothing noted.
void ResetNotedSettings(CRunSettings& settings);
