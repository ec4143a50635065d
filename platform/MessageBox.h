// Message boxes on the console. A box is one line on standard error: the application title,
// a colon and a blank, then the text. The title is the one the application framework
// announces with AfxSetAppTitle (the executable's name until it does).
#pragma once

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

void AfxSetAppTitle(const CString& strTitle);
const CString& AfxGetAppTitle();
