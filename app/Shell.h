// The shell's classes. The document template of resource 2 names the frame, the document and
// the view; the framework would create them by name through their run-time class records, but
// no run does, since the application ends before any window exists. The about box is shown by
// the application's about command. None adds data to its base.
#pragma once

#include "platform/AppFramework.h"

class CMainFrame : public CFrameWnd {
  DECLARE_DYNCREATE(CMainFrame)

 public:
  ~CMainFrame() override = default;

 protected:
  CMainFrame() = default;

  DECLARE_MESSAGE_MAP()
};

class CPelmoricDoc : public CDocument {
  DECLARE_DYNCREATE(CPelmoricDoc)

 public:
  ~CPelmoricDoc() override = default;
  // Stores and loads nothing: the document holds no data.
  void Serialize(CArchive& ar) override;
  // The base's new document; TRUE when that succeeded.
  BOOL OnNewDocument() override;

 protected:
  CPelmoricDoc() = default;

  DECLARE_MESSAGE_MAP()
};

class CPelmoricView : public CView {
  DECLARE_DYNCREATE(CPelmoricView)

 public:
  ~CPelmoricView() override = default;

 protected:
  CPelmoricView() = default;
  // Draws nothing.
  void OnDraw(CDC* pDC) override;

  DECLARE_MESSAGE_MAP()
};

// The about box, dialog 100: the icon, "Pelmoric Application Version 1.0" and OK.
class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
  ~CAboutDlg() override = default;

 protected:
  // Exchanges nothing: the box has no data.
  void DoDataExchange(CDataExchange* pDX) override;

  DECLARE_MESSAGE_MAP()
};
