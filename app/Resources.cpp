/*
 * Holds the program's resources as constant tables and registers them with the framework before
 * main runs. Small tables are named by larger ones, such as items by a popup and popups by a menu,
 * up to theResources, which gathers them all. Identifiers tie the tables together: a menu item and
 * an accelerator act alike when they carry the same command, and the about box finds its icon by
 * number.
 */
#include "app/Resources.h"

#include "platform/MessageBox.h"

namespace {

// The frame's string is seven fields parted by line feeds, told apart by position. The three in a
// row leave the filter name and extension empty; with one fewer, "Pelmoric.Document" would move
// into the extension's place.
const CStringResource kStrings[] = {
    // window title, document name, new-document type, filter name and extension (none),
    // registered type id and name
    {IDR_MAINFRAME,
     "Pelmoric Windows Application\nPelmoric\nPelmoric Document\n\n\nPelmoric.Document\n"
     "Pelmoric Document"},
    {AFX_IDS_APP_TITLE, "Pelmoric Windows Application"},
    {AFX_IDS_IDLEMESSAGE, "Ready"},
};

// What follows \t is only shown beside the item. The key itself works through kMainAccelerators,
// so a changed shortcut has to be changed in both tables.
const CMenuItemResource kFileMenu[] = {
    {MF_STRING, "&New\tCtrl+N", ID_FILE_NEW},
    {MF_STRING, "&Open...\tCtrl+O", ID_FILE_OPEN},
    {MF_STRING, "&Save\tCtrl+S", ID_FILE_SAVE},
    {MF_STRING, "Save &As...", ID_FILE_SAVE_AS},
    {MF_SEPARATOR, nullptr, 0},
    {MF_STRING | MF_GRAYED, "Recent File", ID_FILE_MRU_FILE1},
    {MF_SEPARATOR, nullptr, 0},
    {MF_STRING, "E&xit", ID_APP_EXIT},
};
const CMenuItemResource kEditMenu[] = {
    {MF_STRING, "&Undo\tCtrl+Z", ID_EDIT_UNDO},   {MF_SEPARATOR, nullptr, 0},
    {MF_STRING, "Cu&t\tCtrl+X", ID_EDIT_CUT},     {MF_STRING, "&Copy\tCtrl+C", ID_EDIT_COPY},
    {MF_STRING, "&Paste\tCtrl+V", ID_EDIT_PASTE},
};
const CMenuItemResource kHelpMenu[] = {
    {MF_STRING, "&About Pelmoric...", ID_APP_ABOUT},
};
const CPopupResource kMainMenu[] = {
    {"&File", kFileMenu},
    {"&Edit", kEditMenu},
    {"&Help", kHelpMenu},
};
const CMenuResource kMenus[] = {{IDR_MAINFRAME, kMainMenu}};

// With FVIRTKEY the key is a virtual key code, which for a letter is its upper-case character.
// Write 'N', not 'n': the code of 'n' is the decimal key of the number pad.
const BYTE kCtrl = FVIRTKEY | FCONTROL;
const BYTE kShift = FVIRTKEY | FSHIFT;
// Undo, cut, copy and paste have a second key each, such as Shift+Delete for cut, which the menu
// does not show. The two F6 entries move between panes and have no menu item.
const CAccelResource kMainAccelerators[] = {
    {kCtrl, 'N', ID_FILE_NEW},
    {kCtrl, 'O', ID_FILE_OPEN},
    {kCtrl, 'S', ID_FILE_SAVE},
    {kCtrl, 'Z', ID_EDIT_UNDO},
    {FVIRTKEY | FALT, VK_BACK, ID_EDIT_UNDO},
    {kCtrl, 'X', ID_EDIT_CUT},
    {kShift, VK_DELETE, ID_EDIT_CUT},
    {kCtrl, 'C', ID_EDIT_COPY},
    {kCtrl, VK_INSERT, ID_EDIT_COPY},
    {kCtrl, 'V', ID_EDIT_PASTE},
    {kShift, VK_INSERT, ID_EDIT_PASTE},
    {FVIRTKEY, VK_F6, ID_NEXT_PANE},
    {kShift, VK_F6, ID_PREV_PANE},
};
const CAccelTableResource kAccelTables[] = {{IDR_MAINFRAME, kMainAccelerators}};

// Positions count from the dialog's own corner, in dialog units. The OK button ends at 176 + 32 =
// 208, inside the width of 217.
const CControlResource kAboutControls[] = {
    // kind, text, icon, id, x, y, width, height
    {EControl::kIcon, "", IDR_MAINFRAME, IDC_STATIC, 11, 17, 20, 20},
    {EControl::kLeftText, "Pelmoric Application Version 1.0", 0, IDC_STATIC, 40, 10, 119, 8},
    {EControl::kDefPushButton, "OK", 0, IDOK, 176, 6, 32, 14},
};
// Dialog units are derived from the font, so another font or size also changes the box's size on
// the screen.
const CDialogResource kDialogs[] = {
    {IDD_ABOUTBOX, DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, "About Pelmoric",
     "MS Sans Serif", 8, 34, 22, 217, 55, kAboutControls},
};

// A page with one marked section: its begin and end marker lines in blue, its contents in red,
// on a transparent ground; at 32 and at 16 pixels.
LPCSTR const kIconRows32[] = {
    "................................", "................................",
    "......000000000000000...........", "......0FFFFFFFFFFFFF00..........",
    "......0FFFFFFFFFFFFF080.........", "......0FFFFFFFFFFFFF0880........",
    "......0FF8888888888F08880.......", "......0FFFFFFFFFFFFF000000......",
    "......0FF8888888888888FFF0......", "......0FFFFFFFFFFFFFFFFFF0......",
    "......0FF88888888FFFFFFFF0......", "......0FFFFFFFFFFFFFFFFFF0......",
    "......0FFFFFFFFFFFFFFFFFF0......", "......0FFCCCCCCCCCCCCCCFF0......",
    "......0FFCCCCCCCCCCCCCCFF0......", "......0FFFFFFFFFFFFFFFFFF0......",
    "......0FFFF9999999999FFFF0......", "......0FFFFFFFFFFFFFFFFFF0......",
    "......0FFFF999999999999FF0......", "......0FFFFFFFFFFFFFFFFFF0......",
    "......0FFFF99999999FFFFFF0......", "......0FFFFFFFFFFFFFFFFFF0......",
    "......0FFCCCCCCCCCCCCCCFF0......", "......0FFCCCCCCCCCCCCCCFF0......",
    "......0FFFFFFFFFFFFFFFFFF0......", "......0FF88888888888FFFFF0......",
    "......0FFFFFFFFFFFFFFFFFF0......", "......0FF8888888FFFFFFFFF0......",
    "......0FFFFFFFFFFFFFFFFFF0......", "......00000000000000000000......",
    "................................", "................................",
};
// One character is one pixel: a hexadecimal digit picks one of 16 colours and '.' is transparent.
// The marker lines are one row high here and two in the large image.
LPCSTR const kIconRows16[] = {
    "................", "..0000000000....", "..0FFFFFFFF00...", "..0F8888FF0F0...",
    "..0FFFFFFF0000..", "..0F8888888FF0..", "..0FFFFFFFFFF0..", "..0FCCCCCCCCF0..",
    "..0FFFFFFFFFF0..", "..0FF9999999F0..", "..0FFFFFFFFFF0..", "..0FCCCCCCCCF0..",
    "..0FFFFFFFFFF0..", "..0F888888FFF0..", "..000000000000..", "................",
};
// The sizes must match the rows: as many strings as the height, each as long as the width.
const CIconImage kIconImages[] = {{16, 16, 16, kIconRows16}, {32, 32, 16, kIconRows32}};
const CIconResource kIcons[] = {{IDR_MAINFRAME, kIconImages}};

// These texts are not derived from the numbers in kVersion; a new version has to be entered in
// both.
const CVersionStringResource kVersionStrings[] = {
    {"CompanyName", ""},
    {"FileDescription", "PELMORIC MFC Application"},
    {"FileVersion", "1.0.001"},
    {"InternalName", "PELMORIC"},
    {"LegalCopyright", ""},
    {"LegalTrademarks", ""},
    {"OriginalFilename", "PELMORIC.EXE"},
    {"ProductName", "PELMORIC"},
    {"ProductVersion", "1.0.001"},
};
// Each version is two 32-bit halves of two 16-bit numbers: 0x00010000 gives 1.0 and 0x00000001
// gives 0.1. "040904E4" repeats the last two fields in hexadecimal, 0x0409 and 0x04E4 = 1252, and
// must change with them.
const CVersionResource kVersion = {
    0x00010000,
    0x00000001,  // file version 1.0.0.1
    0x00010000,
    0x00000001,  // product version 1.0.0.1
    0x3F,
    0,  // flag mask, no flags
    VOS_DOS_WINDOWS16,
    VFT_APP,
    "040904E4",  // US English, code page 1252
    kVersionStrings,
    0x0409,
    1252,
};

const CModuleSettings kModule = {"PELMORIC", "PELMORIC Windows Application", 1024, 10240};

}  // namespace

const CModuleResources theResources = {kStrings, kMenus,    kAccelTables, kDialogs,
                                       kIcons,   &kVersion, &kModule};

// Its construction does the registering. It stands after theResources because objects of one
// source file that are initialised at run time are set up in the order of their definitions.
static const AFX_RESOURCEINIT initResources(&theResources);
