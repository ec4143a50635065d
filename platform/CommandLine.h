// How the program's arguments arrive, which differs between the systems: POSIX hands over argv
// as the shell cut it; Windows hands over one command line, which the program cuts itself.
// AfxGetArguments is each system's own (platform/posix/, platform/win32/CommandLine.cpp);
// AfxSplitCommandLine, the Windows rules, is shared so that both systems' tests pin it.
#pragma once

#include <vector>

#include "platform/CString.h"
#include "platform/Types.h"

// The program's arguments as the program reads them: the program's name first, then the
// arguments after it. POSIX: argc and argv stay as they are. Windows: they are replaced by the
// command line the program was started with, cut by AfxSplitCommandLine; its UTF-16 is read as
// UTF-8. The strings live as long as the process.
void AfxGetArguments(int& argc, const char* const*& argv);

// Cuts a Windows command line into the program's name, its options with their operands, and
// the request, which stays one argument exactly as typed:
//   pelmoric.exe -j 2 --check H "C:\First Last\Foo.h" - CFoo
//   gives  pelmoric.exe | -j | 2 | --check | H "C:\First Last\Foo.h" - CFoo
// The name ends at its closing '"' when it starts with one, else at the first blank or tab.
// Every later word is cut as CommandLineToArgvW cuts it (blanks and tabs separate words
// outside double quotes; 2n backslashes before a '"' give n and the quote opens or closes,
// 2n+1 give n and a literal '"'; inside quotes "" is a literal '"' that closes them; other
// backslashes stand as they are) while it is an option (it begins with '-' and is not "-"
// alone), the count after "-j", or a word after "--batch" or "--tree" (no request follows
// those). "/?" is "--help".
// The first other word starts the request: the rest of the line from there, trailing blanks
// included. After "--" the rest of the line, without the blanks in front, is the request.
std::vector<CString> AfxSplitCommandLine(LPCSTR lpszCommandLine);
