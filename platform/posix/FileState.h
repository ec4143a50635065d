// The state of an open CFile on POSIX, shared by the sources that open, replace and rewrite in
// place (its destructor is in File.cpp).
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Journal.h"
#include "platform/posix/TargetLock.h"

enum class EMode { read, replace, inPlace };

struct CFileState {
  EMode mode = EMode::read;
  int fd = -1;  // the file read, the temporary file, or the target rewritten in place
  // Read: fd is the descriptor of a lock this thread holds (CTargetLock::fdFile), which closes
  // it; the file does not.
  bool bLockFd = false;
  // Replace and in place: the target, resolved and locked; read: the lock whose descriptor is
  // read (bLockFd).
  std::shared_ptr<CTargetLock> pLock;
  unsigned long long qwReadOffset = 0;
  // Read: the file as it was looked at when it was opened (bOpenedKnown), where MapWhole starts.
  struct stat stOpened = {};
  bool bOpenedKnown = false;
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
  // In place: the journal holding the old text, written back when the rewrite fails.
  int fdJournal = -1;
  int fdJournalDir = -1;  // the folder strJournalName is in (AT_FDCWD: a whole path)
  std::string strJournalName;
  std::string strJournalPath;
  CJournalHeader journal;  // as written
  unsigned long long qwOldLength = 0;
  unsigned long long qwTargetLength = 0;  // in place: the target's length now
  CTextHash hashNew;                      // of the bytes written so far
  // Read, in a run that changes nothing: the text that recovery would give the file, which is
  // read instead of the file's own.
  bool bRecovered = false;
  std::vector<char> vecRecovered;
  bool bSaveOpen = false;  // in place: BeginSave was called
  bool bRecorded = false;  // in place: the journal holds the new text's record
  unsigned long long qwWritten = 0;

  CFileState() = default;
  CFileState(const CFileState&) = delete;
  CFileState& operator=(const CFileState&) = delete;
  ~CFileState();  // ends an open save and closes what is still open
};
