// The application: the one global CPelmoricApp, theApp. The framework's AfxWinMain calls its
// InitInstance, which does all the program's work:
//   1. the shell's start-up preparations: light grey dialog colours with black text, the
//      standard profile settings, and the document template of resource 2 (never used);
//   2. the options: --help and --version print and end the run; an unknown option prints the
//      usage on standard error and makes the exit status 2;
//   3. the one operation the command line names (app/Dispatch.h), with its message box when it
//      fails; the exit status is 0, or what --exit-code asks for.
// It returns FALSE on every path, so the framework goes straight to ExitInstance, which writes
// the profile settings back and returns that exit status.
#pragma once

#include "platform/AppFramework.h"

class CPelmoricApp : public CWinApp {
 public:
  // No name of its own: the framework takes string 57344, "Pelmoric Windows Application".
  CPelmoricApp() : CWinApp(nullptr) {}
  ~CPelmoricApp() override = default;

  BOOL InitInstance() override;

  // The about command: shows the about box (dialog 100) modally.
  void OnAppAbout();

  DECLARE_MESSAGE_MAP()
};

extern CPelmoricApp theApp;
