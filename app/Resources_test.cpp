/*
 * Checks the resource tables against each other and against what the framework hands out. The
 * strings and the dialog are fetched through the framework's own lookups, which also proves that
 * the registration took place; menus, accelerators and icons are read straight from theResources.
 * Identifiers that must agree between two tables are followed from one to the other, as the
 * compiler cannot check them.
 */
#include "app/Resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/MessageBox.h"

namespace {

TEST(Resources, HandedToTheFrameworkBeforeMainRuns) {
  EXPECT_EQ(AfxGetResources(), &theResources);
  // The numbers are spelled out, not taken from the constants, so a constant that changes its
  // value makes a lookup fail.
  const struct {
    UINT nID;
    const char* lpszText;
  } kRows[] = {
      {57344, "Pelmoric Windows Application"},
      {57345, "Ready"},
      {2,
       "Pelmoric Windows Application\nPelmoric\nPelmoric Document\n\n\nPelmoric.Document\n"
       "Pelmoric Document"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.nID);
    CString strText;
    EXPECT_TRUE(AfxLoadString(row.nID, strText));
    EXPECT_EQ(strText, CString(row.lpszText));
  }
  EXPECT_EQ(AfxFormatVersion(theResources.pVersion->dwFileVersionMS,
                             theResources.pVersion->dwFileVersionLS),
            CString("1.0.0.1"));
}

TEST(Resources, EveryAcceleratorSendsAMenuCommandOrMovesBetweenPanes) {
  std::set<UINT> setCommands = {ID_NEXT_PANE, ID_PREV_PANE};
  ASSERT_EQ(theResources.menus.GetSize(), 1);
  ASSERT_EQ(theResources.menus[0].nID, IDR_MAINFRAME);
  // Separators are left out because their id 0 is no command. The grayed recent-file item has
  // other flags and does count.
  for (const CPopupResource& popup : theResources.menus[0].popups)
    for (const CMenuItemResource& item : popup.items)
      if (item.nFlags != MF_SEPARATOR) setCommands.insert(item.nID);
  ASSERT_EQ(theResources.accelTables.GetSize(), 1);
  ASSERT_EQ(theResources.accelTables[0].nID, IDR_MAINFRAME);
  for (const CAccelResource& accel : theResources.accelTables[0].entries) {
    SCOPED_TRACE(accel.wKey);
    EXPECT_TRUE(accel.fVirt & FVIRTKEY);
    EXPECT_EQ(setCommands.count(accel.nCmd), 1u);
  }
}

TEST(Resources, AboutBoxControlsLieInsideItAndItsIconExists) {
  const CDialogResource* pDialog = AfxFindDialog(IDD_ABOUTBOX);
  ASSERT_NE(pDialog, nullptr);
  EXPECT_STREQ(pDialog->lpszCaption, "About Pelmoric");
  int nDefaultButtons = 0;
  for (const CControlResource& control : pDialog->controls) {
    SCOPED_TRACE(control.lpszText);
    EXPECT_GE(control.x, 0);
    EXPECT_GE(control.y, 0);
    // The far edge counts, not just the corner: the icon's bottom is 17 + 20 = 37, within the
    // height of 55.
    EXPECT_LE(control.x + control.cx, pDialog->cx);
    EXPECT_LE(control.y + control.cy, pDialog->cy);
    if (control.eKind == EControl::kDefPushButton) {
      ++nDefaultButtons;
      EXPECT_EQ(control.nID, static_cast<UINT>(IDOK));
    }
    if (control.eKind == EControl::kIcon) {
      bool bFound = false;
      for (const CIconResource& icon : theResources.icons) bFound |= icon.nID == control.nIconID;
      EXPECT_TRUE(bFound) << "icon " << control.nIconID;
    }
  }
  EXPECT_EQ(nDefaultButtons, 1);
}

// One icon in two sizes, 16 and 32 pixels square, in 16 colours, on a transparent ground: the
// corners are transparent and the page in the middle is not.
TEST(Resources, IconHasSixteenAndThirtyTwoSquareImagesWithATransparentGround) {
  ASSERT_EQ(theResources.icons.GetSize(), 1);
  const CIconResource& icon = theResources.icons[0];
  EXPECT_EQ(icon.nID, IDR_MAINFRAME);
  ASSERT_EQ(icon.images.GetSize(), 2);
  const int anSizes[] = {16, 32};
  for (int i = 0; i < 2; ++i) {
    const CIconImage& image = icon.images[i];
    SCOPED_TRACE(image.nWidth);
    EXPECT_EQ(image.nWidth, anSizes[i]);
    EXPECT_EQ(image.nHeight, anSizes[i]);
    EXPECT_EQ(image.nColors, 16);
    // Stops the test before the corner checks below index a row that is not there.
    ASSERT_EQ(image.rows.GetSize(), image.nHeight);
    for (LPCSTR lpszRow : image.rows) {
      ASSERT_EQ(std::strlen(lpszRow), static_cast<size_t>(image.nWidth));
      // strspn counts the leading characters found in the set, so it equals the length only when
      // the whole row is valid; a lower-case digit would fail.
      EXPECT_EQ(std::strspn(lpszRow, ".0123456789ABCDEF"), std::strlen(lpszRow)) << lpszRow;
    }
    const int nLast = image.nWidth - 1;
    for (int n : {0, nLast}) {
      EXPECT_EQ(image.rows[0][n], '.');
      EXPECT_EQ(image.rows[nLast][n], '.');
    }
    // For the small image this is row 8, column 8, an 'F' of the page; for the large one row 16,
    // column 16, a '9' of the section's contents.
    EXPECT_NE(image.rows[image.nHeight / 2][image.nWidth / 2], '.');
  }
}

}  // namespace
