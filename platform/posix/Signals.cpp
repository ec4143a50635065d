// Removing temporary files when a signal ends the process.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/posix/FileInternal.h"

namespace {

// SIGINT, SIGTERM and SIGHUP remove every temporary file still open and then end the process
// as the signal would have. The paths sit in static storage so that the handler reads no heap.

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
const int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
// Requests on several threads may each have a temporary file open at the same time.
const int kTempSlots = 64;

// Taken by RegisterTempFile and UnregisterTempFile, never by the handler, which reads a slot
// only after its path is complete.
std::mutex g_tempMutex;

char g_aszTempPath[kTempSlots][PATH_MAX];
volatile sig_atomic_t g_abTempUsed[kTempSlots];
int g_nTempCount = 0;
struct sigaction g_aOldAction[kSignalCount];
bool g_abHandled[kSignalCount];

extern "C" void RemoveTempFilesAndReraise(int nSignal) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_abTempUsed[i]) ::unlink(g_aszTempPath[i]);
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(nSignal, &sa, nullptr);
  ::raise(nSignal);  // delivered as soon as the handler returns
}

}  // namespace

CSignalBlock::CSignalBlock() {
  sigset_t set;
  sigemptyset(&set);
  for (int nSignal : kSignals) sigaddset(&set, nSignal);
  ::sigprocmask(SIG_BLOCK, &set, &m_setOld);
}

CSignalBlock::~CSignalBlock() { ::sigprocmask(SIG_SETMASK, &m_setOld, nullptr); }

int RegisterTempFile(const std::string& strTemp) {
  if (strTemp.size() >= PATH_MAX) return -1;
  std::lock_guard<std::mutex> lock(g_tempMutex);
  int nSlot = 0;
  while (nSlot < kTempSlots && g_abTempUsed[nSlot]) ++nSlot;
  if (nSlot == kTempSlots) return -1;
  std::memcpy(g_aszTempPath[nSlot], strTemp.c_str(), strTemp.size() + 1);
  g_abTempUsed[nSlot] = 1;
  if (g_nTempCount++ == 0) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = RemoveTempFilesAndReraise;
    sigemptyset(&sa.sa_mask);
    for (int nSignal : kSignals) sigaddset(&sa.sa_mask, nSignal);
    for (int i = 0; i < kSignalCount; ++i) {
      g_abHandled[i] = false;
      if (::sigaction(kSignals[i], nullptr, &g_aOldAction[i]) != 0) continue;
      if (!(g_aOldAction[i].sa_flags & SA_SIGINFO) && g_aOldAction[i].sa_handler == SIG_IGN)
        continue;
      g_abHandled[i] = ::sigaction(kSignals[i], &sa, nullptr) == 0;
    }
  }
  return nSlot;
}

// REQUIRES: the signals are blocked.
void UnregisterTempFile(int nSlot) {
  if (nSlot < 0) return;
  std::lock_guard<std::mutex> lock(g_tempMutex);
  g_abTempUsed[nSlot] = 0;
  if (--g_nTempCount == 0) {
    for (int i = 0; i < kSignalCount; ++i) {
      if (g_abHandled[i]) ::sigaction(kSignals[i], &g_aOldAction[i], nullptr);
      g_abHandled[i] = false;
    }
  }
}
