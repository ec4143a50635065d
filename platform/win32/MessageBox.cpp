#include "platform/MessageBox.h"

#include <windows.h>

#include "platform/win32/Wide.h"

namespace {

// The subsystem the executable was linked for: pelmoricw.exe is a Windows program, pelmoric.exe
// and the test programs are console programs, from the same code.
bool IsWindowsSubsystem() {
  const BYTE* lpImage = reinterpret_cast<const BYTE*>(::GetModuleHandleW(nullptr));
  const IMAGE_DOS_HEADER* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(lpImage);
  const IMAGE_NT_HEADERS* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(lpImage + pDos->e_lfanew);
  return pNt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

}  // namespace

BOOL AfxShowSystemMessageBox(const CString& strCaption, const CString& strText, UINT nType) {
  static const bool bWindows = IsWindowsSubsystem();
  if (!bWindows) return FALSE;
  // No owner window: the program has none. Without a display the call fails at once and the
  // box becomes a line instead.
  int nResult = ::MessageBoxW(nullptr, WideFromNarrow(strText.str()).c_str(),
                              WideFromNarrow(strCaption.str()).c_str(), nType);
  return nResult != 0 ? TRUE : FALSE;
}
