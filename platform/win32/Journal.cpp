// The journal of a rewrite in place on Windows. Before the first byte of the target is
// overwritten, its old text is written to the journal and flushed; once the new text is
// flushed the journal goes. A journal that is still there names a rewrite that never finished,
// and the next open of the file puts the old text back.
//
// The journal lies beside the target (".Foo.h.pelmoric-journal") or, in a folder that takes no
// new file, in %LOCALAPPDATA%\pelmoric as "journal-<volume>-<file index>". Layout: the 16
// bytes "pelmoric journal", then three 64-bit words (the target's volume serial number, its
// file index and the old text's length), then the old text. A journal shorter than that was
// itself cut short: the target was not touched yet, and the journal just goes. A journal is
// found through the name that was being rewritten (or, in the state folder, through any name).
#include <cstdio>
#include <cstring>

#include "platform/MessageBox.h"
#include "platform/win32/FileSupport.h"
#include "platform/win32/Wide.h"

namespace {

const char kMagic[16] = {'p', 'e', 'l', 'm', 'o', 'r', 'i', 'c',
                         ' ', 'j', 'o', 'u', 'r', 'n', 'a', 'l'};
const size_t kHeaderSize = 16 + 3 * 8;

unsigned long long FileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

std::wstring BesidePlace(const std::wstring& wstrTarget) {
  std::wstring::size_type nSlash = wstrTarget.find_last_of(L"\\/");
  return wstrTarget.substr(0, nSlash + 1) + L"." + wstrTarget.substr(nSlash + 1) +
         L".pelmoric-journal";
}

// Empty when the user has no local application data folder.
std::wstring StatePlace(const BY_HANDLE_FILE_INFORMATION& info, bool bCreateFolder) {
  wchar_t wszFolder[MAX_PATH + 1];
  DWORD dwLength = ::GetEnvironmentVariableW(L"LOCALAPPDATA", wszFolder, MAX_PATH + 1);
  if (dwLength == 0 || dwLength > MAX_PATH) return std::wstring();
  std::wstring wstrFolder =
      LongPathFrom(NarrowFromWide(std::wstring(wszFolder, dwLength))) + L"\\pelmoric";
  if (bCreateFolder) ::CreateDirectoryW(wstrFolder.c_str(), nullptr);
  wchar_t wszName[64];
  std::swprintf(wszName, 64, L"\\journal-%lx-%llx", info.dwVolumeSerialNumber, FileIndex(info));
  return wstrFolder + wszName;
}

void PutWord(std::string& s, unsigned long long qw) {
  for (int i = 0; i < 8; ++i) s += static_cast<char>((qw >> (8 * i)) & 0xFF);
}

unsigned long long GetWord(const char* lp) {
  unsigned long long qw = 0;
  for (int i = 7; i >= 0; --i) qw = (qw << 8) | static_cast<unsigned char>(lp[i]);
  return qw;
}

bool WriteWhole(const std::wstring& wstrPath, const std::string& strHeader,
                const std::vector<char>& vecOld) {
  HANDLE h = ::CreateFileW(wstrPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool bOk = WriteAllBytes(h, strHeader.data(), strHeader.size()) &&
             WriteAllBytes(h, vecOld.data(), vecOld.size()) && ::FlushFileBuffers(h);
  DWORD dwError = ::GetLastError();
  ::CloseHandle(h);
  if (!bOk) {
    ::DeleteFileW(wstrPath.c_str());
    ::SetLastError(dwError);
  }
  return bOk;
}

bool ReadWhole(const std::wstring& wstrPath, std::string& strBytes) {
  HANDLE h = ::CreateFileW(wstrPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[65536];
  DWORD dwRead = 0;
  while (::ReadFile(h, buf, sizeof buf, &dwRead, nullptr) && dwRead > 0)
    strBytes.append(buf, dwRead);
  ::CloseHandle(h);
  return true;
}

void Report(const std::string& strPath, const char* lpszWhat) {
  std::fprintf(stderr, "%s: %s: %s\n", static_cast<LPCSTR>(AfxGetAppTitle()), strPath.c_str(),
               lpszWhat);
  std::fflush(stderr);
}

// Puts the journal's old text back into the target; false, leaving the journal, when it cannot.
bool Undo(const std::wstring& wstrJournal, const std::wstring& wstrTarget,
          const BY_HANDLE_FILE_INFORMATION& info, const std::string& strPath) {
  std::string strJournal;
  if (!ReadWhole(wstrJournal, strJournal)) return false;
  if (strJournal.size() < kHeaderSize || std::memcmp(strJournal.data(), kMagic, 16) != 0 ||
      GetWord(&strJournal[16]) != info.dwVolumeSerialNumber ||
      GetWord(&strJournal[24]) != FileIndex(info) ||
      GetWord(&strJournal[32]) != strJournal.size() - kHeaderSize) {
    // Cut short while it was written, before any byte of the target changed.
    return ::DeleteFileW(wstrJournal.c_str()) != 0;
  }
  HANDLE h = ::CreateFileW(wstrTarget.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const size_t nOld = strJournal.size() - kHeaderSize;
  LARGE_INTEGER li = {};
  bool bOk = ::SetFilePointerEx(h, li, nullptr, FILE_BEGIN) &&
             WriteAllBytes(h, strJournal.data() + kHeaderSize, nOld);
  li.QuadPart = static_cast<LONGLONG>(nOld);
  bOk = bOk && ::SetFilePointerEx(h, li, nullptr, FILE_BEGIN) && ::SetEndOfFile(h) &&
        ::FlushFileBuffers(h);
  ::CloseHandle(h);
  if (!bOk) return false;
  ::DeleteFileW(wstrJournal.c_str());
  Report(strPath, "a run was stopped while rewriting it; its old text is back");
  return true;
}

}  // namespace

bool WriteJournal(const std::wstring& wstrTarget, const BY_HANDLE_FILE_INFORMATION& info,
                  const std::vector<char>& vecOld, std::wstring& wstrJournal) {
  std::string strHeader(kMagic, sizeof kMagic);
  PutWord(strHeader, info.dwVolumeSerialNumber);
  PutWord(strHeader, FileIndex(info));
  PutWord(strHeader, vecOld.size());
  wstrJournal = BesidePlace(wstrTarget);
  if (WriteWhole(wstrJournal, strHeader, vecOld)) return true;
  DWORD dwError = ::GetLastError();
  wstrJournal = StatePlace(info, true);
  if (!wstrJournal.empty() && WriteWhole(wstrJournal, strHeader, vecOld)) return true;
  wstrJournal.clear();
  ::SetLastError(dwError);
  return false;
}

void RemoveJournal(std::wstring& wstrJournal) {
  if (!wstrJournal.empty()) ::DeleteFileW(wstrJournal.c_str());
  wstrJournal.clear();
}

void UndoUnfinishedRewrite(const std::wstring& wstrTarget, const std::string& strPath) {
  const std::wstring wstrBeside = BesidePlace(wstrTarget);
  bool bBeside = ::GetFileAttributesW(wstrBeside.c_str()) != INVALID_FILE_ATTRIBUTES;
  HANDLE h =
      ::CreateFileW(wstrTarget.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info;
  bool bInfo = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!bInfo) return;
  if (bBeside && Undo(wstrBeside, wstrTarget, info, strPath)) return;
  const std::wstring wstrState = StatePlace(info, false);
  if (!wstrState.empty() && ::GetFileAttributesW(wstrState.c_str()) != INVALID_FILE_ATTRIBUTES)
    Undo(wstrState, wstrTarget, info, strPath);
}
