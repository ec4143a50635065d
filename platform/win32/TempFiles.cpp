// The sweep of temporary files whose writer is gone. A run killed with TerminateProcess leaves
// its temporary file behind; the next save of the same target, under the target's lock,
// removes it.
#include "platform/win32/TempFiles.h"

#include <windows.h>

#include <string>

void RemoveStaleTempFiles(const std::wstring& wstrTarget) {
  std::wstring::size_type nSlash = wstrTarget.find_last_of(L"\\/");
  const std::wstring wstrFolder = wstrTarget.substr(0, nSlash + 1);
  const std::wstring wstrPrefix = L"." + wstrTarget.substr(nSlash + 1) + kTempInfix;
  WIN32_FIND_DATAW data;
  HANDLE hFind = ::FindFirstFileW((wstrFolder + wstrPrefix + L"??????").c_str(), &data);
  if (hFind == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring wstrName = data.cFileName;
    if (wstrName.size() == wstrPrefix.size() + 6 &&
        wstrName.compare(0, wstrPrefix.size(), wstrPrefix) == 0)
      ::DeleteFileW((wstrFolder + wstrName).c_str());
  } while (::FindNextFileW(hFind, &data));
  ::FindClose(hFind);
}
