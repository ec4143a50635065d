/*
 * Gives the portable code its Windows answers about consoles, streams, files and the processor.
 * The functions stand alone and can be called in any order; the one result kept between calls is
 * the AVX2 check. Text for a console goes out as UTF-16 past the C stream, while redirected text
 * stays in the stream as bytes.
 */
#include "platform/System.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstdio>
#include <string>

#include "platform/win32/Wide.h"

char AfxGetPathSeparator() { return '\\'; }

void AfxWriteText(std::FILE* pStream, const char* lpData, size_t nCount) {
  // WriteConsoleW bypasses the stream's buffer, so text printed earlier must leave first or it
  // would appear after this text.
  std::fflush(pStream);
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(pStream)));
  DWORD dwMode = 0;
  // GetConsoleMode fails for a file or a pipe, which then gets the bytes unconverted.
  if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &dwMode)) {
    std::fwrite(lpData, 1, nCount, pStream);
    return;
  }
  // Windows 10 and later draw "\r" and "\033[K" as the terminals of other systems do; an older
  // console refuses the mode and shows them as they are.
  if (!(dwMode & ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    ::SetConsoleMode(h, dwMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  const std::wstring wstr = WideFromNarrow(std::string(lpData, nCount));
  for (size_t nDone = 0; nDone < wstr.size();) {
    // With 20000 units and a high surrogate at index 16383, the chunks are 16383 and 3617. The
    // test for nChunk > 1 keeps a chunk from shrinking to nothing.
    size_t nChunk = wstr.size() - nDone < 16384 ? wstr.size() - nDone : 16384;
    // A pair of surrogates is written whole.
    if (nChunk > 1 && nDone + nChunk < wstr.size() && IS_HIGH_SURROGATE(wstr[nDone + nChunk - 1]))
      --nChunk;
    DWORD dwChunk = static_cast<DWORD>(nChunk);
    DWORD dwWritten = 0;
    // A call that succeeds but writes nothing would otherwise repeat forever.
    if (!::WriteConsoleW(h, wstr.data() + nDone, dwChunk, &dwWritten, nullptr) || dwWritten == 0)
      return;
    nDone += dwWritten;
  }
}

void AfxSetBinaryStreams() {
  // Text already buffered is written under the old mode, before line end translation stops.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

CString AfxGetSystemErrorText(long lError) {
  return CString(SystemMessage(static_cast<DWORD>(lError)).c_str());
}

BOOL IsErrorTerminal() { return ::_isatty(::_fileno(stderr)) ? TRUE : FALSE; }

int CountProcessors() {
  DWORD_PTR dwProcess = 0, dwSystem = 0;
  int nCount = 0;
  // Each step clears the lowest set bit, so a mask of 1011 counts 3 processors.
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &dwProcess, &dwSystem))
    for (; dwProcess != 0; dwProcess &= dwProcess - 1) ++nCount;
  if (nCount > 0) return nCount;
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

BOOL GetFileIdentity(const CString& strPath, CString& strIdentity) {
  // Asking for no access rights is enough to query the file, and FILE_FLAG_BACKUP_SEMANTICS lets a
  // folder be opened too.
  HANDLE h = ::CreateFileW(LongPathFrom(strPath.str()).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  BY_HANDLE_FILE_INFORMATION info;
  BOOL bOk = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  if (!bOk) return FALSE;
  // An index is unique only within its volume, hence the serial number in front.
  unsigned long long qwIndex =
      (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  strIdentity =
      CString((std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(qwIndex)).c_str());
  return TRUE;
}

// Leaf 1 tells AVX and whether the system saves its state (OSXSAVE, then XCR0 holds the SSE
// and AVX state); leaf 7 tells AVX2.
BOOL ProcessorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const BOOL bAvx2 = [] {
    unsigned int uEax, uEbx, uEcx, uEdx;
    __cpuid(0, uEax, uEbx, uEcx, uEdx);
    if (uEax < 7) return FALSE;
    __cpuid(1, uEax, uEbx, uEcx, uEdx);
    const unsigned int kOsXsave = 1u << 27, kAvx = 1u << 28;
    if ((uEcx & (kOsXsave | kAvx)) != (kOsXsave | kAvx)) return FALSE;
    unsigned int uXcrLow, uXcrHigh;
    // xgetbv faults unless OSXSAVE is set, so this must follow the test above.
    __asm__("xgetbv" : "=a"(uXcrLow), "=d"(uXcrHigh) : "c"(0));
    if ((uXcrLow & 6) != 6) return FALSE;
    __cpuid_count(7, 0, uEax, uEbx, uEcx, uEdx);
    return (uEbx & (1u << 5)) != 0 ? TRUE : FALSE;
  }();
  return bAvx2;
#else
  return FALSE;
#endif
}
