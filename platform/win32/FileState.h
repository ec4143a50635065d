// The state of an open CFile on Windows, shared by the sources that open, replace and rewrite
// in place.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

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
  std::wstring wstrJournal;  // in place: where the old bytes are kept on disk meanwhile
  unsigned long long qwWritten = 0;
};
