// Removing temporary files when a signal ends the process.
#include "platform/posix/Signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// The signals whose default action ends the process and that may arrive from outside while a
// save runs. The program-error signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP,
// SIGSYS) are left to their own handling: the state they report is not one to clean up in.
// The real-time signals, SIGRTMIN to SIGRTMAX, are added to these at run time.
const int kFatalSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE,
    SIGALRM,   SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF,
#if defined(__linux__)
    SIGSTKFLT, SIGPOLL, SIGPWR,
#endif
};

const int kMaxSignals = 96;

struct CSignalSet {
  int anSignal[kMaxSignals];
  int nCount = 0;
  sigset_t set;
};

const CSignalSet& FatalSignals() {
  static const CSignalSet signals = [] {
    CSignalSet s;
    sigemptyset(&s.set);
    auto add = [&s](int nSignal) {
      if (s.nCount == kMaxSignals) return;
      s.anSignal[s.nCount++] = nSignal;
      sigaddset(&s.set, nSignal);
    };
    for (int nSignal : kFatalSignals) add(nSignal);
    for (int nSignal = SIGRTMIN; nSignal <= SIGRTMAX; ++nSignal) add(nSignal);
    return s;
  }();
  return signals;
}

// The record of temporary files: a table of heap strings that only grows. Writers change it
// under a spin lock with the signals blocked in their thread, and allocate nothing while they
// hold the lock (the handler may have interrupted malloc in another thread); the handler takes
// the same lock, so it reads no half-made entry. Both are async-signal-safe.
std::atomic_flag g_lockRecord = ATOMIC_FLAG_INIT;
char** g_alpszTemp = nullptr;
size_t g_nTempSlots = 0;
size_t g_nTempUsed = 0;

class CRecordLock {
 public:
  CRecordLock() {
    while (g_lockRecord.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~CRecordLock() { g_lockRecord.clear(std::memory_order_release); }
  CRecordLock(const CRecordLock&) = delete;
  CRecordLock& operator=(const CRecordLock&) = delete;

 private:
  CSignalBlock m_block;  // no handler in this thread while it holds the lock
};

// Threads between making a temporary file and recording it, and whether a handler has begun
// to end the process. Both are sequentially consistent: a thread that enters sees the end
// begun, or the handler sees it inside.
std::atomic<int> g_nCreating{0};
std::atomic<bool> g_bEnding{false};

extern "C" void RemoveTempFilesAndReraise(int nSignal) {
  int nErrno = errno;
  // A second signal (timeout(1) sends one to the process and one to its group) finds the end
  // begun in another thread and waits for it there, instead of ending the process half way.
  if (g_bEnding.exchange(true)) {
    for (;;) ::pause();
  }
  while (g_nCreating.load() > 0) {
  }
  while (g_lockRecord.test_and_set(std::memory_order_acquire)) {
  }
  for (size_t i = 0; i < g_nTempSlots; ++i) {
    if (g_alpszTemp[i] != nullptr) ::unlink(g_alpszTemp[i]);
  }
  g_lockRecord.clear(std::memory_order_release);
  // With the default action back, the signal, blocked while this handler runs, ends the
  // process as soon as it returns.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(nSignal, &sa, nullptr);
  ::raise(nSignal);
  errno = nErrno;
}

// The handlers, installed at the first save and kept (with nothing recorded a signal ends the
// process just as its default action would), and SIGXFSZ ignored while saves are open.
std::mutex g_mutexSaves;
int g_nOpenSaves = 0;
bool g_bHandlersInstalled = false;
struct sigaction g_oldFileSizeAction;
bool g_bFileSizeIgnored = false;

bool IsDefault(const struct sigaction& sa) {
  return !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_DFL;
}

// One call a signal: the handler goes in, and where the signal was ignored or handled already,
// what was there is put back.
void InstallHandlers() {
  const CSignalSet& signals = FatalSignals();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = RemoveTempFilesAndReraise;
  sa.sa_mask = signals.set;
  sa.sa_flags = 0;
  for (int i = 0; i < signals.nCount; ++i) {
    struct sigaction saOld;
    if (::sigaction(signals.anSignal[i], &sa, &saOld) != 0) continue;
    if (!IsDefault(saOld)) ::sigaction(signals.anSignal[i], &saOld, nullptr);
  }
}

void IgnoreFileSizeSignal() {
  struct sigaction saIgnore;
  std::memset(&saIgnore, 0, sizeof saIgnore);
  saIgnore.sa_handler = SIG_IGN;
  sigemptyset(&saIgnore.sa_mask);
  g_bFileSizeIgnored = ::sigaction(SIGXFSZ, &saIgnore, &g_oldFileSizeAction) == 0;
  if (g_bFileSizeIgnored && !IsDefault(g_oldFileSizeAction)) {
    ::sigaction(SIGXFSZ, &g_oldFileSizeAction, nullptr);
    g_bFileSizeIgnored = false;
  }
}

void RestoreFileSizeSignal() {
  if (g_bFileSizeIgnored) ::sigaction(SIGXFSZ, &g_oldFileSizeAction, nullptr);
  g_bFileSizeIgnored = false;
}

}  // namespace

// Blocks nest (a save blocks the signals around steps that block them again): only the
// outermost one of a thread changes its mask. The mask changes before the depth grows and after
// it shrinks, so that a handler of another signal that runs in between and blocks the signals
// for itself finds them unblocked and blocks them.
thread_local int t_nBlockDepth = 0;

CSignalBlock::CSignalBlock() {
  if (t_nBlockDepth == 0) ::pthread_sigmask(SIG_BLOCK, &FatalSignals().set, &m_setOld);
  ++t_nBlockDepth;
}

CSignalBlock::~CSignalBlock() {
  if (--t_nBlockDepth == 0) ::pthread_sigmask(SIG_SETMASK, &m_setOld, nullptr);
}

// The handlers are in place before the file exists: a save is open for the whole of it.
CTempCreation::CTempCreation() {
  BeginSave();
  g_nCreating.fetch_add(1);
  if (!g_bEnding.load()) return;
  // The process is ending: this thread makes nothing more and waits for the end, its signals
  // blocked.
  g_nCreating.fetch_sub(1);
  for (;;) ::pause();
}

CTempCreation::~CTempCreation() {
  g_nCreating.fetch_sub(1);
  EndSave();
}

// No handler runs in a thread that holds the mutex: a thread waiting for it while it makes a
// temporary file would keep a handler in another thread waiting for ever.
void BeginSave() {
  CSignalBlock block;
  std::lock_guard<std::mutex> lock(g_mutexSaves);
  if (g_nOpenSaves++ != 0) return;
  if (!g_bHandlersInstalled) InstallHandlers();
  g_bHandlersInstalled = true;
  IgnoreFileSizeSignal();
}

void EndSave() {
  CSignalBlock block;
  std::lock_guard<std::mutex> lock(g_mutexSaves);
  if (--g_nOpenSaves == 0) RestoreFileSizeSignal();
}

int RegisterTempFile(const std::string& strTemp) {
  char* lpszPath = new (std::nothrow) char[strTemp.size() + 1];
  if (lpszPath == nullptr) return -1;
  std::memcpy(lpszPath, strTemp.c_str(), strTemp.size() + 1);
  BeginSave();
  for (;;) {
    size_t nSlots;
    {
      CRecordLock lock;
      if (g_nTempUsed < g_nTempSlots) {
        size_t nSlot = 0;
        while (g_alpszTemp[nSlot] != nullptr) ++nSlot;
        g_alpszTemp[nSlot] = lpszPath;
        ++g_nTempUsed;
        return static_cast<int>(nSlot);
      }
      nSlots = g_nTempSlots;
    }
    // A larger table, made outside the lock and put in place if no other thread did first.
    size_t nNewSlots = nSlots == 0 ? 8 : nSlots * 2;
    char** alpszNew = new (std::nothrow) char*[nNewSlots]();
    if (alpszNew == nullptr) {
      delete[] lpszPath;
      EndSave();
      return -1;
    }
    char** alpszOld = nullptr;
    {
      CRecordLock lock;
      if (g_nTempSlots == nSlots) {
        for (size_t i = 0; i < nSlots; ++i) alpszNew[i] = g_alpszTemp[i];
        alpszOld = g_alpszTemp;
        g_alpszTemp = alpszNew;
        g_nTempSlots = nNewSlots;
        alpszNew = nullptr;
      }
    }
    delete[] alpszNew;
    delete[] alpszOld;
  }
}

void UnregisterTempFile(int nSlot) {
  if (nSlot < 0) return;
  char* lpszPath;
  {
    CRecordLock lock;
    lpszPath = g_alpszTemp[nSlot];
    g_alpszTemp[nSlot] = nullptr;
    --g_nTempUsed;
  }
  delete[] lpszPath;
  EndSave();
}
