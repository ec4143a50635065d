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
  // Closes the descriptors: the lock goes with the last of them. The name lock's file goes
  // first, while it is still locked, when this lock made it.
  ~CTargetLock() {
    assert(idThread == std::this_thread::get_id());
    if (bOwnsNameLock) ::unlinkat(fdDir, strNameLock.c_str(), 0);
    for (int fd : {fdFile, fdNameLock, fdDir}) {
      if (fd >= 0) ::close(fd);
    }
  }
  CTargetLock(const CTargetLock&) = delete;
  CTargetLock& operator=(const CTargetLock&) = delete;

  std::string strPath;    // as given
  std::string strTarget;  // links followed: the folder's path, "/", strName
  std::string strName;
  int fdDir = -1;  // the folder: every later step works relative to it
  // fdDir is open for reading (else O_PATH, for a folder this user may only search, or one
  // reached beneath a root): it is read and synced itself, not opened again for that.
  bool bDirReadable = false;
  int fdFile = -1;  // an existing target, locked
  // A new target: its name lock, the file strNameLock in the folder, locked (-1 when the folder
  // takes no such file). Shared by the locks of one thread on that name; the first one made it.
  int fdNameLock = -1;
  std::string strNameLock;
  bool bOwnsNameLock = false;
  bool bExists = false;
  bool bReadable = false;  // fdFile was opened for reading
  struct stat stTarget = {};
  // The file as it was when it was last read through this lock (until then, when it was
  // locked): a replacement goes in its place only while its size and times are still these.
  struct stat stRead = {};
  struct stat stDir = {};
  // In a process that changes nothing: whether the file awaited recovery when it was last read
  // through this lock (-1: not read yet). No rewrite of it can begin while the lock is held.
  int nAwaitsRecovery = -1;
  std::thread::id idThread = std::this_thread::get_id();  // whose list of locks holds it
};
