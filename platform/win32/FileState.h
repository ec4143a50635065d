// The state of an open CFile on Windows, shared by the sources that open, replace and rewrite
// in place.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Journal.h"
#include "platform/win32/TargetLock.h"

enum class EMode { read, replace, inPlace };

struct CFileState {
  EMode mode = EMode::read;
  HANDLE hFile = INVALID_HANDLE_VALUE;    // the file read, the temporary file, or the target
  HANDLE hTarget = INVALID_HANDLE_VALUE;  // replace: the old target, locked; none if new
  std::shared_ptr<CTargetLock> pLock;     // replace and in place: the target's lock
  bool bNewFile = false;
  DWORD dwAttributes = 0;                      // replace: the target's, which the new file takes
  bool bFailed = false;                        // a replacement was abandoned after a failure
  BY_HANDLE_FILE_INFORMATION infoTarget = {};  // replace: the file the target name refers to
  std::string strPath;                         // as given: exceptions carry it
  std::wstring wstrTarget;
  std::wstring wstrTemp;
  std::vector<char> vecOld;  // in place: the old bytes, written back when the rewrite fails
  // In place: the journal that keeps the old bytes on disk meanwhile, open (and so locked:
  // it is shared with nobody) for the whole rewrite.
  std::wstring wstrJournal;
  HANDLE hJournal = INVALID_HANDLE_VALUE;
  CJournalHeader journal;                 // as written
  CTextHash hashNew;                      // of the bytes written so far
  bool bRecorded = false;                 // the journal holds the new text's record
  unsigned long long qwTargetLength = 0;  // the target's length now
  unsigned long long qwWritten = 0;
  // Read, in a run that changes nothing: the text that recovery would give the file, which is
  // read instead of the file's own.
  bool bRecovered = false;
  std::vector<char> vecRecovered;
  unsigned long long qwReadOffset = 0;
};
