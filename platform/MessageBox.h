// Message boxes. In a Windows-subsystem program (pelmoricw.exe) a box is a real modal message
// box with no owner window, the application title as its caption, the type given and the
// exclamation icon. Everywhere else (POSIX, console programs, and a Windows program that has
// no display to show a box on) a box is one line on standard error: the application title, a
// colon and a blank, then the text. The title is the one the application framework announces
// with AfxSetAppTitle (the executable's name until it does).
//
// Requests that run side by side on several threads keep their lines apart with a
// CMessageCapture each; the front end then prints every request's lines whole, in order (and
// a box of such a request is always a line).
#pragma once

#include <string>

#include "platform/CString.h"
#include "platform/Types.h"

class CFileException;

enum : UINT { MB_OK = 0x0000, MB_ICONEXCLAMATION = 0x0030 };
enum : int { IDOK = 1 };

// Shows lpszText and returns IDOK, as the box's only button.
int AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
int AfxMessageBox(const CString& strText, UINT nType = MB_OK, UINT nIDHelp = 0);

// Adds below the last box the path and the system's reason of a file error, indented by two
// blanks ("  master/Foo.h: No such file or directory").
void AfxShowFileErrorDetail(const CFileException& e);

// Shows the box as the system's own, when the program has such boxes: TRUE once it was shown
// and closed, FALSE when there is none to show (the caller then writes the line).
BOOL AfxShowSystemMessageBox(const CString& strCaption, const CString& strText, UINT nType);

// One line of text on standard error, as the boxes are shown: "pelmoric: cannot show the diff".
void AfxPrintErrorLine(const CString& strLine);

// While a capture is open on a thread, every line that thread shows (boxes, their file-error
// details, AfxPrintErrorLine) is appended to it, each ended by '\n', instead of being written to
// standard error. Other threads are not affected.
class CMessageCapture {
 public:
  // REQUIRES: no other capture is open on this thread.
  CMessageCapture();
  ~CMessageCapture();
  CMessageCapture(const CMessageCapture&) = delete;
  CMessageCapture& operator=(const CMessageCapture&) = delete;

  // The lines captured since the capture opened or was last taken; TakeText empties it.
  const std::string& GetText() const { return m_strText; }
  std::string TakeText();

 private:
  friend void AfxPrintErrorLine(const CString& strLine);
  std::string m_strText;
};

// The title is set once at start-up, before any other thread runs.
void AfxSetAppTitle(const CString& strTitle);
const CString& AfxGetAppTitle();
