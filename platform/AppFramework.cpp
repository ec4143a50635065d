/*
 * Creates objects from linked class records, routes command ids to handlers and runs an
 * application from start-up to exit. Static initialisers link the records into one list before
 * main, and the application's constructor stores itself in a file-wide pointer that AfxWinMain
 * picks up. AfxWinMain prepares names and the profile path first, because the later start-up steps
 * rely on them. A new-document command goes from the application to its first template, which
 * builds document, frame and view from their records. Views and documents point at each other, so
 * each destructor unhooks the other side.
 */
#include "platform/AppFramework.h"

#include <cassert>
#include <cstring>
#include <string>

#include "platform/CommandLine.h"
#include "platform/MessageBox.h"
#include "platform/Profile.h"
#include "platform/System.h"

// ---- Run-time class records --------------------------------------------------------------

CRuntimeClass* CRuntimeClass::pFirstClass = nullptr;

// Pushes the record at the head, so the list runs from newest to oldest. The head is
// constant-initialised to null before any dynamic initialiser runs, so records in other source
// files may register in any order. Registering one record twice would close the list into a loop
// and FromName might not end.
AFX_CLASSINIT::AFX_CLASSINIT(CRuntimeClass* pNewClass) {
  pNewClass->m_pNextClass = CRuntimeClass::pFirstClass;
  CRuntimeClass::pFirstClass = pNewClass;
}

CObject* CRuntimeClass::CreateObject() const {
  // Checked before allocating, because ConstructObject would return null for such a class and the
  // raw memory would leak.
  if (m_pfnConstruct == nullptr) return nullptr;
  void* p = ::operator new(static_cast<size_t>(m_nObjectSize));
  // No object exists yet if the constructor throws, so the raw memory is released here and the
  // exception passes on to the caller.
  try {
    return ConstructObject(p);
  } catch (...) {
    ::operator delete(p);
    throw;
  }
}

CObject* CRuntimeClass::ConstructObject(void* pThis) const {
  if (m_pfnConstruct == nullptr) return nullptr;
  return m_pfnConstruct(pThis);
}

// Walks the base links and compares record addresses, not names. A null pBaseClass gives FALSE,
// since the loop ends before null is compared.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
  for (const CRuntimeClass* pClass = this; pClass != nullptr; pClass = pClass->m_pBaseClass)
    if (pClass == pBaseClass) return TRUE;
  return FALSE;
}

// Linear search by exact, case-sensitive name. If two records share a name, the one registered
// last is found. lpszClassName must not be null, as strcmp reads it.
CRuntimeClass* CRuntimeClass::FromName(LPCSTR lpszClassName) {
  for (CRuntimeClass* pClass = pFirstClass; pClass != nullptr; pClass = pClass->m_pNextClass)
    if (std::strcmp(pClass->m_lpszClassName, lpszClassName) == 0) return pClass;
  return nullptr;
}

// Written out by hand because the macros need a base class to name. The null base pointer is what
// ends the walk in IsDerivedFrom.
CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xFFFF,
                                       nullptr,   nullptr,         nullptr};
static const AFX_CLASSINIT classInitCObject(RUNTIME_CLASS(CObject));

CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

void CObject::Serialize(CArchive& /*ar*/) {}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const {
  return GetRuntimeClass()->IsDerivedFrom(pClass);
}

// ---- Command targets ---------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, nullptr}};
  static const AFX_MSGMAP messageMap = {nullptr, entries};
  return &messageMap;
}

// GetMessageMap is virtual, so the search starts at the most derived map and a handler there hides
// a base's handler for the same id. Entries end at a null pfn, not at id 0. The function returns
// straight after the handler without touching the object again.
BOOL CCmdTarget::OnCmdMsg(UINT nID) {
  for (const AFX_MSGMAP* pMap = GetMessageMap(); pMap != nullptr; pMap = pMap->pBaseMap) {
    for (const AFX_MSGMAP_ENTRY* pEntry = pMap->lpEntries; pEntry->pfn != nullptr; ++pEntry) {
      if (pEntry->nID == nID) {
        (this->*pEntry->pfn)();
        return TRUE;
      }
    }
  }
  return FALSE;
}

// ---- Windows, documents and views --------------------------------------------------------

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)
IMPLEMENT_DYNAMIC(CView, CWnd)
IMPLEMENT_DYNAMIC(CFrameWnd, CWnd)
IMPLEMENT_DYNAMIC(CDocument, CCmdTarget)

CView::~CView() {
  // The pointer is already null if the document went first, so view and document may be destroyed
  // in either order.
  if (m_pDocument != nullptr) m_pDocument->RemoveView(this);
}

CFrameWnd::~CFrameWnd() { delete m_pViewActive; }

CView* CFrameWnd::CreateView(CRuntimeClass* pViewClass, CDocument* pDoc) {
  assert(m_pViewActive == nullptr);
  CObject* pObject = pViewClass->CreateObject();
  if (pObject == nullptr) return nullptr;
  // The record may name any creatable class, so the kind is checked before the static_cast, which
  // itself checks nothing.
  if (!pObject->IsKindOf(RUNTIME_CLASS(CView))) {
    delete pObject;
    return nullptr;
  }
  // From here the frame owns the view and its destructor deletes it; the document only keeps a
  // plain pointer.
  m_pViewActive = static_cast<CView*>(pObject);
  if (pDoc != nullptr) pDoc->AddView(m_pViewActive);
  return m_pViewActive;
}

CDocument::~CDocument() {
  // The views outlive this call, and without the reset ~CView would call RemoveView on a destroyed
  // document.
  for (CView* pView : m_vecViews) pView->m_pDocument = nullptr;
}

BOOL CDocument::OnNewDocument() {
  DeleteContents();
  m_strPathName.Empty();
  // Comes after DeleteContents so that an override which marks the document modified while
  // clearing it still leaves it unmodified.
  SetModifiedFlag(FALSE);
  return TRUE;
}

void CDocument::DeleteContents() {}

void CDocument::AddView(CView* pView) {
  assert(pView->m_pDocument == nullptr);
  m_vecViews.push_back(pView);
  pView->m_pDocument = this;
}

void CDocument::RemoveView(CView* pView) {
  for (auto it = m_vecViews.begin(); it != m_vecViews.end(); ++it) {
    if (*it == pView) {
      m_vecViews.erase(it);
      pView->m_pDocument = nullptr;
      // Leaves at once because erase invalidated the iterator. A view that is not in the list is
      // left untouched.
      return;
    }
  }
}

IMPLEMENT_DYNAMIC(CDocTemplate, CCmdTarget)

CDocTemplate::CDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass,
                           CRuntimeClass* pViewClass)
    : m_nIDResource(nIDResource),
      m_pDocClass(pDocClass),
      m_pFrameClass(pFrameClass),
      m_pViewClass(pViewClass) {}

BOOL CDocTemplate::GetDocString(CString& strString, DocStringIndex nIndex) const {
  strString.Empty();
  CString strAll;
  if (!AfxLoadString(m_nIDResource, strAll)) return FALSE;
  // Each pass drops one leading part. With "A\nB\nC" and nIndex 1, one pass leaves "B\nC" and the
  // cut below gives "B"; with nIndex 2, "C" has no line feed and is taken whole. Index 3 runs out
  // of line feeds and returns FALSE.
  for (int i = 0; i < nIndex; ++i) {
    int nLineFeed = strAll.Find('\n');
    if (nLineFeed < 0) return FALSE;
    strAll = strAll.Mid(nLineFeed + 1);
  }
  int nLineFeed = strAll.Find('\n');
  strString = nLineFeed < 0 ? strAll : strAll.Left(nLineFeed);
  return !strString.IsEmpty();
}

CDocument* CDocTemplate::CreateNewDocument() {
  CObject* pObject = m_pDocClass->CreateObject();
  if (pObject == nullptr) return nullptr;
  if (!pObject->IsKindOf(RUNTIME_CLASS(CDocument))) {
    delete pObject;
    return nullptr;
  }
  CDocument* pDoc = static_cast<CDocument*>(pObject);
  // Set only after construction, so GetDocTemplate still returns null inside the document's
  // constructor.
  pDoc->m_pDocTemplate = this;
  return pDoc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* pDoc) {
  CObject* pObject = m_pFrameClass->CreateObject();
  if (pObject == nullptr) return nullptr;
  if (!pObject->IsKindOf(RUNTIME_CLASS(CFrameWnd))) {
    delete pObject;
    return nullptr;
  }
  CFrameWnd* pFrame = static_cast<CFrameWnd*>(pObject);
  if (pFrame->CreateView(m_pViewClass, pDoc) == nullptr) {
    delete pFrame;
    return nullptr;
  }
  return pFrame;
}

IMPLEMENT_DYNAMIC(CSingleDocTemplate, CDocTemplate)

CSingleDocTemplate::CSingleDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass,
                                       CRuntimeClass* pFrameClass, CRuntimeClass* pViewClass)
    : CDocTemplate(nIDResource, pDocClass, pFrameClass, pViewClass) {}

CSingleDocTemplate::~CSingleDocTemplate() {
  // The frame takes its view along, and the view's destructor calls back into the document, which
  // is still alive at this point.
  delete m_pOnlyFrame;
  delete m_pOnlyDoc;
}

CDocument* CSingleDocTemplate::OpenNewDocument() {
  if (m_pOnlyDoc == nullptr) {
    CDocument* pDoc = CreateNewDocument();
    if (pDoc == nullptr) return nullptr;
    CFrameWnd* pFrame = CreateNewFrame(pDoc);
    if (pFrame == nullptr) {
      delete pDoc;
      return nullptr;
    }
    // Both members are set only once both objects exist, so a failed attempt leaves them null and
    // the next call starts afresh. If OnNewDocument fails below, the pair is kept and reused next
    // time.
    m_pOnlyDoc = pDoc;
    m_pOnlyFrame = pFrame;
  }
  return m_pOnlyDoc->OnNewDocument() ? m_pOnlyDoc : nullptr;
}

// ---- Dialogs -----------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDialog, CWnd)

int CDialog::DoModal() {
  const CDialogResource* pTemplate = AfxFindDialog(m_nIDTemplate);
  if (pTemplate == nullptr) return -1;
  CDataExchange dxIn(this, FALSE);
  DoDataExchange(&dxIn);
  // Stays -1 when the template has no default button; with several, the last one in the list wins.
  int nResult = -1;
  for (const CControlResource& control : pTemplate->controls) {
    // Its lines go the way of every message (a request's capture, else standard error).
    if (control.eKind == EControl::kLeftText)
      AfxPrintErrorLine(CString(pTemplate->lpszCaption) + ": " + control.lpszText);
    else if (control.eKind == EControl::kDefPushButton)
      nResult = static_cast<int>(control.nID);
  }
  // Closing with the default button takes the controls' data back, as OK does.
  CDataExchange dxOut(this, TRUE);
  DoDataExchange(&dxOut);
  return nResult;
}

void CDialog::DoDataExchange(CDataExchange* /*pDX*/) {}

// ---- The application ---------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

namespace {

CWinApp* g_pApp = nullptr;

const char kRecentFileSection[] = "Recent File List";
const char kSettingsSection[] = "Settings";

CString RecentFileKey(int nIndex) { return CString("File") + std::to_string(nIndex + 1).c_str(); }

// Changes only ASCII letters, independent of the locale; other bytes pass through as they are.
CString ToCase(LPCSTR lpsz, bool bUpper) {
  std::string s(lpsz);
  for (char& ch : s) {
    if (bUpper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (!bUpper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return CString(s.c_str());
}

}  // namespace

CWinApp::CWinApp(LPCSTR lpszAppName) {
  assert(g_pApp == nullptr);
  g_pApp = this;
  if (lpszAppName != nullptr) m_strAppName = lpszAppName;
}

CWinApp::~CWinApp() {
  // The templates go while g_pApp is still set, so destructors of their documents, frames and
  // views can still call AfxGetApp.
  for (CDocTemplate* pTemplate : m_vecTemplates) delete pTemplate;
  if (g_pApp == this) g_pApp = nullptr;
}

BOOL CWinApp::InitApplication() { return TRUE; }

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() { return ExitInstance(); }

int CWinApp::ExitInstance() {
  SaveStdProfileSettings();
  return m_nExitCode;
}

void CWinApp::SetDialogBkColor(COLORREF clrCtlBk, COLORREF clrCtlText) {
  m_clrDialogBk = clrCtlBk;
  m_clrDialogText = clrCtlText;
}

// The profile is read once for all its entries: most runs have none, and each look costs a
// look at the disk.
void CWinApp::LoadStdProfileSettings() {
  CString astrKeys[kRecentFileCount];
  CProfileLookup aLookups[kRecentFileCount + 1];
  for (int i = 0; i < kRecentFileCount; ++i) {
    astrKeys[i] = RecentFileKey(i);
    aLookups[i] = {kRecentFileSection, astrKeys[i], FALSE, CString()};
  }
  // The array has 4 + 1 = 5 slots: 0 to 3 for the recent files and 4 for the page count. This is a
  // reference, so it sees the result that the lookup stores in the slot.
  CProfileLookup& pages = aLookups[kRecentFileCount];
  pages = {kSettingsSection, "PreviewPages", FALSE, CString()};
  GetPrivateProfileValues(aLookups, kRecentFileCount + 1, m_strProfileName);
  for (int i = 0; i < kRecentFileCount; ++i)
    m_strRecentFile[i] = aLookups[i].bFound ? aLookups[i].strValue : CString();
  m_nNumPreviewPages = pages.bFound ? ParseProfileInt(pages.strValue) : 0;
}

void CWinApp::SaveStdProfileSettings() {
  // Stops at the first gap: with entries "a", "", "c" only File1 is written. If the settings were
  // not loaded or set, all are empty or 0 and nothing is written.
  for (int i = 0; i < kRecentFileCount && !m_strRecentFile[i].IsEmpty(); ++i)
    WriteProfileString(kRecentFileSection, RecentFileKey(i), m_strRecentFile[i]);
  if (m_nNumPreviewPages != 0)
    WriteProfileInt(kSettingsSection, "PreviewPages", m_nNumPreviewPages);
}

void CWinApp::AddDocTemplate(CDocTemplate* pTemplate) { m_vecTemplates.push_back(pTemplate); }

CString CWinApp::GetProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault) const {
  return GetPrivateProfileString(lpszSection, lpszEntry, lpszDefault, m_strProfileName);
}

int CWinApp::GetProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault) const {
  return GetPrivateProfileInt(lpszSection, lpszEntry, nDefault, m_strProfileName);
}

BOOL CWinApp::WriteProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, const CString& strValue) {
  return WritePrivateProfileString(lpszSection, lpszEntry, strValue, m_strProfileName);
}

BOOL CWinApp::WriteProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nValue) {
  return WritePrivateProfileInt(lpszSection, lpszEntry, nValue, m_strProfileName);
}

void CWinApp::OnFileNew() {
  if (!m_vecTemplates.empty()) m_vecTemplates.front()->OpenNewDocument();
}

void CWinApp::OnFileOpen() {}

CWinApp* AfxGetApp() { return g_pApp; }

void AfxWinInit(CWinApp* pApp, int argc, const char* const* argv) {
  pApp->m_nArgc = argc;
  pApp->m_lpArgv = argv;
  if (argc > 0 && argv[0] != nullptr) {
    // "/" ends a folder on every system; on Windows "\\" does too.
    LPCSTR lpszName = argv[0];
    // Moves the name start past each separator, so "/usr/bin/tool" ends as "tool" and a name
    // without separators stays whole.
    for (LPCSTR lpsz = argv[0]; *lpsz != '\0'; ++lpsz)
      if (*lpsz == '/' || *lpsz == AfxGetPathSeparator()) lpszName = lpsz + 1;
    pApp->m_strExeName = lpszName;
  }
  // A name given to the constructor comes first, then the string resource, then the executable's
  // name, which is why m_strExeName is filled above.
  if (pApp->m_strAppName.IsEmpty() && !AfxLoadString(AFX_IDS_APP_TITLE, pApp->m_strAppName))
    pApp->m_strAppName = pApp->m_strExeName;
  if (!pApp->m_strAppName.IsEmpty()) AfxSetAppTitle(pApp->m_strAppName);

  const CModuleResources* pResources = AfxGetResources();
  CString strModule = pResources != nullptr && pResources->pModule != nullptr
                          ? CString(pResources->pModule->lpszName)
                          : pApp->m_strExeName;
  pApp->m_strProfileName.Empty();
  // A module name "Tool" gives folder "tool" and file "TOOL.INI". With no module name the path
  // stays empty.
  if (!strModule.IsEmpty())
    pApp->m_strProfileName =
        ProfileFilePath(ToCase(strModule, false), ToCase(strModule, true) + ".INI");
}

int AfxWinMain(int argc, const char* const* argv) {
  CWinApp* pApp = AfxGetApp();
  assert(pApp != nullptr);
  AfxSetBinaryStreams();
  // The arguments as the system delivers them (on Windows, the raw command line).
  AfxGetArguments(argc, argv);
  AfxWinInit(pApp, argc, argv);
  // A failure here returns -1 without ExitInstance, so no settings are written; a FALSE from
  // InitInstance does go through ExitInstance and returns its status.
  if (!pApp->InitApplication()) return -1;
  if (!pApp->InitInstance()) return pApp->ExitInstance();
  return pApp->Run();
}
