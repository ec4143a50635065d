// Our application framework: objects with run-time class records (so that a class can be
// created by name), command targets with message maps, the application object with its
// start-up and exit, the single-document arrangement (template, frame, document, view) and
// modal dialogs.
//
// There is no window system underneath: frames, views and dialogs have no picture and there is
// no message queue. A program defines one global object of a CWinApp subclass; its main hands
// argc and argv to AfxWinMain, which runs that object's InitApplication and InitInstance, then
// ExitInstance, and returns what ExitInstance returns as the process's exit status.
//
// Ownership: the application owns its document templates; a template owns the document it made
// and that document's frame; a frame owns its view. Programmer errors are asserts; nothing here
// raises an exception of its own.
#pragma once

#include <new>
#include <vector>

#include "platform/CString.h"
#include "platform/Resource.h"
#include "platform/Types.h"

class CArchive;
class CDC;  // a drawing surface; the console has none, so views are never asked to draw
class CDocTemplate;
class CDocument;
class CFile;
class CObject;
class CView;

// ---- Run-time class records --------------------------------------------------------------

// What the framework knows of a class: its name, the size of its objects, its schema (0xFFFF:
// creatable by name, never serialised), how to construct one in place, and its base's record.
// Every record is linked into one list of known classes during static initialisation, so by the
// time main runs every class can be found by name.
struct CRuntimeClass {
  LPCSTR m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;
  // Constructs an object in place at p and returns it; does nothing and returns null for a
  // null p. Null for a class that cannot be created by name.
  CObject* (*m_pfnConstruct)(void* p);
  CRuntimeClass* m_pBaseClass;  // null for CObject
  CRuntimeClass* m_pNextClass;  // the list of known classes

  // A new object of this class on the heap (delete it), or null when the class cannot be
  // created by name.
  CObject* CreateObject() const;
  // Constructs an object in place at pThis, which must offer m_nObjectSize suitably aligned
  // bytes; the caller destroys it (pObject->~CObject()). Null, doing nothing, for a null pThis
  // or a class that cannot be created by name.
  CObject* ConstructObject(void* pThis) const;
  // TRUE when this is pBaseClass or derives from it.
  BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;

  // The known class named lpszClassName ("CMainFrame"), or null.
  static CRuntimeClass* FromName(LPCSTR lpszClassName);
  static CRuntimeClass* pFirstClass;  // head of the list of known classes
};

// Links a record into the list of known classes; IMPLEMENT_DYNAMIC defines one per class.
struct AFX_CLASSINIT {
  explicit AFX_CLASSINIT(CRuntimeClass* pNewClass);
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// In a class: it has a record of its own. DECLARE_DYNCREATE: and can be created by name (its
// default constructor may then be protected).
#define DECLARE_DYNAMIC(class_name)       \
 public:                                  \
  static CRuntimeClass class##class_name; \
  CRuntimeClass* GetRuntimeClass() const override;
#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* Construct(void* p);

// In the class's source file, with its direct base.
#define AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, pfnConstruct)                \
  CRuntimeClass class_name::class##class_name = {                                            \
      #class_name, sizeof(class_name), 0xFFFF, pfnConstruct, RUNTIME_CLASS(base_class_name), \
      nullptr};                                                                              \
  static const AFX_CLASSINIT classInit##class_name(RUNTIME_CLASS(class_name));               \
  CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }
#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
  AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)
#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                       \
  CObject* class_name::Construct(void* p) {                                    \
    return p != nullptr ? static_cast<CObject*>(new (p) class_name) : nullptr; \
  }                                                                            \
  AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, class_name::Construct)

// The root of the framework's classes.
class CObject {
 public:
  virtual ~CObject() = default;
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;

  virtual CRuntimeClass* GetRuntimeClass() const;
  // Stores the object into ar or loads it from ar; the base stores and loads nothing.
  virtual void Serialize(CArchive& ar);
  BOOL IsKindOf(const CRuntimeClass* pClass) const;

  static CRuntimeClass classCObject;

 protected:
  CObject() = default;
};

// Where a document is stored to or loaded from: a file and a direction.
class CArchive {
 public:
  enum Mode : UINT { store = 0, load = 1 };
  CArchive(CFile* pFile, UINT nMode) : m_pFile(pFile), m_nMode(nMode) {}
  BOOL IsStoring() const { return m_nMode == store; }
  BOOL IsLoading() const { return m_nMode == load; }
  CFile* GetFile() const { return m_pFile; }

 private:
  CFile* m_pFile;
  UINT m_nMode;
};

// ---- Command targets and message maps ----------------------------------------------------

class CCmdTarget;
typedef void (CCmdTarget::*AFX_PMSG)();

// One command of a message map and the member that handles it.
struct AFX_MSGMAP_ENTRY {
  UINT nID;
  AFX_PMSG pfn;  // null ends the entries
};
struct AFX_MSGMAP {
  const AFX_MSGMAP* pBaseMap;  // the base class's map, searched next; null after CCmdTarget's
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// In a class with commands of its own (leaves the access at protected):
#define DECLARE_MESSAGE_MAP()                       \
 public:                                            \
  const AFX_MSGMAP* GetMessageMap() const override; \
                                                    \
 protected:                                         \
  static const AFX_MSGMAP* GetThisMessageMap();

// In its source file:
//   BEGIN_MESSAGE_MAP(CPelmoricApp, CWinApp)
//     ON_COMMAND(ID_APP_ABOUT, OnAppAbout)
//     ON_COMMAND(ID_FILE_NEW, CWinApp::OnFileNew)
//   END_MESSAGE_MAP()
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    using ThisClass [[maybe_unused]] = theClass;                                    \
    using TheBaseClass = baseClass;                                                 \
    static const AFX_MSGMAP_ENTRY messageEntries[] = {
#define ON_COMMAND(id, memberFxn) {id, static_cast<AFX_PMSG>(&ThisClass::memberFxn)},
#define END_MESSAGE_MAP()                                                                   \
  { 0, nullptr }                                                                            \
  }                                                                                         \
  ;                                                                                         \
  static const AFX_MSGMAP messageMap = {TheBaseClass::GetThisMessageMap(), messageEntries}; \
  return &messageMap;                                                                       \
  }

// An object that handles commands through its message map.
class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)

 public:
  // Runs the handler of command nID from the first map of the chain (the class's own, then its
  // base's, ...) that has one. FALSE when none has.
  BOOL OnCmdMsg(UINT nID);
  // The class's map; CCmdTarget's is empty and ends the chain.
  virtual const AFX_MSGMAP* GetMessageMap() const;

 protected:
  CCmdTarget() = default;
  static const AFX_MSGMAP* GetThisMessageMap();
};

// ---- Windows, documents and views --------------------------------------------------------

// The base of frames, views and dialogs. None is ever on screen: there is no window system.
class CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)

 protected:
  CWnd() = default;
};

// What a document shows itself through. It belongs to its frame and knows its document.
class CView : public CWnd {
  DECLARE_DYNAMIC(CView)

 public:
  ~CView() override;
  CDocument* GetDocument() const { return m_pDocument; }

 protected:
  CView() = default;
  // Draws the document on pDC.
  virtual void OnDraw(CDC* pDC) = 0;

 private:
  friend class CDocument;
  CDocument* m_pDocument = nullptr;
};

// A main window that holds one view.
class CFrameWnd : public CWnd {
  DECLARE_DYNAMIC(CFrameWnd)

 public:
  CFrameWnd() = default;
  ~CFrameWnd() override;  // destroys the view
  CView* GetActiveView() const { return m_pViewActive; }
  // Creates a view of pViewClass by name, attaches it to pDoc and makes it this frame's view.
  // Null, changing nothing, when the class cannot be created or is no view.
  // REQUIRES: the frame has no view yet.
  CView* CreateView(CRuntimeClass* pViewClass, CDocument* pDoc);

 private:
  CView* m_pViewActive = nullptr;
};

// The data a program works on. It knows its views (it does not own them) and its template.
class CDocument : public CCmdTarget {
  DECLARE_DYNAMIC(CDocument)

 public:
  ~CDocument() override;  // detaches the views

  // Makes the document new and empty: DeleteContents, no path, not modified. TRUE on success.
  virtual BOOL OnNewDocument();
  // Drops the document's data; the base has none.
  virtual void DeleteContents();

  BOOL IsModified() const { return m_bModified; }
  void SetModifiedFlag(BOOL bModified = TRUE) { m_bModified = bModified; }
  const CString& GetPathName() const { return m_strPathName; }
  CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }

  // REQUIRES: pView belongs to no document.
  void AddView(CView* pView);
  void RemoveView(CView* pView);
  int GetViewCount() const { return static_cast<int>(m_vecViews.size()); }
  CView* GetView(int nIndex) const { return m_vecViews[static_cast<size_t>(nIndex)]; }

 protected:
  CDocument() = default;

 private:
  friend class CDocTemplate;
  BOOL m_bModified = FALSE;
  CString m_strPathName;
  CDocTemplate* m_pDocTemplate = nullptr;
  std::vector<CView*> m_vecViews;
};

// What a kind of document is made of: the resource id of its strings (and of the frame's menu
// and accelerators) and the classes of its document, frame and view, created by name.
class CDocTemplate : public CCmdTarget {
  DECLARE_DYNAMIC(CDocTemplate)

 public:
  // The parts of the template's string, separated by line feeds.
  enum DocStringIndex {
    windowTitle,
    docName,
    fileNewName,
    filterName,
    filterExt,
    regFileTypeId,
    regFileTypeName,
  };

  UINT GetResourceID() const { return m_nIDResource; }
  CRuntimeClass* GetDocClass() const { return m_pDocClass; }
  CRuntimeClass* GetFrameClass() const { return m_pFrameClass; }
  CRuntimeClass* GetViewClass() const { return m_pViewClass; }
  // Part nIndex of string m_nIDResource ("Pelmoric Windows Application\nPelmoric\n..." gives
  // "Pelmoric" for docName). FALSE, with strString empty, when the string or the part is
  // missing or the part is empty.
  BOOL GetDocString(CString& strString, DocStringIndex nIndex) const;

  // Makes a new, empty document with its frame and view; see CSingleDocTemplate.
  virtual CDocument* OpenNewDocument() = 0;

 protected:
  CDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass,
               CRuntimeClass* pViewClass);
  // A document of m_pDocClass, or null when it cannot be created or is no document.
  CDocument* CreateNewDocument();
  // A frame of m_pFrameClass holding a view of m_pViewClass on pDoc, or null (nothing left).
  CFrameWnd* CreateNewFrame(CDocument* pDoc);

 private:
  UINT m_nIDResource;
  CRuntimeClass* m_pDocClass;
  CRuntimeClass* m_pFrameClass;
  CRuntimeClass* m_pViewClass;
};

// A template of one document at a time, as a program with one main window has.
class CSingleDocTemplate : public CDocTemplate {
  DECLARE_DYNAMIC(CSingleDocTemplate)

 public:
  // The classes come in the order document, frame, view.
  CSingleDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass,
                     CRuntimeClass* pViewClass);
  ~CSingleDocTemplate() override;  // destroys the frame (and view), then the document

  // The first call creates the document, its frame and its view by name; later calls reuse
  // them. Then the document's OnNewDocument runs. Returns the document, or null when a class
  // cannot be created (nothing is left of this call) or OnNewDocument fails.
  CDocument* OpenNewDocument() override;
  CDocument* GetOnlyDocument() const { return m_pOnlyDoc; }
  CFrameWnd* GetOnlyFrame() const { return m_pOnlyFrame; }

 private:
  CDocument* m_pOnlyDoc = nullptr;
  CFrameWnd* m_pOnlyFrame = nullptr;
};

// ---- Dialogs -----------------------------------------------------------------------------

// The direction of a dialog's data exchange: into the controls, or back out of them.
class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
      : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
  BOOL m_bSaveAndValidate;  // TRUE: from the controls into the members
  CWnd* m_pDlgWnd;
};

// A dialog box built from a dialog template.
class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)

 public:
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr)
      : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

  // Shows the dialog and returns when it is closed. On the console the box is one line on
  // standard error for each text of the template, "caption: text" ("About Pelmoric: Pelmoric
  // Application Version 1.0"), and it closes at once with its default button. DoDataExchange
  // fills the controls before and reads them back after. Returns the default button's id
  // (IDOK), or -1 when there is no template nIDTemplate.
  virtual int DoModal();
  UINT GetTemplateID() const { return m_nIDTemplate; }
  CWnd* GetParentWnd() const { return m_pParentWnd; }  // the box's owner; null: none

 protected:
  // Moves data between the members and the controls; the base moves nothing.
  virtual void DoDataExchange(CDataExchange* pDX);

 private:
  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;
};

// ---- The application ---------------------------------------------------------------------

typedef DWORD COLORREF;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | static_cast<COLORREF>(g) << 8 | static_cast<COLORREF>(b) << 16;
}

// The application: one object per program, found by AfxGetApp. Its constructor makes it the
// program's application; AfxWinMain starts it up and ends it.
class CWinApp : public CCmdTarget {
  DECLARE_DYNAMIC(CWinApp)

 public:
  enum { kRecentFileCount = 4 };

  // lpszAppName null: the name comes from string AFX_IDS_APP_TITLE, or else is the
  // executable's name. REQUIRES: no other application object exists.
  explicit CWinApp(LPCSTR lpszAppName = nullptr);
  ~CWinApp() override;  // destroys the document templates

  // Once per program, before InitInstance; the base does nothing and returns TRUE.
  virtual BOOL InitApplication();
  // The program's start-up. TRUE would go on to Run; FALSE goes straight to ExitInstance. The
  // base returns TRUE.
  virtual BOOL InitInstance();
  // With no message queue on the console, Run goes straight to ExitInstance.
  virtual int Run();
  // Writes the standard profile settings back (see LoadStdProfileSettings) and returns the exit
  // status, m_nExitCode.
  virtual int ExitInstance();

  // Records the colours of dialog and message boxes (light grey and black unless told). The
  // console's boxes have no colours, so nothing else changes.
  void SetDialogBkColor(COLORREF clrCtlBk = RGB(192, 192, 192), COLORREF clrCtlText = RGB(0, 0, 0));
  // Reads the recent-file list (File1 to File4 of "Recent File List", empty when missing) and
  // "PreviewPages" of "Settings" (0 when missing) from the profile file. ExitInstance writes
  // the list back from File1 up to the first empty entry, and PreviewPages when it is not 0;
  // a value the file already holds is not written, so the file stays as it was.
  void LoadStdProfileSettings();
  // Takes ownership of pTemplate.
  void AddDocTemplate(CDocTemplate* pTemplate);
  int GetDocTemplateCount() const { return static_cast<int>(m_vecTemplates.size()); }
  CDocTemplate* GetDocTemplate(int nIndex) const {
    return m_vecTemplates[static_cast<size_t>(nIndex)];
  }

  // The profile file's values (platform/Profile.h), in the file m_strProfileName.
  CString GetProfileString(LPCSTR lpszSection, LPCSTR lpszEntry,
                           LPCSTR lpszDefault = nullptr) const;
  int GetProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault) const;
  BOOL WriteProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, const CString& strValue);
  BOOL WriteProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nValue);

  // The new-document command: the first template makes a new document.
  void OnFileNew();
  // The open-document command. It would ask for a file name; the console has no file dialog,
  // so the question ends as if cancelled and nothing is opened.
  void OnFileOpen();

  // Set by AfxWinInit.
  CString m_strAppName;      // the title of every message box
  CString m_strExeName;      // the last part of argv[0]
  CString m_strProfileName;  // the profile file's path; empty when it has no place
  int m_nArgc = 0;
  const char* const* m_lpArgv = nullptr;

  COLORREF m_clrDialogBk = RGB(255, 255, 255);
  COLORREF m_clrDialogText = RGB(0, 0, 0);
  CString m_strRecentFile[kRecentFileCount];
  int m_nNumPreviewPages = 0;
  int m_nExitCode = 0;  // what ExitInstance returns

 private:
  void SaveStdProfileSettings();

  std::vector<CDocTemplate*> m_vecTemplates;
};

// The program's application object, or null when there is none.
CWinApp* AfxGetApp();

// Prepares the application for start-up: the command line, the executable's name, the
// application's name (set as the title of message boxes) and the profile file's path, which is
// PELMORIC.INI in the folder pelmoric for the module name "PELMORIC" (platform/Profile.h says
// where that folder lies).
void AfxWinInit(CWinApp* pApp, int argc, const char* const* argv);

// The program's body: AfxWinInit, InitApplication, InitInstance, then ExitInstance (through Run
// when InitInstance returns TRUE). Returns the exit status. The arguments are the system's
// (AfxGetArguments, platform/CommandLine.h): on Windows, the raw command line instead of argv.
// REQUIRES: the program has an application object.
int AfxWinMain(int argc, const char* const* argv);
