// Whole-file load and save of a CSourceBuffer: the reported length in one read, then on to the
// end of the file; the save in one write.
#include <cstring>

#include "buffer/SourceBuffer.h"
#include "platform/File.h"

BOOL CSourceBuffer::LoadFromFile(LPCSTR lpszPath) {
  CStdioFile file(lpszPath, CFile::modeRead | CFile::typeBinary);
  // A large file the system can keep as it is while mapped is read where it lies, not copied.
  DWORD dwMapped = 0;
  CBorrowedBytes* pOwner = nullptr;
  if (LPCSTR lpMapped = file.MapWhole(dwMapped, pOwner)) {
    HGLOBAL hMapped = GlobalAllocBorrowed(lpMapped, dwMapped, pOwner);
    file.Close();
    if (hMapped == 0) return FALSE;
    TakeBlock(hMapped, dwMapped);
    return TRUE;
  }
  // The length is only where reading starts: a file under /proc reports 0, and a file may grow
  // while it is read. It is read to its end. 0xFFFFFFFF is also "to the end" for CopyRange, and
  // anything longer cannot be held whole: such a file is refused rather than cut.
  DWORD dwLength = file.GetLength();
  BOOL bResult = dwLength != 0xFFFFFFFF && Allocate(dwLength);
  DWORD dwRead = 0;
  while (bResult) {
    DWORD dwRoom = GetSize() - dwRead;
    char achMore[4096];
    if (dwRoom == 0) {
      // Full: a short read here is the end of the file, without growing the block for it.
      DWORD dwMore = file.ReadHuge(achMore, sizeof achMore);
      if (dwMore == 0) break;
      DWORD dwGrow = GetSize() < 65536 ? 65536 : GetSize();
      if (dwGrow >= 0xFFFFFFFF - GetSize() || !Allocate(GetSize() + dwGrow)) {
        bResult = FALSE;
        break;
      }
      m_lpBase = static_cast<LPSTR>(Lock());
      std::memcpy(m_lpBase + dwRead, achMore, dwMore);
      Unlock();
      m_lpBase = nullptr;
      dwRead += dwMore;
      continue;
    }
    m_lpBase = static_cast<LPSTR>(Lock());
    DWORD dwDone = file.ReadHuge(m_lpBase + dwRead, dwRoom);
    Unlock();
    m_lpBase = nullptr;
    dwRead += dwDone;
    if (dwDone < dwRoom) break;
  }
  // The block ends exactly at the last byte read.
  if (bResult && dwRead != GetSize()) bResult = Allocate(dwRead);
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
