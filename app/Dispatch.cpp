#include "app/Dispatch.h"

#include <cstdio>

#include "app/PathCompose.h"
#include "app/UnifiedDiff.h"
#include "platform/MessageBox.h"
#include "sections/Operations.h"
#include "sections/Settings.h"

namespace {

// Takes the piece in front of the first blank off strRest. FALSE, changing nothing, when
// there is no blank: the piece has no end.
BOOL TakePiece(CString& strRest, CString& strPiece) {
  int nBlank = strRest.Find(' ');
  if (nBlank < 0) return FALSE;
  strPiece = strRest.Left(nBlank);
  strRest = strRest.Mid(nBlank + 1);
  return TRUE;
}

CString UsageLine(char chLetter) {
  switch (chLetter) {
    case 'A':
    case 'H':
      return CString("usage: pelmoric ") + chLetter + " FILE IGNORED CLASS";
    case 'F':
    case 'G':
      return CString("usage: pelmoric ") + chLetter + " FILE OTHER_ROOT FILE_ROOT";
    default:
      return CString("usage: pelmoric ") + chLetter + " FILE OTHER_ROOT FILE_ROOT CLASS";
  }
}

EOutcome TooFewPieces(char chLetter) {
  CString strLine = UsageLine(chLetter);
  std::fprintf(stderr, "%s\n", static_cast<LPCSTR>(strLine));
  return EOutcome::kNoOperation;
}

// After a successful --diff run that would change its target, prints the change.
EOutcome ShowChange() {
  const CRunSettings& settings = RunSettings();
  if (!settings.bDiff || !settings.bWouldChange) return EOutcome::kSucceeded;
  CString strError;
  if (PrintUnifiedDiff(settings.strChangedPath, settings.bNewFile, settings.strNewText, strError))
    return EOutcome::kSucceeded;
  std::fprintf(stderr, "pelmoric: cannot show the diff: %s\n", static_cast<LPCSTR>(strError));
  return EOutcome::kFailed;
}

}  // namespace

CString UsageText() {
  CString s;
  for (char ch : {'H', 'A', 'F', 'G', 'L', 'U'}) s += UsageLine(ch) + "\n";
  s += "\n"
       "Options come before the letter:\n"
       "  --check       run in memory and write nothing; exit 0 when the target would stay\n"
       "                the same, 1 when it would change, 2 when the operation fails\n"
       "  --diff        as --check, and print the change as a unified diff\n"
       "  --eol=MODE    written line ends: crlf (default), lf or auto; PELMORIC_EOL sets\n"
       "                the default (a marker line ends at its first LF in every mode)\n"
       "  --exit-code   exit 1 when the operation fails, 2 when none was selected\n"
       "  --help        print this text\n"
       "  --version     print the version\n"
       "\n"
       "  H, A   write the declaration (H) or implementation (A) skeleton of CLASS into its\n"
       "         section of FILE\n"
       "  F, G   give FILE's counterpart under OTHER_ROOT the head of FILE (G: the reverse)\n"
       "  L, U   copy CLASS's sections of FILE into its counterpart (U: the reverse)\n"
       "See pelmoric(1).\n";
  return s;
}

EOutcome DispatchCommandLine(const CString& strCommandLine) {
  if (strCommandLine.IsEmpty()) return EOutcome::kNoOperation;
  const char chLetter = strCommandLine[0];
  // A command line of one character has an empty argument string.
  CString strArgs = strCommandLine.Mid(2);
  CString strFile, strOtherRoot, strFileRoot, strIgnored, strMessage;
  int nResult;
  switch (chLetter) {
    case 'A':
    case 'H': {
      if (!TakePiece(strArgs, strFile) || !TakePiece(strArgs, strIgnored))
        return TooFewPieces(chLetter);
      const CString& strClassName = strArgs;
      nResult = CreateClassInFile(chLetter, strClassName, strFile);
      if (nResult != 1)
        strMessage = "Creation of " + strClassName + " in " + strFile + " not possible";
      break;
    }
    case 'F':
    case 'G': {
      if (!TakePiece(strArgs, strFile) || !TakePiece(strArgs, strOtherRoot))
        return TooFewPieces(chLetter);
      strFileRoot = strArgs;
      CString strCounterpart = RebasePath(strFileRoot, strOtherRoot, strFile);
      if (chLetter == 'F') {
        nResult = CopyFileHead(strFile, strCounterpart);
        if (nResult != 1)
          strMessage = "Copy of " + strFile + " to " + strCounterpart + " not possible";
      } else {
        nResult = CopyFileHead(strCounterpart, strFile);
        if (nResult != 1)
          strMessage = "Copy of " + strCounterpart + " to " + strFile + " not possible";
      }
      break;
    }
    case 'L':
    case 'U': {
      if (!TakePiece(strArgs, strFile) || !TakePiece(strArgs, strOtherRoot) ||
          !TakePiece(strArgs, strFileRoot))
        return TooFewPieces(chLetter);
      const CString& strClassName = strArgs;
      CString strCounterpart = RebasePath(strFileRoot, strOtherRoot, strFile);
      if (chLetter == 'L') {
        nResult = CopyClassSections(strFile, strCounterpart, strClassName);
        // The message for L names no class and has two blanks before "not possible".
        if (nResult != 1)
          strMessage = "Copy of " + strFile + " to " + strCounterpart + "  not possible";
      } else {
        nResult = CopyClassSections(strCounterpart, strFile, strClassName);
        if (nResult != 1)
          strMessage = "Copy of the class " + strClassName + " from " + strCounterpart + " to " +
                       strFile + " not possible";
      }
      break;
    }
    default:
      return EOutcome::kNoOperation;
  }
  if (nResult == 1) return ShowChange();
  AfxMessageBox(strMessage, MB_OK, 0);
  return EOutcome::kFailed;
}
