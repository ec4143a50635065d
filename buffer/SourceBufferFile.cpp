// Whole-file load and save of a CSourceBuffer: one read or one write of the whole length.
#include "buffer/SourceBuffer.h"
#include "platform/File.h"

BOOL CSourceBuffer::LoadFromFile(LPCSTR lpszPath) {
  BOOL bResult = TRUE;
  CStdioFile file(lpszPath, CFile::modeRead | CFile::typeBinary);
  DWORD dwLength = file.GetLength();
  // 0xFFFFFFFF is also "to the end" for CopyRange, and anything longer cannot be held whole:
  // such a file is refused rather than cut.
  if (dwLength == 0xFFFFFFFF || !Allocate(dwLength)) {
    bResult = FALSE;
  } else {
    m_lpBase = static_cast<LPSTR>(Lock());
    if (file.ReadHuge(m_lpBase, dwLength) != dwLength) bResult = FALSE;
    Unlock();
    m_lpBase = nullptr;
  }
  file.Close();
  return bResult;
}

BOOL CSourceBuffer::SaveToFile(LPCSTR lpszPath) {
  CStdioFile file(lpszPath, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
  DWORD dwSize = GetSize();
  m_lpBase = static_cast<LPSTR>(Lock());
  file.WriteHuge(m_lpBase, dwSize);
  Unlock();
  m_lpBase = nullptr;
  file.Close();
  return TRUE;
}
