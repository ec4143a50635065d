/*
 * Runs the global theApp in process, with made-up command lines, and checks its output, exit
 * status, start-up state and command routing. The fixture points the configuration folder at a
 * temporary one, and Start repeats the framework's order: AfxWinInit first, then InitInstance.
 * Because theApp outlives each test, its document templates pile up from start to start, and the
 * tests count or index them with that in mind.
 */
#include "app/PelmoricApp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/Arguments.h"
#include "app/Dispatch.h"
#include "app/Resources.h"
#include "app/Shell.h"
#include "platform/MessageBox.h"
#include "tests/TestSupport.h"

using namespace testsupport;

namespace {

class PelmoricApp : public ::testing::Test {
 protected:
  // Set before any Start, so that the profile is looked for under the temporary folder and not in
  // the user's own configuration.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", m_config.Path().c_str(), 1); }

  // Starts theApp as AfxWinMain does, with these arguments after the program's name, and
  // returns what InitInstance returned.
  BOOL Start(const std::vector<const char*>& vecArgs) {
    // The argument array is a member so that the pointers given to AfxWinInit stay good after
    // Start returns, for as long as the test uses theApp.
    m_vecArgv = {"/usr/bin/pelmoric"};
    m_vecArgv.insert(m_vecArgv.end(), vecArgs.begin(), vecArgs.end());
    m_vecArgv.push_back(nullptr);
    // The closing null is in the array but not in the count: for "x" alone the vector has 3
    // entries and the count is 2.
    AfxWinInit(&theApp, static_cast<int>(m_vecArgv.size()) - 1, m_vecArgv.data());
    return theApp.InitInstance();
  }

  CTempDir m_config;
  std::vector<const char*> m_vecArgv;
};

TEST_F(PelmoricApp, InitInstanceReturnsFalseOnEveryPathAndExitGivesTheStatus) {
  // The rows pair up: no arguments, or "x", give 0, while the same with --exit-code in front give
  // 2. An option error gives 2 without --exit-code.
  const struct {
    std::vector<const char*> vecArgs;
    std::string strStdout;
    std::string strStderrStart;
    int nExitStatus;
  } kRows[] = {
      {{}, "", "", 0},
      {{"x"}, "", "", 0},
      {{"--version"}, "pelmoric 1.0.0.1\n", "", 0},
      {{"--help"}, UsageText().str(), "", 0},
      {{"--no-such-option", "H", "a.h", "-", "CFoo"}, "", "pelmoric: ", 2},
      {{"--exit-code"}, "", "", 2},
      {{"--exit-code", "x", "a.h"}, "", "", 2},
  };
  for (const auto& row : kRows) {
    std::string strArgs;
    for (const char* lpsz : row.vecArgs) strArgs += std::string(lpsz) + " ";
    SCOPED_TRACE(strArgs);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Start(row.vecArgs), FALSE);
    std::string strStderr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.strStdout);
    // An empty start means that nothing at all may be written to standard error; otherwise only
    // the beginning is compared, so the wording after "pelmoric: " is free.
    if (row.strStderrStart.empty()) {
      EXPECT_EQ(strStderr, "");
    } else {
      EXPECT_EQ(strStderr.substr(0, row.strStderrStart.size()), row.strStderrStart);
    }
    // InitInstance returns FALSE for success and failure alike, so the status can only be seen
    // here.
    EXPECT_EQ(theApp.ExitInstance(), row.nExitStatus);
  }
}

TEST_F(PelmoricApp, StartUpPreparesTheShellWhateverTheCommandLine) {
  WriteFileBytes(m_config / "pelmoric/PELMORIC.INI",
                 "[Recent File List]\r\nFile1=C:\\PROJ\\FOO.H\r\n[Settings]\r\nPreviewPages=3\r\n");
  for (const char* lpszArg : {"--version", "x"}) {
    SCOPED_TRACE(lpszArg);
    // Taken before Start, it is also the index of the template that Start is about to add; the
    // second pass already finds the first one's template.
    int nTemplates = theApp.GetDocTemplateCount();
    testing::internal::CaptureStdout();
    Start({lpszArg});
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(theApp.m_strAppName, CString("Pelmoric Windows Application"));
    EXPECT_EQ(AfxGetAppTitle(), CString("Pelmoric Windows Application"));
    EXPECT_EQ(theApp.m_strProfileName,
              CString((m_config.Path() + "/pelmoric/PELMORIC.INI").c_str()));
    EXPECT_EQ(theApp.m_clrDialogBk, 0xC0C0C0u);
    EXPECT_EQ(theApp.m_clrDialogText, 0u);
    EXPECT_EQ(theApp.m_strRecentFile[0], CString("C:\\PROJ\\FOO.H"));
    EXPECT_EQ(theApp.m_nNumPreviewPages, 3);

    ASSERT_EQ(theApp.GetDocTemplateCount(), nTemplates + 1);
    CDocTemplate* pTemplate = theApp.GetDocTemplate(nTemplates);
    EXPECT_TRUE(pTemplate->IsKindOf(RUNTIME_CLASS(CSingleDocTemplate)));
    EXPECT_EQ(pTemplate->GetResourceID(), 2u);
    EXPECT_EQ(pTemplate->GetDocClass(), RUNTIME_CLASS(CPelmoricDoc));
    EXPECT_EQ(pTemplate->GetFrameClass(), RUNTIME_CLASS(CMainFrame));
    EXPECT_EQ(pTemplate->GetViewClass(), RUNTIME_CLASS(CPelmoricView));
    // Registered, never used.
    EXPECT_EQ(static_cast<CSingleDocTemplate*>(pTemplate)->GetOnlyDocument(), nullptr);
    CString strName;
    EXPECT_TRUE(pTemplate->GetDocString(strName, CDocTemplate::docName));
    EXPECT_EQ(strName, CString("Pelmoric"));
  }
}

TEST_F(PelmoricApp, MessageMapHasTheThreeCommandsThenTheBase) {
  // A target with no map of its own hands out the one it inherits from CCmdTarget, which is what
  // the base pointer is compared with below.
  struct CPlainTarget : CCmdTarget {};
  CPlainTarget plain;
  const AFX_MSGMAP* pMap = theApp.GetMessageMap();
  std::vector<UINT> vecIDs;
  // The table has no count: an entry with a null handler ends it.
  for (const AFX_MSGMAP_ENTRY* pEntry = pMap->lpEntries; pEntry->pfn != nullptr; ++pEntry)
    vecIDs.push_back(pEntry->nID);
  // The order is that of the message map: about, new, open.
  EXPECT_EQ(vecIDs, (std::vector<UINT>{57664, 57600, 57601}));
  EXPECT_EQ(pMap->pBaseMap, plain.GetMessageMap()) << "CWinApp adds no map of its own";
}

TEST_F(PelmoricApp, CommandsRunTheirHandlers) {
  Start({});
  auto* pTemplate = static_cast<CSingleDocTemplate*>(theApp.GetDocTemplate(0));

  testing::internal::CaptureStderr();
  EXPECT_TRUE(theApp.OnCmdMsg(ID_APP_ABOUT));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "About Pelmoric: Pelmoric Application Version 1.0\n");

  // The command counts as handled although no document comes of it. It has to run before
  // ID_FILE_NEW, which creates the document.
  EXPECT_TRUE(theApp.OnCmdMsg(ID_FILE_OPEN));
  EXPECT_EQ(pTemplate->GetOnlyDocument(), nullptr) << "the console has no file dialog";

  EXPECT_TRUE(theApp.OnCmdMsg(ID_FILE_NEW));
  CDocument* pDoc = pTemplate->GetOnlyDocument();
  ASSERT_NE(pDoc, nullptr);
  EXPECT_EQ(pDoc->GetRuntimeClass(), RUNTIME_CLASS(CPelmoricDoc));
  EXPECT_EQ(pTemplate->GetOnlyFrame()->GetRuntimeClass(), RUNTIME_CLASS(CMainFrame));
  ASSERT_EQ(pDoc->GetViewCount(), 1);
  EXPECT_EQ(pDoc->GetView(0)->GetRuntimeClass(), RUNTIME_CLASS(CPelmoricView));

  // The map has no entry for this command, so nobody handles it.
  EXPECT_FALSE(theApp.OnCmdMsg(ID_APP_EXIT));
}

}  // namespace
