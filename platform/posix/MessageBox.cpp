#include "platform/MessageBox.h"

// POSIX has no message boxes of its own: every box is a line on standard error.
BOOL AfxShowSystemMessageBox(const CString& /*strCaption*/, const CString& /*strText*/,
                             UINT /*nType*/) {
  return FALSE;
}
