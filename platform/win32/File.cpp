// CFile on Windows: opening for reading here; replacing and rewriting in place in their own
// sources (see FileInternal.h).
#include "platform/File.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/FileInPlace.h"
#include "platform/win32/FileLock.h"
#include "platform/win32/FileRename.h"
#include "platform/win32/FileReplace.h"
#include "platform/win32/FileRoots.h"
#include "platform/win32/FileState.h"
#include "platform/win32/FileSupport.h"
#include "platform/win32/Journal.h"
#include "platform/win32/SaveGroup.h"
#include "platform/win32/Wide.h"

namespace {

void OpenForReading(CFileState& s) {
  std::wstring wstrPath = LongPathFrom(s.strPath);
  // A file whose replacement waits in this thread's save group is read with its new text.
  CommitGroupIfPathPending(wstrPath);
  DWORD dwAttributes = ::GetFileAttributesW(wstrPath.c_str());
  if (dwAttributes == INVALID_FILE_ATTRIBUTES) Throw(::GetLastError(), wstrPath, s.strPath);
  if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ThrowNotRegular(s.strPath);
  HANDLE h = OpenExisting(wstrPath, GENERIC_READ);
  if (h == INVALID_HANDLE_VALUE) Throw(::GetLastError(), wstrPath, s.strPath);
  RequireBeneathRoots(h, s.strPath);
  BY_HANDLE_FILE_INFORMATION info;
  RequireRegular(h, s.strPath, info);
  CheckHeldLock(h, info, s.strPath, true);
  auto fnRecover = [&s, &wstrPath] {
    s.bRecovered = RecoverFromJournal(wstrPath, s.strPath, INVALID_HANDLE_VALUE,
                                      ChangesNothing() ? &s.vecRecovered : nullptr) ||
                   s.bRecovered;
  };
  // The look that counts is made under the readers' lock, which no rewrite in place holds then:
  // one cut short has left its journal, and one that would begin during the read waits for its
  // end. Only while a rewrite holds the lock is there a look before the wait, which meets a live
  // writer and fails at once instead of waiting for it. (One look, so that a journal left as it
  // is gets one line.)
  try {
    if (!TryLockForReading(h)) {
      fnRecover();
      LockForReading(h, s.strPath);
    }
    fnRecover();
  } catch (...) {
    ::CloseHandle(h);
    throw;
  }
  s.hFile = h;
}

}  // namespace

CFile::CFile(LPCSTR lpszFileName, UINT nOpenFlags) : m_pState(new CFileState) {
  m_pState->strPath = lpszFileName;
  try {
    if ((nOpenFlags & modeWrite) && ChangesNothing())
      throw CFileException(CFileException::accessDenied, ERROR_WRITE_PROTECT,
                           CString(lpszFileName));
    if (nOpenFlags & modeWrite)
      OpenForReplacing(*m_pState);
    else
      OpenForReading(*m_pState);
  } catch (...) {
    delete m_pState;
    throw;
  }
}

CFile::~CFile() {
  CFileState& s = *m_pState;
  switch (s.mode) {
    case EMode::read:
      if (s.hFile != INVALID_HANDLE_VALUE) ::CloseHandle(s.hFile);
      break;
    case EMode::replace:
      if (s.hFile != INVALID_HANDLE_VALUE || !s.wstrTemp.empty()) AbandonReplacement(s);
      break;
    case EMode::inPlace:
      if (s.hFile != INVALID_HANDLE_VALUE) DropInPlace(s);
      break;
  }
  delete m_pState;
}

void CFile::CheckReplace(LPCSTR lpszPath) { CheckReplacing(lpszPath); }

void CFile::ChangeNothing() { ::ChangeNothing(); }

BOOL CFile::AwaitsRecovery(LPCSTR lpszPath) {
  std::vector<char> vecText;
  return RecoverFromJournal(LongPathFrom(lpszPath), lpszPath, INVALID_HANDLE_VALUE, &vecText, true)
             ? TRUE
             : FALSE;
}

DWORD CFile::GetLength() const {
  unsigned long long qwLength = m_pState->qwWritten;
  if (m_pState->bRecovered) {
    qwLength = m_pState->vecRecovered.size();
  } else if (m_pState->mode == EMode::read) {
    LARGE_INTEGER li;
    if (!::GetFileSizeEx(m_pState->hFile, &li))
      Throw(::GetLastError(), LongPathFrom(m_pState->strPath), m_pState->strPath);
    qwLength = static_cast<unsigned long long>(li.QuadPart);
  }
  return qwLength >= 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<DWORD>(qwLength);
}

DWORD CFile::ReadHuge(LPVOID lpBuffer, DWORD dwCount) {
  char* lpDest = static_cast<char*>(lpBuffer);
  DWORD dwDone = 0;
  if (m_pState->bRecovered) {
    const std::vector<char>& vec = m_pState->vecRecovered;
    unsigned long long qwAt =
        m_pState->qwReadOffset < vec.size() ? m_pState->qwReadOffset : vec.size();
    dwDone = vec.size() - qwAt < dwCount ? static_cast<DWORD>(vec.size() - qwAt) : dwCount;
    if (dwDone > 0) std::memcpy(lpDest, vec.data() + qwAt, dwDone);
    m_pState->qwReadOffset = qwAt + dwDone;
    return dwDone;
  }
  while (dwDone < dwCount) {
    DWORD dwChunk = dwCount - dwDone > 0x40000000u ? 0x40000000u : dwCount - dwDone;
    DWORD dwRead = 0;
    if (!::ReadFile(m_pState->hFile, lpDest + dwDone, dwChunk, &dwRead, nullptr)) {
      DWORD dwError = ::GetLastError();
      int nCause = CauseOf(dwError, std::wstring());
      throw CFileException(nCause == CFileException::hardIO ? nCause : CFileException::generic,
                           static_cast<long>(dwError), CString(m_pState->strPath.c_str()));
    }
    if (dwRead == 0) break;
    dwDone += dwRead;
  }
  return dwDone;
}

void CFile::WriteHuge(LPCVOID lpBuffer, DWORD dwCount) {
  CFileState& s = *m_pState;
  const char* lpData = static_cast<const char*>(lpBuffer);
  if (s.hFile == INVALID_HANDLE_VALUE || s.mode == EMode::read)
    Throw(ERROR_INVALID_HANDLE, LongPathFrom(s.strPath), s.strPath);
  if (s.mode == EMode::replace) {
    if (!WriteAllBytes(s.hFile, lpData, dwCount)) {
      DWORD dwError = ::GetLastError();
      AbandonReplacement(s);
      Throw(dwError, s.wstrTarget, s.strPath);
    }
    s.qwWritten += dwCount;
    return;
  }
  WriteInPlace(s, lpData, dwCount);
}

void CFile::Close() {
  CFileState& s = *m_pState;
  if (s.bFailed)
    throw CFileException(CFileException::generic, ERROR_INVALID_HANDLE, CString(s.strPath.c_str()));
  if (s.hFile == INVALID_HANDLE_VALUE) return;
  switch (s.mode) {
    case EMode::read: {
      HANDLE h = s.hFile;
      s.hFile = INVALID_HANDLE_VALUE;
      if (!::CloseHandle(h)) Throw(::GetLastError(), LongPathFrom(s.strPath), s.strPath);
      break;
    }
    case EMode::replace:
      CommitReplacement(s);
      break;
    case EMode::inPlace:
      CloseInPlace(s);
      break;
  }
}
