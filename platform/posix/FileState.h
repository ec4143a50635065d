// The state of an open CFile on POSIX, shared by the sources that open, replace and rewrite in
// place (its destructor is in File.cpp).
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/posix/TargetLock.h"
#include "platform/posix/TextHash.h"

enum class EMode { read, replace, inPlace };

struct CFileState {
  EMode mode = EMode::read;
  int fd = -1;  // the file read, the temporary file, or the target rewritten in place
  std::shared_ptr<CTargetLock> pLock;  // replace and in place: the target, resolved and locked
  unsigned long long qwReadOffset = 0;
  int fdTarget = -1;  // replace: the old target, whose metadata the new file takes; -1 if new
  bool bNewFile = false;
  bool bFailed = false;  // a replacement was abandoned after a failure
  int nTempSlot = -1;    // the signal handlers' record of strTemp
  std::string strPath;   // as given: exceptions carry it
  std::string strTarget;
  std::string strTemp;      // the temporary file's path (for the signal handlers)
  std::string strTempName;  // its name in pLock->fdDir
  struct stat stTarget = {};
  int fdTempLock = -1;  // replace: holds the temporary file's lock until it is renamed
  // In place: the journal holding the old text, or, where no journal could be made, the old
  // bytes themselves; either is written back when the rewrite fails.
  int fdJournal = -1;
  int fdJournalDir = -1;  // the folder strJournalName is in (AT_FDCWD: a whole path)
  std::string strJournalName;
  unsigned long long qwOldLength = 0;
  CTextHash hashNew;  // of the bytes written so far
  std::vector<char> vecOld;
  bool bSaveOpen = false;  // in place: BeginSave was called
  unsigned long long qwWritten = 0;

  CFileState() = default;
  CFileState(const CFileState&) = delete;
  CFileState& operator=(const CFileState&) = delete;
  ~CFileState();  // ends an open save and closes what is still open
};
