// Resources: what a program says about itself as constant data (strings, menus, accelerator
// tables, dialog templates, icons, the version block and the module settings), and the
// framework's own command and string ids. A program defines its tables once and hands them to
// the framework with AFX_RESOURCEINIT during static initialisation; the framework looks its
// strings and dialog templates up there. The tables are never copied or freed.
#pragma once

#include <cstddef>

#include "platform/CString.h"
#include "platform/Types.h"

// Command ids the framework knows.
enum : UINT {
  ID_FILE_NEW = 57600,
  ID_FILE_OPEN = 57601,
  ID_FILE_SAVE = 57603,
  ID_FILE_SAVE_AS = 57604,
  ID_FILE_MRU_FILE1 = 57616,  // the first entry of the recent-file list
  ID_EDIT_COPY = 57634,
  ID_EDIT_CUT = 57635,
  ID_EDIT_PASTE = 57637,
  ID_EDIT_UNDO = 57643,
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,
  ID_NEXT_PANE = 57680,
  ID_PREV_PANE = 57681,
};

// String ids the framework reads: the application's title and a status bar's idle prompt.
enum : UINT { AFX_IDS_APP_TITLE = 57344, AFX_IDS_IDLEMESSAGE = 57345 };

enum : UINT { IDC_STATIC = 0xFFFF };

// A constant array and its length, as the tables below hold their parts.
template <class T>
class CConstArray {
 public:
  constexpr CConstArray() = default;
  template <size_t N>
  constexpr CConstArray(const T (&aItems)[N])  // NOLINT: implicit, so tables read as data
      : m_pItems(aItems), m_nSize(static_cast<int>(N)) {}
  int GetSize() const { return m_nSize; }
  const T& operator[](int nIndex) const { return m_pItems[nIndex]; }
  const T* begin() const { return m_pItems; }
  const T* end() const { return m_pItems + m_nSize; }

 private:
  const T* m_pItems = nullptr;
  int m_nSize = 0;
};

struct CStringResource {
  UINT nID;
  LPCSTR lpszText;
};

// Menus: popups of items. A separator has no text and command 0.
enum : UINT { MF_STRING = 0x0000, MF_GRAYED = 0x0001, MF_SEPARATOR = 0x0800 };
struct CMenuItemResource {
  UINT nFlags;
  LPCSTR lpszText;  // "&Open...\tCtrl+O": & marks the mnemonic, a tab the shortcut's text
  UINT nID;
};
struct CPopupResource {
  LPCSTR lpszText;
  CConstArray<CMenuItemResource> items;
};
struct CMenuResource {
  UINT nID;
  CConstArray<CPopupResource> popups;
};

// Accelerator tables: keys that send commands.
enum : BYTE { FVIRTKEY = 0x01, FSHIFT = 0x04, FCONTROL = 0x08, FALT = 0x10 };
enum : WORD { VK_BACK = 0x08, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_F6 = 0x75 };
struct CAccelResource {
  BYTE fVirt;  // FVIRTKEY and the modifier keys
  WORD wKey;   // a virtual key: 'N' for the N key, VK_F6, ...
  UINT nCmd;
};
struct CAccelTableResource {
  UINT nID;
  CConstArray<CAccelResource> entries;
};

// Dialog templates, in dialog units.
enum : DWORD {
  DS_MODALFRAME = 0x00000080,
  WS_POPUP = 0x80000000,
  WS_CAPTION = 0x00C00000,
  WS_SYSMENU = 0x00080000,
};
enum class EControl { kIcon, kLeftText, kDefPushButton };
struct CControlResource {
  EControl eKind;
  LPCSTR lpszText;  // empty for an icon
  UINT nIconID;     // the icon resource an icon control shows; 0 for the others
  UINT nID;
  int x, y, cx, cy;
};
struct CDialogResource {
  UINT nID;
  DWORD dwStyle;
  LPCSTR lpszCaption;
  LPCSTR lpszFaceName;
  int nPointSize;
  int x, y, cx, cy;
  CConstArray<CControlResource> controls;
};

// Icons: one icon, several images of it in different sizes, from which the system picks the
// size it shows. In an image, one row of text is a line of pixels, each pixel one hex digit,
// an index into the standard 16-colour palette (0 black, 7 light grey, 8 dark grey, F white,
// ...), or '.' for a transparent pixel.
struct CIconImage {
  int nWidth, nHeight, nColors;
  CConstArray<LPCSTR> rows;  // nHeight rows of nWidth digits or dots
};
struct CIconResource {
  UINT nID;
  CConstArray<CIconImage> images;
};

// The version block: the fixed part, one block of named strings and the translation.
enum : DWORD { VOS_DOS_WINDOWS16 = 0x00010001, VFT_APP = 0x00000001 };
struct CVersionStringResource {
  LPCSTR lpszName;
  LPCSTR lpszValue;
};
struct CVersionResource {
  DWORD dwFileVersionMS, dwFileVersionLS;  // 1.0.0.1 is 0x00010000, 0x00000001
  DWORD dwProductVersionMS, dwProductVersionLS;
  DWORD dwFileFlagsMask, dwFileFlags;
  DWORD dwFileOS, dwFileType;
  LPCSTR lpszStringBlock;  // language and code page in hex digits: "040904E4"
  CConstArray<CVersionStringResource> strings;
  WORD wLanguage, wCodePage;  // the translation
};

// How the program was once linked: its module name (which also names the profile file), its
// description, and the sizes of its local heap and stack.
struct CModuleSettings {
  LPCSTR lpszName;
  LPCSTR lpszDescription;
  UINT nHeapSize, nStackSize;
};

struct CModuleResources {
  CConstArray<CStringResource> strings;
  CConstArray<CMenuResource> menus;
  CConstArray<CAccelTableResource> accelTables;
  CConstArray<CDialogResource> dialogs;
  CConstArray<CIconResource> icons;
  const CVersionResource* pVersion;
  const CModuleSettings* pModule;
};

// Makes pResources the tables the framework looks in (null: none).
void AfxSetResources(const CModuleResources* pResources);
// The tables, or null before a program handed any over.
const CModuleResources* AfxGetResources();

// Hands a program's tables over during static initialisation:
//   static const AFX_RESOURCEINIT initResources(&theResources);
struct AFX_RESOURCEINIT {
  explicit AFX_RESOURCEINIT(const CModuleResources* pResources) { AfxSetResources(pResources); }
};

// The text of string nID. FALSE, leaving strText alone, when there is no such string.
BOOL AfxLoadString(UINT nID, CString& strText);
// The dialog template nID, or null.
const CDialogResource* AfxFindDialog(UINT nID);
// A version as its four parts: 0x00010000, 0x00000001 gives "1.0.0.1".
CString AfxFormatVersion(DWORD dwVersionMS, DWORD dwVersionLS);
