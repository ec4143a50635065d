/*
 * Words a file exception: the system's text when it carries an OS error number, else a fixed
 * phrase for its cause.
 */
#include "platform/File.h"
#include "platform/System.h"

CString CFileException::GetReason() const {
  // Only a positive number outranks the cause: lockViolation with -1 still reads "locked by
  // another run".
  if (m_lOsError > 0) return AfxGetSystemErrorText(m_lOsError);
  switch (m_cause) {
    case fileNotFound:
      return "file not found";
    case badPath:
      return "path not found";
    case accessDenied:
      return "access denied";
    case diskFull:
      return "disk full";
    case lockViolation:
      return "locked by another run";
    case sharingViolation:
      return "changed on disk since it was read";
    case outsideRoots:
      return "outside the roots";
    default:
      return "file error";
  }
}
