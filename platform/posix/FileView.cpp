// Mapped views of files open for reading, for CFile::MapWhole. Each live view has a slot in a
// fixed table that two signal handlers read:
//   SIGURG, set with F_SETSIG as the signal of the views' read leases: another process opens a
//   leased file for writing or cuts it; the view copies its bytes into anonymous memory at the
//   same address (mremap) and releases the lease, and only then does that process go on;
//   SIGBUS: a view's file was cut all the same (a lease broken by force after the kernel's wait,
//   or a view whose lease this process gave up): the rest of the view is mapped to zero pages
//   and the view is marked torn, so that reading it goes on and IsIntact reports it.
// Both are async-signal-safe: system calls, memcpy and atomics only. A slot is changed only
// between the states kLive and kBusy by whoever takes it; a thread holds SIGURG back while it
// holds a slot busy, so that no handler on that thread waits for it. A large view's pages are
// mapped ahead of its reader and taken out at its end on helper threads (PageWorkers.h), which
// only call madvise and hold SIGURG back: neither handler runs there, nor needs to.
//
// A view whose pages were given back (ReleaseMemory) is a text given back (FindByte.h): its
// range stands in the slot's nGivenFrom/nGivenTo, which any thread reads without taking the
// slot, until the view ends; its owner's searches give back the pages they pass.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/File.h"
#include "platform/FindByte.h"
#include "platform/GlobalHeap.h"
#include "platform/posix/FileState.h"
#include "platform/posix/FileViews.h"
#include "platform/posix/PageWorkers.h"

namespace {

enum : int { kFree, kClaimed, kLive, kBusy };

struct CViewSlot {
  std::atomic<int> nState{kFree};
  char* lpBegin = nullptr;
  size_t nLength = 0;  // the file's bytes
  size_t nMapped = 0;  // whole pages
  int fd = -1;
  struct stat st = {};
  std::atomic<bool> bLeased{false};
  std::atomic<bool> bPrivate{false};  // the bytes are a copy in memory: the file is let go
  std::atomic<bool> bTorn{false};
  // The mapped range once the view has given back memory; both 0 before.
  std::atomic<uintptr_t> nGivenFrom{0};
  std::atomic<uintptr_t> nGivenTo{0};
};

const int kSlots = 256;
CViewSlot g_aSlots[kSlots];
std::atomic<int> g_nGivenBack{0};  // live views that have given back memory
// The slots not free: with none, no view has a lease to give up.
std::atomic<int> g_nSlotsTaken{0};
struct sigaction g_saOldBus;

// A test setting: map files from this many bytes on, and give every view, however small, helpers
// that map and release its pages (PageWorkers.h), so that the tests run each view with them.
const char* MapFromSetting() {
  static const char* const lpszFrom = std::getenv("PELMORIC_MAP_FROM");
  return lpszFrom;
}

// Files shorter than this are read: a map costs more than it saves.
size_t MapFrom() {
  static const size_t nFrom =
      MapFromSetting() != nullptr
          ? static_cast<size_t>(std::strtoull(MapFromSetting(), nullptr, 10))
          : static_cast<size_t>(1) << 20;
  return nFrom;
}

bool HelpersForEveryView() { return MapFromSetting() != nullptr; }

// Holds SIGURG back in this thread while it holds a slot busy.
class CUrgBlock {
 public:
  CUrgBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGURG);
    pthread_sigmask(SIG_BLOCK, &set, &m_setOld);
  }
  ~CUrgBlock() { pthread_sigmask(SIG_SETMASK, &m_setOld, nullptr); }
  CUrgBlock(const CUrgBlock&) = delete;
  CUrgBlock& operator=(const CUrgBlock&) = delete;

 private:
  sigset_t m_setOld;
};

// Takes a live slot busy, waiting while another thread holds it. FALSE when it is not live.
bool TakeBusy(CViewSlot& slot) {
  for (;;) {
    int nState = kLive;
    if (slot.nState.compare_exchange_weak(nState, kBusy, std::memory_order_acquire)) return true;
    if (nState != kBusy && nState != kLive) return false;
  }
}

void GiveBack(CViewSlot& slot) { slot.nState.store(kLive, std::memory_order_release); }

// Puts a copy of the view's bytes at its address: anonymous memory, read-only like the view.
void Privatize(CViewSlot& slot) {
  void* lpCopy =
      ::mmap(nullptr, slot.nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (lpCopy == MAP_FAILED) return;
  std::memcpy(lpCopy, slot.lpBegin, slot.nLength);
  ::mprotect(lpCopy, slot.nMapped, PROT_READ);
  if (::mremap(lpCopy, slot.nMapped, slot.nMapped, MREMAP_MAYMOVE | MREMAP_FIXED, slot.lpBegin) ==
      MAP_FAILED) {
    ::munmap(lpCopy, slot.nMapped);
    return;
  }
  slot.bPrivate.store(true);
}

void DropLease(CViewSlot& slot) {
  if (slot.bLeased.exchange(false)) ::fcntl(slot.fd, F_SETLEASE, F_UNLCK);
}

extern "C" void OnLeaseBreak(int /*nSignal*/, siginfo_t* pInfo, void* /*pContext*/) {
  int nErrno = errno;
  for (CViewSlot& slot : g_aSlots) {
    if (slot.nState.load(std::memory_order_acquire) == kFree || slot.fd != pInfo->si_fd) continue;
    if (!TakeBusy(slot)) continue;
    if (slot.bLeased.load()) {
      Privatize(slot);
      DropLease(slot);
    }
    GiveBack(slot);
  }
  errno = nErrno;
}

extern "C" void OnBusError(int nSignal, siginfo_t* pInfo, void* pContext) {
  int nErrno = errno;
  char* lpAt = static_cast<char*>(pInfo->si_addr);
  const uintptr_t nPage = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (CViewSlot& slot : g_aSlots) {
    int nState = slot.nState.load(std::memory_order_acquire);
    if ((nState != kLive && nState != kBusy) || lpAt < slot.lpBegin ||
        lpAt >= slot.lpBegin + slot.nMapped)
      continue;
    char* lpFrom = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(lpAt) & ~(nPage - 1));
    size_t nRest = static_cast<size_t>(slot.lpBegin + slot.nMapped - lpFrom);
    if (::mmap(lpFrom, nRest, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      slot.bTorn.store(true);
      errno = nErrno;
      return;
    }
  }
  // Not a view's: the fault is handled as it would have been without this handler.
  if (g_saOldBus.sa_flags & SA_SIGINFO) {
    if (g_saOldBus.sa_sigaction != nullptr) g_saOldBus.sa_sigaction(nSignal, pInfo, pContext);
  } else if (g_saOldBus.sa_handler != SIG_DFL && g_saOldBus.sa_handler != SIG_IGN) {
    g_saOldBus.sa_handler(nSignal);
  } else {
    ::signal(SIGBUS, SIG_DFL);  // the faulting access runs again and ends the process
  }
  errno = nErrno;
}

bool InstallHandlers() {
  static const bool bInstalled = [] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sa.sa_sigaction = OnLeaseBreak;
    if (::sigaction(SIGURG, &sa, nullptr) != 0) return false;
    sa.sa_sigaction = OnBusError;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    return ::sigaction(SIGBUS, &sa, &g_saOldBus) == 0;
  }();
  return bInstalled;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Unmaps and closes a slot's view and frees the slot; bSpread first takes a large view's pages
// out on helper threads (a view that was read). REQUIRES: the caller holds it busy (or claimed)
// with SIGURG held back.
void EndView(CViewSlot& slot, bool bSpread = false) {
  DropLease(slot);
  // No search looks for it from here on.
  if (slot.nGivenTo.exchange(0) != 0) {
    slot.nGivenFrom.store(0);
    g_nGivenBack.fetch_sub(1);
  }
  if (slot.lpBegin != nullptr) {
    if (bSpread) CPageWorkers::Release(slot.lpBegin, slot.nMapped, HelpersForEveryView());
    ::munmap(slot.lpBegin, slot.nMapped);
  }
  if (slot.fd >= 0) ::close(slot.fd);
  slot.lpBegin = nullptr;
  slot.fd = -1;
  slot.bTorn.store(false);
  slot.bPrivate.store(false);
  slot.nState.store(kFree, std::memory_order_release);
  g_nSlotsTaken.fetch_sub(1);
}

// The whole pages of the view's nCount bytes from nFrom, [*pnBegin, *pnEnd): the last page holds
// nothing but the file's last bytes, and goes with them. FALSE when there is none.
bool PagesWithin(const CViewSlot& slot, size_t nFrom, size_t nCount, size_t* pnBegin,
                 size_t* pnEnd) {
  if (nFrom >= slot.nLength) return false;
  if (nCount > slot.nLength - nFrom) nCount = slot.nLength - nFrom;
  const size_t nPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  *pnBegin = (nFrom + nPage - 1) / nPage * nPage;
  *pnEnd = nFrom + nCount >= slot.nLength ? slot.nMapped : (nFrom + nCount) / nPage * nPage;
  return *pnEnd > *pnBegin;
}

// Takes the view's pages [nBegin, nEnd) out (MADV_DONTNEED): the next read maps the file's own
// pages again. Not once the view is a copy or torn: its pages are memory of their own then and
// would come back as zeros. FALSE when nothing went. REQUIRES: the slot is held busy.
bool ReleasePages(CViewSlot& slot, size_t nBegin, size_t nEnd) {
  if (slot.bPrivate.load() || slot.bTorn.load()) return false;
  return ::madvise(slot.lpBegin + nBegin, nEnd - nBegin, MADV_DONTNEED) == 0;
}

class CFileView : public CBorrowedBytes {
 public:
  explicit CFileView(CViewSlot& slot) : m_slot(slot) {}
  ~CFileView() override {
    m_workers.Stop();
    CUrgBlock block;
    if (TakeBusy(m_slot)) EndView(m_slot, true);
  }
  // Maps the view's pages ahead of the reader, on helper threads where it is large.
  void Populate() { m_workers.Start(m_slot.lpBegin, m_slot.nLength, HelpersForEveryView()); }
  // Untorn, and either still leased, or a copy, or, its lease given up, the file as it was
  // mapped.
  BOOL IsIntact() const override {
    if (m_slot.bTorn.load()) return FALSE;
    if (m_slot.bLeased.load() || m_slot.bPrivate.load()) return TRUE;
    struct stat st;
    return ::fstat(m_slot.fd, &st) == 0 && SameFile(st, m_slot.st);
  }
  // Unmapping pages of the file that were never written gives their memory back, and the next
  // read maps the file's own pages again: the same bytes as before, since a private map that
  // was never written reads the file as it is, leased or not (a change without the lease shows
  // either way, and IsIntact tells). Not once the view is a copy or torn: its pages are
  // memory of their own then and would come back as zeros. The slot is held busy meanwhile,
  // so that a lease break waits until the view's pages are where they were.
  // A view that gave back pages is a text given back from then on (FindByte.h).
  void ReleaseMemory(size_t nFrom, size_t nCount) override {
    size_t nBegin = 0, nEnd = 0;
    if (!PagesWithin(m_slot, nFrom, nCount, &nBegin, &nEnd)) return;
    // Helpers still mapping pages ahead would map these again.
    m_workers.Stop();
    CUrgBlock block;
    if (!TakeBusy(m_slot)) return;
    if (ReleasePages(m_slot, nBegin, nEnd) && m_slot.nGivenTo.load() == 0) {
      m_slot.nGivenFrom.store(reinterpret_cast<uintptr_t>(m_slot.lpBegin));
      m_slot.nGivenTo.store(reinterpret_cast<uintptr_t>(m_slot.lpBegin) + m_slot.nMapped);
      g_nGivenBack.fetch_add(1);
    }
    GiveBack(m_slot);
  }

 private:
  CViewSlot& m_slot;
  CPageWorkers m_workers;
};

CViewSlot* ClaimSlot() {
  for (CViewSlot& slot : g_aSlots) {
    int nState = kFree;
    if (slot.nState.compare_exchange_strong(nState, kClaimed, std::memory_order_acquire)) {
      g_nSlotsTaken.fetch_add(1);
      return &slot;
    }
  }
  return nullptr;
}

// Applies fn to every live view of the file st describes, holding each busy meanwhile.
template <class F>
void ForViewsOf(const struct stat& st, F fn) {
  // A view made from now on is another thread's, of a file it opened then; this looks only at
  // the views there are.
  if (g_nSlotsTaken.load() == 0) return;
  CUrgBlock block;
  for (CViewSlot& slot : g_aSlots) {
    if (slot.nState.load(std::memory_order_acquire) == kFree) continue;
    if (slot.st.st_dev != st.st_dev || slot.st.st_ino != st.st_ino) continue;
    if (!TakeBusy(slot)) continue;
    fn(slot);
    GiveBack(slot);
  }
}

}  // namespace

void ReleaseViewLeases(const struct stat& st) { ForViewsOf(st, DropLease); }

void PrivatizeViews(const struct stat& st) {
  ForViewsOf(st, [](CViewSlot& slot) {
    if (!slot.bPrivate.load()) Privatize(slot);
    DropLease(slot);
  });
}

namespace {

// The slot of the text given back that holds lpAt, or null. Its range is read without taking
// the slot: whoever uses it takes it and looks again.
CViewSlot* GivenBackAt(const char* lpAt) {
  if (g_nGivenBack.load(std::memory_order_acquire) == 0) return nullptr;
  const uintptr_t nAt = reinterpret_cast<uintptr_t>(lpAt);
  for (CViewSlot& slot : g_aSlots) {
    const uintptr_t nFrom = slot.nGivenFrom.load(std::memory_order_acquire);
    const uintptr_t nTo = slot.nGivenTo.load(std::memory_order_acquire);
    if (nFrom != 0 && nAt >= nFrom && nAt < nTo) return &slot;
  }
  return nullptr;
}

}  // namespace

BOOL IsGivenBack(const char* lpAt) { return GivenBackAt(lpAt) != nullptr ? TRUE : FALSE; }

void GiveBackPassed(const char* lpFrom, size_t nCount) {
  CViewSlot* pSlot = nCount == 0 ? nullptr : GivenBackAt(lpFrom);
  if (pSlot == nullptr) return;
  CUrgBlock block;
  if (!TakeBusy(*pSlot)) return;
  // Held busy, the slot is looked at again: still the view it was, and still given back.
  size_t nBegin = 0, nEnd = 0;
  if (pSlot->nGivenTo.load() != 0 && lpFrom >= pSlot->lpBegin &&
      lpFrom < pSlot->lpBegin + pSlot->nMapped &&
      PagesWithin(*pSlot, static_cast<size_t>(lpFrom - pSlot->lpBegin), nCount, &nBegin, &nEnd))
    ReleasePages(*pSlot, nBegin, nEnd);
  GiveBack(*pSlot);
}

LPCSTR CFile::MapWhole(DWORD& dwLength, CBorrowedBytes*& pOwner) {
  pOwner = nullptr;
  CFileState& s = *m_pState;
  // The file as it was opened: a view is made only of the file found after the map to be that
  // one with that length and those times.
  struct stat st = s.stOpened;
  // A file of several names is rewritten in place when it is saved, and its view would have to
  // be copied first: it is read instead.
  if (s.mode != EMode::read || s.fd < 0 || (!s.bOpenedKnown && ::fstat(s.fd, &st) != 0) ||
      !S_ISREG(st.st_mode) || st.st_nlink > 1 || st.st_size <= 0 ||
      static_cast<unsigned long long>(st.st_size) < MapFrom() ||
      static_cast<unsigned long long>(st.st_size) >= 0xFFFFFFFFull || !InstallHandlers())
    return nullptr;
  CUrgBlock block;
  CViewSlot* pSlot = ClaimSlot();
  if (pSlot == nullptr) return nullptr;
  CViewSlot& slot = *pSlot;
  const size_t nPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  slot.nLength = static_cast<size_t>(st.st_size);
  slot.nMapped = (slot.nLength + nPage - 1) / nPage * nPage;
  slot.st = st;
  slot.fd = ::fcntl(s.fd, F_DUPFD_CLOEXEC, 0);
  void* lpView =
      slot.fd < 0 ? MAP_FAILED : ::mmap(nullptr, slot.nLength, PROT_READ, MAP_PRIVATE, slot.fd, 0);
  if (lpView == MAP_FAILED) {
    EndView(slot);
    return nullptr;
  }
  slot.lpBegin = static_cast<char*>(lpView);
  slot.nState.store(kLive, std::memory_order_release);
  // The lease comes after the slot is live, so that a break at once finds the view; the file
  // is checked after it, to be the one opened with the length and times it had then. A file
  // open for writing anywhere (this process included) gets no lease, and is read.
  struct stat stNow;
  bool bLeased =
      ::fcntl(slot.fd, F_SETSIG, SIGURG) == 0 && ::fcntl(slot.fd, F_SETLEASE, F_RDLCK) == 0;
  if (bLeased) slot.bLeased.store(true);
  if (!bLeased || ::fstat(slot.fd, &stNow) != 0 || !SameFile(stNow, st)) {
    if (TakeBusy(slot)) EndView(slot);
    return nullptr;
  }
  ::madvise(lpView, slot.nLength, MADV_SEQUENTIAL);
  CFileView* pView = new (std::nothrow) CFileView(slot);
  if (pView == nullptr) {
    if (TakeBusy(slot)) EndView(slot);
    return nullptr;
  }
  pView->Populate();
  pOwner = pView;
  dwLength = static_cast<DWORD>(slot.nLength);
  return slot.lpBegin;
}
