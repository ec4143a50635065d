// Removing temporary files when a signal ends the process (Signals.cpp).
#pragma once

#include <signal.h>

#include <string>

// Holds back, in the calling thread, every signal whose default action ends the process
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, ..., the real-time ones): the
// signals the handlers below clean up after.
class CSignalBlock {
 public:
  CSignalBlock();
  ~CSignalBlock();
  CSignalBlock(const CSignalBlock&) = delete;
  CSignalBlock& operator=(const CSignalBlock&) = delete;

 private:
  sigset_t m_setOld;
};

// From the first save of the process on, each signal above whose action was the default one
// removes every recorded temporary file and then ends the process as it would have (outside a
// save nothing is recorded: the signal just ends it); a signal that is ignored or handled is
// left alone. The handlers are installed once, one call a signal, and stay. SIGXFSZ is ignored
// while a save is open, so that going over the file-size limit fails the write (EFBIG) instead
// of ending the process. Any thread may call these; each BeginSave needs one EndSave.
void BeginSave();
void EndSave();
// Brackets the making and recording of a temporary file. A handler that ends the process waits
// for every thread inside one to leave it, so that the file is recorded when it removes the
// recorded files, and once it has begun, a thread that enters one waits there for the end:
// nothing is made that it would not remove.
// REQUIRES: the signals are blocked in this thread for the whole of it.
class CTempCreation {
 public:
  CTempCreation();
  ~CTempCreation();
  CTempCreation(const CTempCreation&) = delete;
  CTempCreation& operator=(const CTempCreation&) = delete;
};
// Records strTemp for the handlers (a save is open while it is recorded). Returns the slot, or
// -1 when the path cannot be recorded. Safe when several threads save at once.
// REQUIRES: the signals are blocked, so that no handler runs between making and recording.
int RegisterTempFile(const std::string& strTemp);
void UnregisterTempFile(int nSlot);
