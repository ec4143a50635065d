/*
 * Exercises the application framework through a tiny program: a few classes registered with the
 * run-time class macros, static resource tables, and an application object that logs its start-up
 * calls. The Framework fixture installs the tables and points the configuration directory at a
 * temporary one before a test body runs, then removes the tables afterwards. Constructing an
 * application makes it the current one and destroying it clears that, so tests limit its lifetime
 * with scopes. Documents, frames and views are reached through a template holding their class
 * records, and dialogs and message boxes are checked by the text they send to stderr.
 */
#include "platform/AppFramework.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/MessageBox.h"
#include "tests/TestSupport.h"

using namespace testsupport;

namespace {

// ---- A small program of test classes and resources ---------------------------------------

class CTestDoc : public CDocument {
  DECLARE_DYNCREATE(CTestDoc)

 public:
  BOOL OnNewDocument() override {
    // Counted before the base class runs, so the count records the call whatever the base returns.
    // A reused document object keeps its count, which is how a test tells remaking from replacing.
    ++m_nNewCount;
    return CDocument::OnNewDocument();
  }
  int m_nNewCount = 0;

 protected:
  // Protected, so a test cannot simply declare a document; it has to come from the class record,
  // the path under test.
  CTestDoc() = default;
};
IMPLEMENT_DYNCREATE(CTestDoc, CDocument)

class CTestView : public CView {
  DECLARE_DYNCREATE(CTestView)

 public:
  // Static because the objects are built through the class record. It lasts for the whole process
  // and other tests build views too, so a test must zero it before counting.
  static int s_nConstructed;

 protected:
  CTestView() { ++s_nConstructed; }
  void OnDraw(CDC* /*pDC*/) override {}
};
IMPLEMENT_DYNCREATE(CTestView, CView)
int CTestView::s_nConstructed = 0;

class CTestFrame : public CFrameWnd {
  DECLARE_DYNCREATE(CTestFrame)

 protected:
  CTestFrame() = default;
};
IMPLEMENT_DYNCREATE(CTestFrame, CFrameWnd)

const UINT kTestTemplate = 7;
const UINT kTestDialog = 50;

// The template string has six line feeds and so seven parts: "Window", "TestDoc", three empty
// ones, "Test.Doc" and "Test Doc". Removing one of the empty parts would shift the two after them.
const CStringResource kStrings[] = {
    {AFX_IDS_APP_TITLE, "Test Title"},
    {kTestTemplate, "Window\nTestDoc\n\n\n\nTest.Doc\nTest Doc"},
};
// The two text controls supply the lines that the dialog test expects on stderr, in this order.
// The default button carries IDOK, which is the value DoModal is expected to return.
const CControlResource kControls[] = {
    {EControl::kIcon, "", kTestTemplate, IDC_STATIC, 2, 2, 20, 20},
    {EControl::kLeftText, "first line", 0, IDC_STATIC, 30, 2, 60, 8},
    {EControl::kLeftText, "second line", 0, IDC_STATIC, 30, 12, 60, 8},
    {EControl::kDefPushButton, "OK", 0, IDOK, 30, 30, 32, 14},
};
const CDialogResource kDialogs[] = {
    {kTestDialog, WS_POPUP, "Box", "MS Sans Serif", 8, 0, 0, 100, 50, kControls},
};
// The module name shapes the profile path: the tests expect it in lower case as the directory and
// in upper case as the file, "/testmod/TESTMOD.INI".
const CModuleSettings kModule = {"TESTMOD", "a test", 0, 0};
// Members are filled by position, so an unused table still needs its {} to keep the later ones in
// place. The fixture hands over the address of this object, which is why it and its tables live at
// namespace scope.
const CModuleResources kResources = {kStrings, {}, {}, kDialogs, {}, nullptr, &kModule};

// The overrides add their own names, with a trailing space, to one string, so a test can check the
// order and the absence of calls in a single comparison. Run and ExitInstance then go on to the
// base, whose behaviour is part of the test.
class CTestApp : public CWinApp {
 public:
  explicit CTestApp(LPCSTR lpszAppName = nullptr) : CWinApp(lpszAppName) {}
  BOOL InitApplication() override {
    m_strCalls += "InitApplication ";
    return TRUE;
  }
  BOOL InitInstance() override {
    m_strCalls += "InitInstance ";
    // A nonzero status that a default of 0 could not imitate. It is set before the result is
    // returned, so it is in place whether or not start-up succeeds.
    m_nExitCode = 7;
    return m_bInitResult;
  }
  int Run() override {
    m_strCalls += "Run ";
    return CWinApp::Run();
  }
  int ExitInstance() override {
    m_strCalls += "ExitInstance ";
    return CWinApp::ExitInstance();
  }

  std::string m_strCalls;
  BOOL m_bInitResult = FALSE;
};

class Framework : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must precede AfxWinInit in the test body, because the title and the profile name are derived
    // from these tables.
    AfxSetResources(&kResources);
    ::setenv("XDG_CONFIG_HOME", m_config.Path().c_str(), 1);
  }
  // The resource pointer is shared by the whole process; clearing it keeps one test's tables from
  // reaching the next.
  void TearDown() override { AfxSetResources(nullptr); }

  CTempDir m_config;
};

// ---- Run-time class records --------------------------------------------------------------

TEST(RuntimeClass, EveryRecordIsKnownByNameBeforeMainRuns) {
  const struct {
    const char* lpszName;
    CRuntimeClass* pClass;
    CRuntimeClass* pBase;
    int nSize;
  } kRows[] = {
      {"CTestDoc", RUNTIME_CLASS(CTestDoc), RUNTIME_CLASS(CDocument), sizeof(CTestDoc)},
      {"CTestView", RUNTIME_CLASS(CTestView), RUNTIME_CLASS(CView), sizeof(CTestView)},
      {"CFrameWnd", RUNTIME_CLASS(CFrameWnd), RUNTIME_CLASS(CWnd), sizeof(CFrameWnd)},
      {"CWinApp", RUNTIME_CLASS(CWinApp), RUNTIME_CLASS(CCmdTarget), sizeof(CWinApp)},
      {"CSingleDocTemplate", RUNTIME_CLASS(CSingleDocTemplate), RUNTIME_CLASS(CDocTemplate),
       sizeof(CSingleDocTemplate)},
      {"CObject", RUNTIME_CLASS(CObject), nullptr, sizeof(CObject)},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.lpszName);
    // Comparing addresses shows that the lookup yields the very record RUNTIME_CLASS names, not
    // merely one with equal contents. The ASSERT also ends the test before a null result could be
    // dereferenced below.
    CRuntimeClass* pClass = CRuntimeClass::FromName(row.lpszName);
    ASSERT_EQ(pClass, row.pClass);
    EXPECT_STREQ(pClass->m_lpszClassName, row.lpszName);
    EXPECT_EQ(pClass->m_nObjectSize, row.nSize);
    EXPECT_EQ(pClass->m_wSchema, 0xFFFFu);
    EXPECT_EQ(pClass->m_pBaseClass, row.pBase);
    // Holds for the CObject row as well: a class counts as derived from itself.
    EXPECT_TRUE(pClass->IsDerivedFrom(RUNTIME_CLASS(CObject)));
  }
  EXPECT_EQ(CRuntimeClass::FromName("CNoSuchClass"), nullptr);
  EXPECT_FALSE(RUNTIME_CLASS(CTestDoc)->IsDerivedFrom(RUNTIME_CLASS(CView)));
}

TEST(RuntimeClass, CreatesObjectsByNameOnTheHeapAndInPlace) {
  // CreateObject hands over a heap object that the caller must delete, hence the unique_ptr.
  std::unique_ptr<CObject> pDoc(CRuntimeClass::FromName("CTestDoc")->CreateObject());
  ASSERT_NE(pDoc, nullptr);
  EXPECT_EQ(pDoc->GetRuntimeClass(), RUNTIME_CLASS(CTestDoc));
  EXPECT_TRUE(pDoc->IsKindOf(RUNTIME_CLASS(CDocument)));
  EXPECT_FALSE(pDoc->IsKindOf(RUNTIME_CLASS(CView)));

  CTestView::s_nConstructed = 0;
  // Raw storage has no alignment of its own beyond that of a char, so the strictest ordinary
  // alignment is asked for before an object is built in it.
  alignas(std::max_align_t) unsigned char buf[sizeof(CTestView)];
  CObject* pView = RUNTIME_CLASS(CTestView)->ConstructObject(buf);
  ASSERT_NE(pView, nullptr);
  EXPECT_EQ(CTestView::s_nConstructed, 1);
  EXPECT_EQ(pView->GetRuntimeClass(), RUNTIME_CLASS(CTestView));
  // The object sits in the local buffer, so only its destructor is run; delete would try to free
  // stack memory. After this the buffer is free for the attempt below.
  pView->~CObject();

  // A null address: the routine itself does nothing.
  EXPECT_EQ(RUNTIME_CLASS(CTestView)->m_pfnConstruct(nullptr), nullptr);
  EXPECT_EQ(RUNTIME_CLASS(CTestView)->ConstructObject(nullptr), nullptr);
  // Still 1 from the construction in the buffer, so neither call with a null address ran the
  // constructor.
  EXPECT_EQ(CTestView::s_nConstructed, 1);

  // The framework's own bases cannot be created by name.
  EXPECT_EQ(RUNTIME_CLASS(CDocument)->m_pfnConstruct, nullptr);
  EXPECT_EQ(RUNTIME_CLASS(CDocument)->CreateObject(), nullptr);
  EXPECT_EQ(RUNTIME_CLASS(CView)->ConstructObject(buf), nullptr);
}

// ---- Message maps ------------------------------------------------------------------------

class CBaseTarget : public CCmdTarget {
 public:
  void OnOne() { m_strCalls += "base1 "; }
  void OnTwo() { m_strCalls += "base2 "; }
  std::string m_strCalls;

  DECLARE_MESSAGE_MAP()
};
// CCmdTarget is named as the next map to search. ID 3 is in neither place, so on a plain
// CBaseTarget it ends up unhandled.
BEGIN_MESSAGE_MAP(CBaseTarget, CCmdTarget)
ON_COMMAND(1, OnOne)
ON_COMMAND(2, OnTwo)
END_MESSAGE_MAP()

class CDerivedTarget : public CBaseTarget {
 public:
  void OnOneAgain() { m_strCalls += "derived1 "; }
  void OnThree() { m_strCalls += "derived3 "; }

  DECLARE_MESSAGE_MAP()
};
// The second argument links this map to the base's. ID 1 matches here and the search stops, so
// OnOne is not called; ID 2 has no entry here and goes on to OnTwo.
BEGIN_MESSAGE_MAP(CDerivedTarget, CBaseTarget)
ON_COMMAND(1, OnOneAgain)
ON_COMMAND(3, OnThree)
END_MESSAGE_MAP()

TEST(MessageMap, OwnMapFirstThenTheBases) {
  const struct {
    bool bDerived;
    UINT nID;
    BOOL bHandled;
    const char* lpszCalls;
  } kRows[] = {
      {true, 1, TRUE, "derived1 "},  // the class's own entry hides its base's
      {true, 2, TRUE, "base2 "},     // found in the base's map
      {true, 3, TRUE, "derived3 "}, {true, 4, FALSE, ""}, {false, 1, TRUE, "base1 "},
      {false, 3, FALSE, ""},  // a base never sees its derived class's entries
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::to_string(row.nID) + (row.bDerived ? " derived" : " base"));
    // New objects for each row, so the log holds the calls of that row alone.
    CDerivedTarget derived;
    CBaseTarget base;
    // The call is made through a base reference, so the row for ID 1 on the derived object passes
    // only if the map is chosen by the object's actual class.
    CBaseTarget& target = row.bDerived ? derived : base;
    EXPECT_EQ(target.OnCmdMsg(row.nID), row.bHandled);
    EXPECT_EQ(target.m_strCalls, row.lpszCalls);
  }
}

// ---- The application's start-up and exit -------------------------------------------------

TEST_F(Framework, WinMainRunsStartUpThenExitAndReturnsTheExitStatus) {
  for (BOOL bInitResult : {FALSE, TRUE}) {
    SCOPED_TRACE(bInitResult ? "InitInstance TRUE" : "InitInstance FALSE");
    CTestApp app;
    app.m_bInitResult = bInitResult;
    const char* const argv[] = {"/usr/local/bin/testprog", "A", "b", nullptr};
    // The constructor alone has made this the current application; AfxWinMain takes no application
    // argument and relies on that.
    ASSERT_EQ(AfxGetApp(), &app);
    EXPECT_EQ(AfxWinMain(3, argv), 7);
    // A FALSE from InitInstance skips Run, yet ExitInstance follows in both cases and the status
    // stays 7.
    EXPECT_EQ(app.m_strCalls, bInitResult ? "InitApplication InitInstance Run ExitInstance "
                                          : "InitApplication InitInstance ExitInstance ");
    EXPECT_EQ(app.m_nArgc, 3);
    // Compares pointers: the application keeps the caller's array itself, so that array has to
    // outlive its use.
    EXPECT_EQ(app.m_lpArgv, argv);
    EXPECT_EQ(app.m_strExeName, CString("testprog"));
    EXPECT_EQ(app.m_strProfileName, CString((m_config.Path() + "/testmod/TESTMOD.INI").c_str()));
  }
  // The application of the last pass was destroyed at the end of the loop body, which cleared the
  // current one.
  EXPECT_EQ(AfxGetApp(), nullptr);
}

TEST_F(Framework, TitleComesFromTheStringTableOrTheExecutable) {
  const char* const argv[] = {"bin/testprog", nullptr};
  {
    // The inner braces end this application's life before the next is constructed, as there is one
    // current application at a time.
    CTestApp app;
    AfxWinInit(&app, 1, argv);
    EXPECT_EQ(app.m_strAppName, CString("Test Title"));
    EXPECT_EQ(AfxGetAppTitle(), CString("Test Title"));
    testing::internal::CaptureStderr();
    AfxMessageBox("Something failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Test Title: Something failed\n");
  }
  {
    // The string table still holds "Test Title", so this shows that a name given to the
    // constructor takes precedence.
    CTestApp app("Given Name");
    AfxWinInit(&app, 1, argv);
    EXPECT_EQ(AfxGetAppTitle(), CString("Given Name"));
  }
  {
    // With no tables there is neither a title string nor a module name, which leaves the
    // executable's name, "testprog" from "bin/testprog".
    AfxSetResources(nullptr);
    CTestApp app;
    AfxWinInit(&app, 1, argv);
    EXPECT_EQ(AfxGetAppTitle(), CString("testprog"));
    // Without a module name the executable's name also names the profile file.
    EXPECT_EQ(app.m_strProfileName, CString((m_config.Path() + "/testprog/TESTPROG.INI").c_str()));
  }
}

TEST_F(Framework, SetDialogBkColorRecordsLightGreyAndBlackUnlessTold) {
  CTestApp app;
  app.SetDialogBkColor();
  EXPECT_EQ(app.m_clrDialogBk, 0xC0C0C0u);
  EXPECT_EQ(app.m_clrDialogText, 0x000000u);
  app.SetDialogBkColor(RGB(1, 2, 3), RGB(4, 5, 6));
  // RGB puts red in the lowest byte: 1 + (2 << 8) + (3 << 16) is 0x030201.
  EXPECT_EQ(app.m_clrDialogBk, 0x030201u);
  EXPECT_EQ(app.m_clrDialogText, 0x060504u);
}

// ---- The standard profile settings -------------------------------------------------------

class StdProfile : public Framework {
 protected:
  // The tests assign this path to m_strProfileName themselves, since they do not call AfxWinInit.
  std::string Path() const { return m_config / "TEST.INI"; }
  // Backdates the file, so that any write shows in its modification time.
  void Backdate() const { BackdateFile(Path()); }
  // The qualification is needed: inside the class the bare name finds this member, which takes no
  // argument, and hides the helper.
  long ModificationTime() const { return testsupport::ModificationTime(Path()); }
};

TEST_F(StdProfile, ReadsEveryEntryWholeAndWritesNothingBack) {
  const std::string kLong(300, 'x');
  // Mixes what a reader must tolerate: a comment line, a section name and a key in lower case,
  // blanks around the equals sign and at the line's end, and an empty File3 that must not stop
  // File4 from being read.
  const std::string kBytes =
      "; recent files\r\n[recent file list]\r\nFile1=C:\\A.CPP\r\n  file2 = " + kLong +
      "  \r\nFile3=\r\nFile4=C:\\AFTER.H\r\n[Settings]\r\nPreviewPages = 2\r\n";
  WriteFileBytes(Path(), kBytes);
  // Has to follow the write above, which would otherwise set a current modification time.
  Backdate();
  CTestApp app;
  app.m_strProfileName = Path().c_str();
  app.LoadStdProfileSettings();
  EXPECT_EQ(app.m_strRecentFile[0], CString("C:\\A.CPP"));
  EXPECT_EQ(app.m_strRecentFile[1].str(), kLong);
  EXPECT_EQ(app.m_strRecentFile[2], CString(""));
  EXPECT_EQ(app.m_strRecentFile[3], CString("C:\\AFTER.H"));
  EXPECT_EQ(app.m_nNumPreviewPages, 2);
  app.ExitInstance();
  EXPECT_EQ(ReadFileBytes(Path()), kBytes);
  // Equal bytes alone would not reveal a rewrite with the same contents; the old time does.
  EXPECT_EQ(ModificationTime(), kBackdatedTime) << "the file was written";
}

TEST_F(StdProfile, ExitWritesTheListUpToTheFirstEmptyEntryAndPreviewPagesUnlessZero) {
  WriteFileBytes(Path(),
                 "[Recent File List]\nFile1=a\nFile2=b\nFile3=c\n[Settings]\nPreviewPages=5\n");
  CTestApp app;
  app.m_strProfileName = Path().c_str();
  app.LoadStdProfileSettings();
  // The list becomes "z", "", "q". Saving writes File1=z and stops at the empty second entry, so
  // File2=b and File3=c stay in the file and "q" is not saved. A page count of 0 likewise leaves
  // PreviewPages=5 alone.
  app.m_strRecentFile[0] = "z";
  app.m_strRecentFile[1] = "";
  app.m_strRecentFile[2] = "q";
  app.m_nNumPreviewPages = 0;
  app.ExitInstance();
  EXPECT_EQ(ReadFileBytes(Path()),
            "[Recent File List]\nFile1=z\nFile2=b\nFile3=c\n[Settings]\nPreviewPages=5\n");
  app.m_nNumPreviewPages = 9;
  app.ExitInstance();
  EXPECT_EQ(ReadFileBytes(Path()),
            "[Recent File List]\nFile1=z\nFile2=b\nFile3=c\n[Settings]\nPreviewPages=9\n");
}

TEST_F(StdProfile, MissingFileGivesDefaultsAndStaysMissing) {
  CTestApp app;
  app.m_strProfileName = Path().c_str();
  app.LoadStdProfileSettings();
  for (const CString& str : app.m_strRecentFile) EXPECT_TRUE(str.IsEmpty());
  EXPECT_EQ(app.m_nNumPreviewPages, 0);
  // Gives the exit something worth saving, so the file's absence afterwards shows that saving
  // updates an existing file but does not create one.
  app.m_strRecentFile[0] = "a";
  app.m_nNumPreviewPages = 3;
  app.ExitInstance();
  EXPECT_FALSE(FileExists(Path()));
}

// ---- Documents, frames and views ---------------------------------------------------------

TEST_F(Framework, NewDocumentMakesDocumentFrameAndViewByName) {
  CTestApp app;
  // The template gets class records, not objects; the document, frame and view are expected to
  // exist after OnFileNew.
  auto* pTemplate = new CSingleDocTemplate(kTestTemplate, RUNTIME_CLASS(CTestDoc),
                                           RUNTIME_CLASS(CTestFrame), RUNTIME_CLASS(CTestView));
  app.AddDocTemplate(pTemplate);
  ASSERT_EQ(app.GetDocTemplateCount(), 1);
  EXPECT_EQ(app.GetDocTemplate(0), pTemplate);

  app.OnFileNew();
  // The downcast relies on the template having been given CTestDoc; the IsKindOf check below
  // confirms it.
  auto* pDoc = static_cast<CTestDoc*>(pTemplate->GetOnlyDocument());
  ASSERT_NE(pDoc, nullptr);
  EXPECT_TRUE(pDoc->IsKindOf(RUNTIME_CLASS(CTestDoc)));
  EXPECT_EQ(pDoc->m_nNewCount, 1);
  EXPECT_EQ(pDoc->GetDocTemplate(), pTemplate);
  ASSERT_EQ(pDoc->GetViewCount(), 1);
  CView* pView = pDoc->GetView(0);
  EXPECT_TRUE(pView->IsKindOf(RUNTIME_CLASS(CTestView)));
  EXPECT_EQ(pView->GetDocument(), pDoc);
  CFrameWnd* pFrame = pTemplate->GetOnlyFrame();
  EXPECT_TRUE(pFrame->IsKindOf(RUNTIME_CLASS(CTestFrame)));
  EXPECT_EQ(pFrame->GetActiveView(), pView);

  // One document at a time: a second new document is the same one, made new again.
  pDoc->SetModifiedFlag();
  app.OnFileNew();
  EXPECT_EQ(pTemplate->GetOnlyDocument(), pDoc);
  EXPECT_EQ(pDoc->m_nNewCount, 2);
  // Making the document new again also drops the modified mark set just before.
  EXPECT_FALSE(pDoc->IsModified());

  app.OnFileOpen();
  EXPECT_EQ(pTemplate->GetOnlyDocument(), pDoc);
}

TEST_F(Framework, TemplateThatCannotMakeAClassLeavesNothing) {
  // A view class without a creation routine, and a creatable class that is no document.
  CSingleDocTemplate noView(kTestTemplate, RUNTIME_CLASS(CTestDoc), RUNTIME_CLASS(CTestFrame),
                            RUNTIME_CLASS(CView));
  EXPECT_EQ(noView.OpenNewDocument(), nullptr);
  // The document and frame classes can both be created, so null here means that no part of an
  // incomplete set is kept.
  EXPECT_EQ(noView.GetOnlyDocument(), nullptr);
  EXPECT_EQ(noView.GetOnlyFrame(), nullptr);
  CSingleDocTemplate viewAsDoc(kTestTemplate, RUNTIME_CLASS(CTestView), RUNTIME_CLASS(CTestFrame),
                               RUNTIME_CLASS(CTestView));
  // CTestView can be created by its record, so it is the kind of the object that makes this fail,
  // not its creation.
  EXPECT_EQ(viewAsDoc.OpenNewDocument(), nullptr);
}

TEST_F(Framework, DocStringPartsAreSeparatedByLineFeeds) {
  CSingleDocTemplate docTemplate(kTestTemplate, RUNTIME_CLASS(CTestDoc), RUNTIME_CLASS(CTestFrame),
                                 RUNTIME_CLASS(CTestView));
  const struct {
    CDocTemplate::DocStringIndex nIndex;
    BOOL bFound;
    const char* lpszText;
  } kRows[] = {
      {CDocTemplate::windowTitle, TRUE, "Window"},
      {CDocTemplate::docName, TRUE, "TestDoc"},
      {CDocTemplate::fileNewName, FALSE, ""},
      {CDocTemplate::filterExt, FALSE, ""},
      {CDocTemplate::regFileTypeId, TRUE, "Test.Doc"},
      {CDocTemplate::regFileTypeName, TRUE, "Test Doc"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.nIndex);
    // Starts with text so that the rows with an empty part show the output being cleared even when
    // the result is FALSE. An empty part is reported as not found.
    CString strPart("unchanged");
    EXPECT_EQ(docTemplate.GetDocString(strPart, row.nIndex), row.bFound);
    EXPECT_EQ(strPart, CString(row.lpszText));
  }
  // No string has the ID 99, so there are no parts to look in.
  CSingleDocTemplate noString(99, RUNTIME_CLASS(CTestDoc), RUNTIME_CLASS(CTestFrame),
                              RUNTIME_CLASS(CTestView));
  CString strPart;
  EXPECT_FALSE(noString.GetDocString(strPart, CDocTemplate::docName));
}

// ---- Dialogs -----------------------------------------------------------------------------

class CTestDlg : public CDialog {
 public:
  explicit CTestDlg(UINT nIDTemplate) : CDialog(nIDTemplate) {}
  std::string m_strExchanges;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    // Logs the direction of each exchange: "in " fills the dialog from its data, "out " brings the
    // data back.
    m_strExchanges += pDX->m_bSaveAndValidate ? "out " : "in ";
  }
};

TEST_F(Framework, DoModalShowsTheTemplatesTextsAndClosesWithTheDefaultButton) {
  CTestDlg dlg(kTestDialog);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Box: first line\nBox: second line\n");
  // One exchange before the dialog is shown and one after the default button, in that order.
  EXPECT_EQ(dlg.m_strExchanges, "in out ");

  // There is no dialog 99, so DoModal gives -1 without printing or exchanging anything.
  CTestDlg missing(99);
  testing::internal::CaptureStderr();
  EXPECT_EQ(missing.DoModal(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(missing.m_strExchanges, "");
}

}  // namespace
