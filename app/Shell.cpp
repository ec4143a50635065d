/*
 * Gives the frame, document and view the run-time class records that creation by name relies on,
 * and all four classes message maps without entries, so that messages go on to the base's map.
 */
#include "app/Shell.h"

#include "app/Resources.h"

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
END_MESSAGE_MAP()

IMPLEMENT_DYNCREATE(CPelmoricDoc, CDocument)

BEGIN_MESSAGE_MAP(CPelmoricDoc, CDocument)
END_MESSAGE_MAP()

BOOL CPelmoricDoc::OnNewDocument() { return CDocument::OnNewDocument() ? TRUE : FALSE; }

void CPelmoricDoc::Serialize(CArchive& /*ar*/) {}

IMPLEMENT_DYNCREATE(CPelmoricView, CView)

BEGIN_MESSAGE_MAP(CPelmoricView, CView)
END_MESSAGE_MAP()

void CPelmoricView::OnDraw(CDC* /*pDC*/) {}

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX, nullptr) {}

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

void CAboutDlg::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }
