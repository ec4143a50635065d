#include "app/PelmoricApp.h"

#include <cstdio>

#include "app/Arguments.h"
#include "app/Dispatch.h"
#include "app/Jobs.h"
#include "app/LspServer.h"
#include "app/Resources.h"
#include "app/Shell.h"
#include "platform/File.h"
#include "platform/MessageBox.h"
#include "platform/System.h"

CPelmoricApp theApp;

BEGIN_MESSAGE_MAP(CPelmoricApp, CWinApp)
ON_COMMAND(ID_APP_ABOUT, OnAppAbout)
ON_COMMAND(ID_FILE_NEW, CWinApp::OnFileNew)
ON_COMMAND(ID_FILE_OPEN, CWinApp::OnFileOpen)
END_MESSAGE_MAP()

namespace {

// The request of the command line; returns the exit status.
int RunOneRequest(const CArguments& args) {
  if (args.bRequireClass && args.eSplit == ESplit::kSplit && args.request.strClassName.IsEmpty() &&
      CString("AHLU").Find(args.request.chLetter) >= 0) {
    AfxMessageBox("No class name given: select the class first", MB_OK, 0);
    return ExitStatus(args, EOutcome::kNoOperation, FALSE);
  }
  COperationResult result;
  EOutcome outcome = DispatchRequest(args.eSplit, args.request, RunContextOf(args), result);
  // A check run names the file that would change, as a list of files to fix.
  if (args.bCheck && !args.bDiff && outcome == EOutcome::kSucceeded && result.bWouldChange)
    AfxWriteText(stdout, result.strChangedPath.str() + "\n");
  return ExitStatus(args, outcome, result.bWouldChange);
}

// The options first, then the command line's operation. Returns the exit status.
int RunCommandLine(const CArguments& args) {
  if (!args.strError.IsEmpty()) {
    AfxWriteText(stderr, "pelmoric: " + args.strError.str() + "\nTry 'pelmoric --help'.\n");
    return 2;
  }
  if (args.bHelp) {
    AfxWriteText(stdout, UsageText().str());
    return 0;
  }
  if (args.bVersion) {
    const CVersionResource& version = *theResources.pVersion;
    CString strVersion = AfxFormatVersion(version.dwFileVersionMS, version.dwFileVersionLS);
    AfxWriteText(stdout, "pelmoric " + strVersion.str() + "\n");
    return 0;
  }
  if (args.bLsp) {
    CLspOptions options;
    const CVersionResource& version = *theResources.pVersion;
    options.strVersion = AfxFormatVersion(version.dwFileVersionMS, version.dwFileVersionLS);
    options.eEol = args.eEol;
    options.bEolOption = args.bEolOption;
    return RunLanguageServer(stdin, stdout, options);
  }
  // A run that only shows what would change changes no file, not even to finish what an
  // interrupted rewrite left.
  if (args.bCheck) CFile::ChangeNothing();
  if (args.bBatch || args.bTree) return RunManyRequests(args);
  return RunOneRequest(args);
}

}  // namespace

BOOL CPelmoricApp::InitInstance() {
  SetDialogBkColor(RGB(192, 192, 192), RGB(0, 0, 0));
  LoadStdProfileSettings();
  AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CPelmoricDoc),
                                        RUNTIME_CLASS(CMainFrame), RUNTIME_CLASS(CPelmoricView)));

  m_nExitCode = RunCommandLine(ParseArguments(m_nArgc, m_lpArgv));
  std::fflush(stdout);
  return FALSE;
}

void CPelmoricApp::OnAppAbout() {
  CAboutDlg aboutDlg;
  aboutDlg.DoModal();
}
