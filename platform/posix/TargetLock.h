// A target resolved once and locked: the folder that holds it, kept open, its name there, and
// the file that name referred to when it was locked. Reads and replacements of the path work
// from these and never resolve the path again. Lives as long as the longest of the CFileLock,
// the CFile and the save group's pending replacement that share it. Locking is FileLock.h's;
// this is only the state, which the layers below the lock read.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <string>
#include <thread>

struct CTargetLock {
  CTargetLock() = default;
  // Closes the descriptors: the lock goes with the last of them.
  ~CTargetLock() {
    assert(idThread == std::this_thread::get_id());
    for (int fd : {fdFile, fdDirLock, fdDir}) {
      if (fd >= 0) ::close(fd);
    }
  }
  CTargetLock(const CTargetLock&) = delete;
  CTargetLock& operator=(const CTargetLock&) = delete;

  std::string strPath;    // as given
  std::string strTarget;  // links followed: the folder's path, "/", strName
  std::string strName;
  int fdDir = -1;      // the folder (O_PATH): every later step works relative to it
  int fdFile = -1;     // an existing target, locked
  int fdDirLock = -1;  // a new target: its folder, locked (-1 when it cannot be read)
  bool bExists = false;
  bool bReadable = false;  // fdFile was opened for reading
  struct stat stTarget = {};
  struct stat stDir = {};
  std::thread::id idThread = std::this_thread::get_id();  // whose list of locks holds it
};
