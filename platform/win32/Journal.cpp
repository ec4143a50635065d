// The journal of a rewrite in place with Windows calls: where it goes, who may read it, and how
// a run that finds one applies what platform/Journal.h decides. Before the first byte of the
// target is overwritten, the journal holds the old text and the new text's length and hash,
// flushed; once the new text is flushed it is marked complete and goes.
#include "platform/win32/Journal.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/win32/FileLock.h"
#include "platform/win32/FileSupport.h"
#include "platform/win32/Wide.h"

namespace {

std::atomic<bool> g_bChangeNothing{false};

unsigned long long FileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

unsigned long long SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// The volume and the file index. On NTFS the index is a file reference whose top 16 bits are
// the sequence number of its record, which a later file given the same record does not share:
// the generation. The creation time is no proof (any program may set it).
CJournalIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  CJournalIdentity id;
  id.qwDevice = info.dwVolumeSerialNumber;
  id.qwInode = FileIndex(info);
  id.qwBirth = kJournalGeneration | (FileIndex(info) >> 48);
  return id;
}

std::wstring BesidePlace(const std::wstring& wstrTarget) {
  std::wstring::size_type nSlash = wstrTarget.find_last_of(L"\\/");
  return wstrTarget.substr(0, nSlash + 1) + L"." + wstrTarget.substr(nSlash + 1) +
         L".pelmoric-journal";
}

// %LOCALAPPDATA%\pelmoric; empty when the user has none.
std::wstring StateFolder() {
  wchar_t wszFolder[MAX_PATH + 1];
  DWORD dwLength = ::GetEnvironmentVariableW(L"LOCALAPPDATA", wszFolder, MAX_PATH + 1);
  if (dwLength == 0 || dwLength > MAX_PATH) return std::wstring();
  return LongPathFrom(NarrowFromWide(std::wstring(wszFolder, dwLength))) + L"\\pelmoric";
}

std::wstring StatePlace(const std::wstring& wstrFolder, const BY_HANDLE_FILE_INFORMATION& info) {
  if (wstrFolder.empty()) return std::wstring();
  wchar_t wszName[64];
  std::swprintf(wszName, 64, L"\\journal-%lx-%llx", info.dwVolumeSerialNumber, FileIndex(info));
  return wstrFolder + wszName;
}

std::string Shown(const std::wstring& wstrPath) {
  std::string str = NarrowFromWide(wstrPath);
  return str.compare(0, 4, "\\\\?\\") == 0 ? str.substr(4) : str;
}

bool ReadAt(HANDLE h, unsigned long long qwOffset, char* lpData, size_t nCount) {
  while (nCount > 0) {
    OVERLAPPED ov = {};
    ov.Offset = static_cast<DWORD>(qwOffset);
    ov.OffsetHigh = static_cast<DWORD>(qwOffset >> 32);
    DWORD dwChunk = nCount > 0x40000000u ? 0x40000000u : static_cast<DWORD>(nCount);
    DWORD dwRead = 0;
    if (!::ReadFile(h, lpData, dwChunk, &dwRead, &ov)) return false;
    if (dwRead == 0) {
      ::SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    lpData += dwRead;
    nCount -= dwRead;
    qwOffset += dwRead;
  }
  return true;
}

class CWin32Reader : public CJournalReader {
 public:
  CWin32Reader(HANDLE hJournal, unsigned long long qwJournal, HANDLE hTarget,
               unsigned long long qwTarget)
      : m_hJournal(hJournal), m_hTarget(hTarget), m_qwJournal(qwJournal), m_qwTarget(qwTarget) {}
  unsigned long long JournalSize() override { return m_qwJournal; }
  unsigned long long TargetSize() override { return m_qwTarget; }
  bool ReadJournal(unsigned long long qwOffset, char* lpData, size_t nCount) override {
    return ReadAt(m_hJournal, qwOffset, lpData, nCount);
  }
  bool ReadTarget(unsigned long long qwOffset, char* lpData, size_t nCount) override {
    return ReadAt(m_hTarget, qwOffset, lpData, nCount);
  }

 private:
  HANDLE m_hJournal, m_hTarget;
  unsigned long long m_qwJournal, m_qwTarget;
};

// --- Who owns what ----------------------------------------------------------------------------

CJournalOwner OwnerFromSid(PSID pSid) {
  CJournalOwner owner;
  LPWSTR lpwsz = nullptr;
  if (::ConvertSidToStringSidW(pSid, &lpwsz)) {
    owner.strId = NarrowFromWide(lpwsz);
    ::LocalFree(lpwsz);
  }
  owner.bAdministrator = ::IsWellKnownSid(pSid, WinBuiltinAdministratorsSid) ||
                         ::IsWellKnownSid(pSid, WinLocalSystemSid);
  return owner;
}

// FALSE when the file has no owner to tell (a filesystem without security, such as FAT).
bool OwnerOf(HANDLE h, const std::wstring& wstrPath, CJournalOwner& owner) {
  PSID pSid = nullptr;
  PSECURITY_DESCRIPTOR pDescriptor = nullptr;
  DWORD dwResult =
      h != INVALID_HANDLE_VALUE
          ? ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &pSid, nullptr,
                              nullptr, nullptr, &pDescriptor)
          : ::GetNamedSecurityInfoW(wstrPath.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                    &pSid, nullptr, nullptr, nullptr, &pDescriptor);
  if (dwResult != ERROR_SUCCESS || pSid == nullptr) {
    if (pDescriptor != nullptr) ::LocalFree(pDescriptor);
    return false;
  }
  owner = OwnerFromSid(pSid);
  ::LocalFree(pDescriptor);
  return true;
}

CJournalOwner RunningUser() {
  CJournalOwner owner;
  HANDLE hToken = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &hToken)) return owner;
  DWORD dwSize = 0;
  ::GetTokenInformation(hToken, TokenUser, nullptr, 0, &dwSize);
  std::vector<char> vecUser(dwSize);
  if (dwSize > 0 &&
      ::GetTokenInformation(hToken, TokenUser, vecUser.data(), dwSize, &dwSize) != 0) {
    owner = OwnerFromSid(reinterpret_cast<TOKEN_USER*>(vecUser.data())->User.Sid);
  }
  ::CloseHandle(hToken);
  return owner;
}

bool IsTrusted(HANDLE hJournal, const std::wstring& wstrJournal, unsigned long nLinks,
               HANDLE hTarget, const std::wstring& wstrTarget) {
  CJournalOwner journal, target;
  if (!OwnerOf(hJournal, wstrJournal, journal)) journal.bKnown = false;
  if (!OwnerOf(hTarget, wstrTarget, target)) target.bKnown = false;
  return IsTrustedJournal(journal, nLinks, RunningUser(), target);
}

// The journal holds the target's old text: it takes the target's access list, so that it is no
// more readable than the target.
void ProtectJournal(HANDLE hJournal, HANDLE hTarget) {
  PACL pDacl = nullptr;
  PSECURITY_DESCRIPTOR pDescriptor = nullptr;
  if (::GetSecurityInfo(hTarget, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &pDacl, nullptr, &pDescriptor) != ERROR_SUCCESS) {
    return;
  }
  ::SetSecurityInfo(hJournal, SE_FILE_OBJECT,
                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, pDacl, nullptr);
  ::LocalFree(pDescriptor);
}

// --- Finding one ------------------------------------------------------------------------------

// Removes the journal open as h (with DELETE access) and closes it; FALSE when it stays.
bool DeleteOpenJournal(HANDLE h, const std::wstring& wstrJournal) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  bool bDone =
      ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
  ::CloseHandle(h);
  return bDone || ::DeleteFileW(wstrJournal.c_str()) != 0 ||
         ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

[[noreturn]] void ThrowJournalStays(const std::wstring& wstrJournal, const std::string& strPath) {
  DWORD dwError = ::GetLastError();
  ReportJournal(strPath, JournalStaysLine(Shown(wstrJournal), ""));
  Throw(dwError, wstrJournal, strPath);
}

// Sets the journal of a target changed since aside, under a name of its own; that name, or
// empty.
std::wstring SetAside(const std::wstring& wstrJournal) {
  for (int n = 1; n < 100; ++n) {
    std::wstring wstrAside = wstrJournal + L".aside";
    if (n > 1) wstrAside += L"-" + std::to_wstring(n);
    if (::MoveFileExW(wstrJournal.c_str(), wstrAside.c_str(), MOVEFILE_WRITE_THROUGH))
      return wstrAside;
    DWORD dwError = ::GetLastError();
    if (dwError != ERROR_ALREADY_EXISTS && dwError != ERROR_FILE_EXISTS) break;
  }
  return std::wstring();
}

[[noreturn]] void ThrowBusy(const std::string& strPath, bool bQuiet) {
  if (!bQuiet) ReportJournal(strPath, kJournalBusy);
  throw CFileException(CFileException::sharingViolation, ERROR_SHARING_VIOLATION,
                       CString(strPath.c_str()));
}

// What one journal found for a target asks, the target open as hTarget and locked.
struct CFound {
  const std::wstring& wstrJournal;
  bool bAway;
  HANDLE hTarget;
  const std::string& strPath;
  std::vector<char>* pText;  // a run that changes nothing
  bool bQuiet;
  bool* pbAwaits;  // set when, in a run that changes nothing, the old text would go back
};

// Opens the journal when it is one this run trusts, shared with nobody: INVALID_HANDLE_VALUE
// when there is none to judge; raises when a trusted one cannot be read or its writer is still
// running.
HANDLE OpenTrustedJournal(const CFound& f, BY_HANDLE_FILE_INFORMATION& infoJournal) {
  HANDLE h =
      g_pfnCreateFileW(f.wstrJournal.c_str(), GENERIC_READ | (f.pText != nullptr ? 0 : DELETE), 0,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD dwError = ::GetLastError();
    if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND) return h;
    if (dwError == ERROR_SHARING_VIOLATION) ThrowBusy(f.strPath, f.bQuiet);
    // A folder of the journal's name opens only as a folder: it is no journal, and a rewrite
    // puts its journal in the state folder.
    if (IsFolder(f.wstrJournal)) return h;
    if (!IsTrusted(INVALID_HANDLE_VALUE, f.wstrJournal, 1, f.hTarget, std::wstring())) return h;
    if (!f.bQuiet) ReportJournal(f.strPath, kJournalUnreadable);
    Throw(dwError, f.wstrJournal, f.strPath);
  }
  if (!::GetFileInformationByHandle(h, &infoJournal) ||
      (infoJournal.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    ::CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  if (!IsTrusted(h, f.wstrJournal, infoJournal.nNumberOfLinks, f.hTarget, std::wstring())) {
    ::CloseHandle(h);
    if (!f.bQuiet) ReportJournal(f.strPath, UntrustedJournalLine(Shown(f.wstrJournal)));
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// Does what the verdict asks of the target and the journal h (which it closes), and says so;
// vecOld holds the old text when it goes back.
void ActOnVerdict(const CFound& f, HANDLE h, EJournal eVerdict, const std::vector<char>& vecOld) {
  if (eVerdict == EJournal::changed) {
    ::CloseHandle(h);
    std::wstring wstrAside = SetAside(f.wstrJournal);
    const DWORD dwError = ::GetLastError();
    ReportJournal(f.strPath,
                  ChangedJournalLine(wstrAside.empty() ? std::string() : Shown(wstrAside), ""));
    // Left in its place, the journal would put the old text back into a later save of the text
    // it records as new: it stays, and the run fails, as with one that cannot be removed.
    if (wstrAside.empty()) Throw(dwError, f.wstrJournal, f.strPath);
    return;
  }
  if (eVerdict == EJournal::interrupted &&
      (!WriteAllAt(f.hTarget, vecOld.data(), vecOld.size(), 0) ||
       !SetLength(f.hTarget, vecOld.size()) || !FlushFile(f.hTarget))) {
    DWORD dwError = ::GetLastError();
    ::CloseHandle(h);
    ReportJournal(f.strPath, kJournalNotRestored);
    Throw(dwError, f.wstrJournal, f.strPath);
  }
  if (!DeleteOpenJournal(h, f.wstrJournal)) ThrowJournalStays(f.wstrJournal, f.strPath);
  ReportJournal(f.strPath, JournalMessage(eVerdict));
}

// Judges the journal and does what it asks; TRUE when it was a journal of this target.
bool ApplyJournal(const CFound& f) {
  BY_HANDLE_FILE_INFORMATION infoJournal, infoTarget;
  HANDLE h = OpenTrustedJournal(f, infoJournal);
  if (h == INVALID_HANDLE_VALUE) return false;
  CJournalHeader header;
  EJournal eVerdict = EJournal::torn;
  std::vector<char> vecOld;
  bool bRead = ::GetFileInformationByHandle(f.hTarget, &infoTarget) != 0;
  if (bRead) {
    CWin32Reader reader(h, SizeOf(infoJournal), f.hTarget, SizeOf(infoTarget));
    bRead = JudgeJournal(reader, IdentityOf(infoTarget), f.bAway, header, eVerdict);
  }
  if (bRead && eVerdict == EJournal::interrupted) {
    vecOld.resize(static_cast<size_t>(header.qwOldLength));
    bRead = ReadAt(h, kJournalHeaderSize, vecOld.data(), vecOld.size());
  }
  if (!bRead || eVerdict == EJournal::unproven || f.pText != nullptr) {
    DWORD dwError = ::GetLastError();
    ::CloseHandle(h);
    if (!bRead) Throw(dwError, f.wstrJournal, f.strPath);
  }
  if (eVerdict == EJournal::unproven) {
    if (!f.bQuiet)
      ReportJournal(f.strPath,
                    std::string(JournalMessage(eVerdict)) + " (" + Shown(f.wstrJournal) + ")");
    throw CFileException(CFileException::sharingViolation, -1, CString(f.strPath.c_str()));
  }
  if (f.pText == nullptr) {
    ActOnVerdict(f, h, eVerdict, vecOld);
  } else if (eVerdict == EJournal::interrupted) {
    // A run that changes nothing reads the old text instead of the file's.
    *f.pText = std::move(vecOld);
    *f.pbAwaits = true;
    if (!f.bQuiet) ReportJournal(f.strPath, kJournalAwaits);
  }
  return true;
}

// Opens the target to judge a journal of it, and takes its save lock at once.
HANDLE OpenAndLockForRecovery(const std::wstring& wstrTarget, const std::string& strPath, bool bDry,
                              bool bQuiet) {
  HANDLE h = OpenExisting(wstrTarget, GENERIC_READ | (bDry ? 0 : GENERIC_WRITE));
  if (h == INVALID_HANDLE_VALUE) {
    DWORD dwError = ::GetLastError();
    if (!bQuiet) ReportJournal(strPath, kJournalNotApplied);
    Throw(dwError, wstrTarget, strPath);
  }
  if (!TryLockForSave(h)) {
    ::CloseHandle(h);
    ThrowBusy(strPath, bQuiet);
  }
  return h;
}

// The target recovery judges a journal of; one it opened and locked itself is released on
// every way out.
struct CRecoveryLock {
  HANDLE h;
  bool bOwned;
  ~CRecoveryLock() {
    if (!bOwned) return;
    UnlockForSave(h);
    ::CloseHandle(h);
  }
};

bool Exists(const std::wstring& wstrPath) {
  return !wstrPath.empty() && ::GetFileAttributesW(wstrPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Without a journal a run killed half way would leave the file torn for good: the rewrite is
// refused, naming where a journal was looked for.
[[noreturn]] void RefuseWithoutJournal(const std::wstring& wstrTarget, const std::string& strPath,
                                       const std::wstring& wstrFolder, DWORD dwBeside) {
  ReportJournal(strPath, NoJournalLine(Shown(FolderOf(wstrTarget)),
                                       wstrFolder.empty() ? "a state folder (no LOCALAPPDATA)"
                                                          : Shown(wstrFolder)));
  Throw(dwBeside, wstrTarget, strPath);
}

// Whether the state folder, made first when it is missing, would take a journal.
bool StateFolderTakesJournal(const std::wstring& wstrFolder) {
  if (wstrFolder.empty()) return false;
  DWORD dwAttributes = ::GetFileAttributesW(wstrFolder.c_str());
  if (dwAttributes != INVALID_FILE_ATTRIBUTES)
    return (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           WhyFolderRefuses(wstrFolder, L"journal", FILE_ADD_FILE) == ERROR_SUCCESS;
  std::wstring wstrParent = FolderOf(wstrFolder);
  return IsFolder(wstrParent) &&
         WhyFolderRefuses(wstrParent, L"pelmoric", FILE_ADD_SUBDIRECTORY) == ERROR_SUCCESS;
}

}  // namespace

void ChangeNothing() { g_bChangeNothing = true; }
bool ChangesNothing() { return g_bChangeNothing; }

void WriteJournal(CFileState& s, const BY_HANDLE_FILE_INFORMATION& info) {
  const DWORD dwAccess = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
  std::wstring wstrJournal = BesidePlace(s.wstrTarget);
  bool bAway = false;
  HANDLE h = ::CreateFileW(wstrJournal.c_str(), dwAccess, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD dwBeside = ::GetLastError();
  const std::wstring wstrFolder = StateFolder();
  if (h == INVALID_HANDLE_VALUE && !wstrFolder.empty()) {
    ::CreateDirectoryW(wstrFolder.c_str(), nullptr);
    wstrJournal = StatePlace(wstrFolder, info);
    bAway = true;
    h = ::CreateFileW(wstrJournal.c_str(), dwAccess, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  }
  if (h == INVALID_HANDLE_VALUE)
    RefuseWithoutJournal(s.wstrTarget, s.strPath, wstrFolder, dwBeside);
  if (!bAway) ProtectJournal(h, s.hFile);
  CJournalHeader& header = s.journal;
  header.id = IdentityOf(info);
  header.qwOldLength = s.vecOld.size();
  header.qwOldHash = HashOf(s.vecOld.data(), s.vecOld.size());
  const std::string strTarget = bAway ? NarrowFromWide(s.wstrTarget) : std::string();
  header.qwPathLength = strTarget.size();
  header.qwPathHash = strTarget.empty() ? 0 : HashOf(strTarget.data(), strTarget.size());
  unsigned char abHeader[kJournalHeaderSize];
  EncodeJournalHeader(header, abHeader);
  if (!WriteAllBytes(h, reinterpret_cast<const char*>(abHeader), sizeof abHeader) ||
      !WriteAllBytes(h, s.vecOld.data(), s.vecOld.size()) ||
      !WriteAllBytes(h, strTarget.data(), strTarget.size()) || !::FlushFileBuffers(h)) {
    DWORD dwError = ::GetLastError();
    DeleteOpenJournal(h, wstrJournal);
    Throw(dwError, s.wstrTarget, s.strPath);
  }
  s.hJournal = h;
  s.wstrJournal = wstrJournal;
}

void CheckJournalPlace(const std::wstring& wstrTarget, const std::string& strPath) {
  std::wstring::size_type nSlash = wstrTarget.find_last_of(L"\\/");
  DWORD dwBeside = WhyFolderRefuses(FolderOf(wstrTarget),
                                    BesidePlace(wstrTarget).substr(nSlash + 1), FILE_ADD_FILE);
  if (dwBeside == ERROR_SUCCESS) return;
  const std::wstring wstrFolder = StateFolder();
  if (!StateFolderTakesJournal(wstrFolder))
    RefuseWithoutJournal(wstrTarget, strPath, wstrFolder, dwBeside);
}

bool RecordNewText(CFileState& s, unsigned long long qwLength, unsigned long long qwHash,
                   bool bComplete) {
  unsigned char abRecord[kJournalNewRecordSize];
  SetJournalNewRecord(s.journal, qwLength, qwHash, s.qwTargetLength, bComplete, abRecord);
  return WriteAllAt(s.hJournal, reinterpret_cast<const char*>(abRecord), sizeof abRecord,
                    kJournalNewRecordOffset) &&
         ::FlushFileBuffers(s.hJournal) != 0;
}

void RemoveJournal(CFileState& s) {
  if (s.hJournal == INVALID_HANDLE_VALUE) return;
  HANDLE h = s.hJournal;
  s.hJournal = INVALID_HANDLE_VALUE;
  if (!DeleteOpenJournal(h, s.wstrJournal)) ThrowJournalStays(s.wstrJournal, s.strPath);
  s.wstrJournal.clear();
}

void CloseJournal(CFileState& s) {
  if (s.hJournal != INVALID_HANDLE_VALUE) ::CloseHandle(s.hJournal);
  s.hJournal = INVALID_HANDLE_VALUE;
}

bool RecoverFromJournal(const std::wstring& wstrTarget, const std::string& strPath, HANDLE hLocked,
                        std::vector<char>* pText, bool bQuiet) {
  HANDLE hInfo =
      ::CreateFileW(wstrTarget.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (hInfo == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool bInfo = ::GetFileInformationByHandle(hInfo, &info) != 0;
  ::CloseHandle(hInfo);
  if (!bInfo) return false;
  const std::wstring wstrBeside = BesidePlace(wstrTarget);
  const std::wstring wstrState = StatePlace(StateFolder(), info);
  const bool bBeside = Exists(wstrBeside);
  if (!bBeside && !Exists(wstrState)) return false;
  const bool bDry = pText != nullptr || ChangesNothing();
  std::vector<char> vecIgnored;
  if (bDry && pText == nullptr) pText = &vecIgnored;
  const bool bOwnLock = hLocked == INVALID_HANDLE_VALUE;
  CRecoveryLock lock{bOwnLock ? OpenAndLockForRecovery(wstrTarget, strPath, bDry, bQuiet) : hLocked,
                     bOwnLock};
  bool bAwaits = false;
  for (const std::wstring* pwstr : {&wstrBeside, &wstrState}) {
    if (pwstr->empty() || (pwstr == &wstrBeside && !bBeside)) continue;
    if (ApplyJournal(CFound{*pwstr, pwstr == &wstrState, lock.h, strPath, pText, bQuiet, &bAwaits}))
      break;
  }
  return bAwaits;
}
