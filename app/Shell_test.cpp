/*
 * Checks the shell's classes through their run-time class records: the frame, document and view
 * are found by name, created on the heap and built in given memory, while the application and the
 * about box answer with their base's record. The last test takes a created document through
 * OnNewDocument.
 */
#include "app/Shell.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/PelmoricApp.h"

namespace {

TEST(ShellClasses, CreatedByNameThroughTheirRecords) {
  const struct {
    const char* lpszName;
    CRuntimeClass* pClass;
    CRuntimeClass* pBase;
    int nBaseSize;
  } kRows[] = {
      {"CMainFrame", RUNTIME_CLASS(CMainFrame), RUNTIME_CLASS(CFrameWnd), sizeof(CFrameWnd)},
      {"CPelmoricDoc", RUNTIME_CLASS(CPelmoricDoc), RUNTIME_CLASS(CDocument), sizeof(CDocument)},
      {"CPelmoricView", RUNTIME_CLASS(CPelmoricView), RUNTIME_CLASS(CView), sizeof(CView)},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.lpszName);
    CRuntimeClass* pClass = CRuntimeClass::FromName(row.lpszName);
    ASSERT_EQ(pClass, row.pClass);
    EXPECT_EQ(pClass->m_nObjectSize, row.nBaseSize) << "no data of its own";
    EXPECT_EQ(pClass->m_wSchema, 0xFFFFu);
    EXPECT_EQ(pClass->m_pBaseClass, row.pBase);

    std::unique_ptr<CObject> pObject(pClass->CreateObject());
    ASSERT_NE(pObject, nullptr);
    EXPECT_EQ(pObject->GetRuntimeClass(), pClass);
    EXPECT_TRUE(pObject->IsKindOf(row.pBase));

    // Building in place needs memory that is aligned and large enough, so the size is checked
    // against these 256 bytes first.
    alignas(std::max_align_t) unsigned char buf[256];
    ASSERT_LE(pClass->m_nObjectSize, static_cast<int>(sizeof buf));
    CObject* pInPlace = pClass->ConstructObject(buf);
    ASSERT_NE(pInPlace, nullptr);
    EXPECT_EQ(pInPlace->GetRuntimeClass(), pClass);
    // The object lives in buf, so only its destructor is run; delete would hand stack memory to
    // the heap.
    pInPlace->~CObject();
    EXPECT_EQ(pClass->ConstructObject(nullptr), nullptr);
  }
}

TEST(ShellClasses, AppAndAboutBoxReportTheirBasesRecords) {
  EXPECT_EQ(theApp.GetRuntimeClass(), RUNTIME_CLASS(CWinApp));
  CAboutDlg aboutDlg;
  EXPECT_EQ(aboutDlg.GetRuntimeClass(), RUNTIME_CLASS(CDialog));
  EXPECT_EQ(aboutDlg.GetTemplateID(), 100u);
  EXPECT_EQ(aboutDlg.GetParentWnd(), nullptr);
  // Without a record of its own a class cannot be found by name.
  EXPECT_EQ(CRuntimeClass::FromName("CPelmoricApp"), nullptr);
  EXPECT_EQ(CRuntimeClass::FromName("CAboutDlg"), nullptr);
}

TEST(ShellClasses, NewDocumentSucceedsAndIsUnmodified) {
  std::unique_ptr<CObject> pObject(RUNTIME_CLASS(CPelmoricDoc)->CreateObject());
  auto* pDoc = static_cast<CPelmoricDoc*>(pObject.get());
  // Set first, so that the check below shows the flag was cleared.
  pDoc->SetModifiedFlag();
  EXPECT_EQ(pDoc->OnNewDocument(), TRUE);
  EXPECT_FALSE(pDoc->IsModified());
}

}  // namespace
