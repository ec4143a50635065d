// CFile::MapWhole on Windows: files are read. A mapped view would hold the file against other
// programs' writes for the whole run (or show their changes), where a read gives the bytes once.
#include "platform/File.h"

LPCSTR CFile::MapWhole(DWORD& dwLength, CBorrowedBytes*& pOwner) {
  dwLength = 0;
  pOwner = nullptr;
  return nullptr;
}
