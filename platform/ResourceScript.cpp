/*
 * Turns a program's constant resource tables into resource compiler input: the script as text, and
 * each icon as the bytes of an icon file. ResourceScriptText passes one string through a writer
 * for each kind of resource, and each appends its statements. The script only names the icon
 * files; IconFileBytes builds their contents, a directory followed by the images. Its offsets are
 * computed before the images are written, so ImageBytes must agree with what WriteIconImage
 * appends.
 */
#include "platform/ResourceScript.h"

#include <cassert>
#include <cstdio>

namespace {

std::string Number(unsigned long ul) { return std::to_string(ul); }

std::string Hex(unsigned long ul) {
  char sz[16];
  // A 32-bit value needs at most ten characters, as 0x80000000 does for WS_POPUP, so it fits with
  // its terminator.
  std::snprintf(sz, sizeof sz, "0x%lX", ul);
  return sz;
}

// A string literal as the resource compiler reads it: C escapes, and "" for a quote.
std::string Quoted(LPCSTR lpsz) {
  std::string s = "\"";
  // A null pointer is written as an empty literal.
  for (LPCSTR p = lpsz != nullptr ? lpsz : ""; *p != '\0'; ++p) {
    switch (*p) {
      case '"':
        s += "\"\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        s += *p;
    }
  }
  return s + "\"";
}

void WriteStrings(const CModuleResources& r, std::string& s) {
  // Without strings there is no STRINGTABLE at all, not an empty block.
  if (r.strings.GetSize() == 0) return;
  s += "STRINGTABLE\nBEGIN\n";
  for (const CStringResource& str : r.strings)
    s += "  " + Number(str.nID) + ", " + Quoted(str.lpszText) + "\n";
  s += "END\n\n";
}

void WriteMenus(const CModuleResources& r, std::string& s) {
  for (const CMenuResource& menu : r.menus) {
    s += Number(menu.nID) + " MENU\nBEGIN\n";
    for (const CPopupResource& popup : menu.popups) {
      s += "  POPUP " + Quoted(popup.lpszText) + "\n  BEGIN\n";
      for (const CMenuItemResource& item : popup.items) {
        // Tested first, because a separator's text, id and other flags are not written.
        if (item.nFlags & MF_SEPARATOR) {
          s += "    MENUITEM SEPARATOR\n";
          continue;
        }
        s += "    MENUITEM " + Quoted(item.lpszText) + ", " + Number(item.nID);
        if (item.nFlags & MF_GRAYED) s += ", GRAYED";
        s += "\n";
      }
      s += "  END\n";
    }
    s += "END\n\n";
  }
}

void WriteAccelerators(const CModuleResources& r, std::string& s) {
  for (const CAccelTableResource& table : r.accelTables) {
    s += Number(table.nID) + " ACCELERATORS\nBEGIN\n";
    for (const CAccelResource& accel : table.entries) {
      // The key is written as a number, so the statement has to say how to read it. 'N' with
      // FVIRTKEY and FCONTROL for ID_FILE_NEW gives "78, 57600, VIRTKEY, CONTROL".
      s += "  " + Number(accel.wKey) + ", " + Number(accel.nCmd);
      s += (accel.fVirt & FVIRTKEY) ? ", VIRTKEY" : ", ASCII";
      if (accel.fVirt & FSHIFT) s += ", SHIFT";
      if (accel.fVirt & FCONTROL) s += ", CONTROL";
      if (accel.fVirt & FALT) s += ", ALT";
      s += "\n";
    }
    s += "END\n\n";
  }
}

void WriteDialogs(const CModuleResources& r, std::string& s) {
  for (const CDialogResource& dialog : r.dialogs) {
    // Positions and sizes are signed and go through std::to_string, which keeps a minus sign;
    // Number would turn -1 into a huge value.
    s += Number(dialog.nID) + " DIALOG " + std::to_string(dialog.x) + ", " +
         std::to_string(dialog.y) + ", " + std::to_string(dialog.cx) + ", " +
         std::to_string(dialog.cy) + "\n";
    s += "STYLE " + Hex(dialog.dwStyle) + "\n";
    s += "CAPTION " + Quoted(dialog.lpszCaption) + "\n";
    s += "FONT " + std::to_string(dialog.nPointSize) + ", " + Quoted(dialog.lpszFaceName) + "\n";
    s += "BEGIN\n";
    for (const CControlResource& control : dialog.controls) {
      std::string strPlace = std::to_string(control.x) + ", " + std::to_string(control.y) + ", " +
                             std::to_string(control.cx) + ", " + std::to_string(control.cy);
      switch (control.eKind) {
        case EControl::kIcon:
          // An icon control names its icon resource by number where the other kinds have their
          // text.
          s += "  ICON " + Number(control.nIconID) + ", " + Number(control.nID) + ", " + strPlace;
          break;
        case EControl::kLeftText:
          s += "  LTEXT " + Quoted(control.lpszText) + ", " + Number(control.nID) + ", " + strPlace;
          break;
        case EControl::kDefPushButton:
          s += "  DEFPUSHBUTTON " + Quoted(control.lpszText) + ", " + Number(control.nID) + ", " +
               strPlace;
          break;
      }
      s += "\n";
    }
    s += "END\n\n";
  }
}

// The prefix goes before the id: "res/" and icon 128 give 128 ICON "res/128.ico". Quoted doubles
// any backslash in the prefix.
void WriteIcons(const CModuleResources& r, const std::string& strIconPrefix, std::string& s) {
  for (const CIconResource& icon : r.icons)
    s += Number(icon.nID) + " ICON " + Quoted((strIconPrefix + Number(icon.nID) + ".ico").c_str()) +
         "\n";
  if (r.icons.GetSize() > 0) s += "\n";
}

std::string VersionNumbers(DWORD dwMS, DWORD dwLS) {
  return Number(dwMS >> 16) + "," + Number(dwMS & 0xFFFF) + "," + Number(dwLS >> 16) + "," +
         Number(dwLS & 0xFFFF);
}

void WriteVersion(const CModuleResources& r, std::string& s) {
  if (r.pVersion == nullptr) return;
  const CVersionResource& v = *r.pVersion;
  s += "1 VERSIONINFO\n";
  s += "FILEVERSION " + VersionNumbers(v.dwFileVersionMS, v.dwFileVersionLS) + "\n";
  s += "PRODUCTVERSION " + VersionNumbers(v.dwProductVersionMS, v.dwProductVersionLS) + "\n";
  s += "FILEFLAGSMASK " + Hex(v.dwFileFlagsMask) + "\n";
  s += "FILEFLAGS " + Hex(v.dwFileFlags) + "\n";
  s += "FILEOS " + Hex(v.dwFileOS) + "\n";
  s += "FILETYPE " + Hex(v.dwFileType) + "\n";
  s += "FILESUBTYPE 0x0\n";
  s += "BEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n";
  s += "    BLOCK " + Quoted(v.lpszStringBlock) + "\n    BEGIN\n";
  for (const CVersionStringResource& str : v.strings)
    s += "      VALUE " + Quoted(str.lpszName) + ", " + Quoted(str.lpszValue) + "\n";
  s += "    END\n  END\n";
  s += "  BLOCK \"VarFileInfo\"\n  BEGIN\n";
  // The language is written in hex and the code page in decimal: 0x0409 and 1252 give "0x409,
  // 1252".
  s += "    VALUE \"Translation\", " + Hex(v.wLanguage) + ", " + Number(v.wCodePage) + "\n";
  s += "  END\nEND\n";
}

// Low byte first, whatever the byte order of the machine: 0x0128 is appended as 28 01.
void PutWord(std::string& s, unsigned w) {
  s += static_cast<char>(w & 0xFF);
  s += static_cast<char>((w >> 8) & 0xFF);
}

void PutDword(std::string& s, unsigned long dw) {
  PutWord(s, static_cast<unsigned>(dw & 0xFFFF));
  PutWord(s, static_cast<unsigned>((dw >> 16) & 0xFFFF));
}

// The standard 16 colours, as red, green, blue.
const unsigned char kPalette[16][3] = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

// REQUIRES: ch is a hex digit in either case. The caller deals with '.' before it comes here.
int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return ch - 'a' + 10;
}

}  // namespace

std::string ResourceScriptText(const CModuleResources& resources,
                               const std::string& strIconPrefix) {
  std::string s;
  WriteStrings(resources, s);
  WriteMenus(resources, s);
  WriteAccelerators(resources, s);
  WriteDialogs(resources, s);
  WriteIcons(resources, strIconPrefix, s);
  WriteVersion(resources, s);
  return s;
}

namespace {

const unsigned kIconDirectory = 6, kIconEntry = 16, kBitmapHeader = 40;

unsigned PixelRowBytes(const CIconImage& image) {  // 4 bits a pixel, rows of whole DWORDs
  // Width 20 takes 10 bytes of pixels, rounded up to 12.
  return (static_cast<unsigned>(image.nWidth) / 2 + 3) / 4 * 4;
}

unsigned MaskRowBytes(const CIconImage& image) {  // 1 bit a pixel, rows of whole DWORDs
  // Width 48 takes 6 bytes of mask, rounded up to 8.
  return (static_cast<unsigned>(image.nWidth) / 8 + 3) / 4 * 4;
}

unsigned long ImageBytes(const CIconImage& image) {
  const unsigned nHeight = static_cast<unsigned>(image.nHeight);
  // Header, 16 palette entries of 4 bytes, then pixels and mask. A 32 by 32 image takes 40 + 64 +
  // (16 + 4) * 32 = 744 bytes.
  return kBitmapHeader + 16 * 4 + (PixelRowBytes(image) + MaskRowBytes(image)) * nHeight;
}

// One image: its bitmap header, the palette, the pixels and the AND mask, rows bottom up. A
// transparent pixel is colour 0 with its mask bit set.
void WriteIconImage(const CIconImage& image, std::string& s) {
  // The palette and the 4-bit pixels are fixed to 16 colours, and the loop below reads a row for
  // each line of the height.
  assert(image.nColors == 16 && image.rows.GetSize() == image.nHeight);
  const unsigned nWidth = static_cast<unsigned>(image.nWidth);
  const unsigned nHeight = static_cast<unsigned>(image.nHeight);
  const unsigned nPixelRow = PixelRowBytes(image), nMaskRow = MaskRowBytes(image);
  // An icon's height counts the image and its mask.
  PutDword(s, kBitmapHeader);
  PutDword(s, nWidth);
  PutDword(s, nHeight * 2);
  // One colour plane, then four bits a pixel.
  PutWord(s, 1);
  PutWord(s, 4);
  PutDword(s, 0);
  PutDword(s, (nPixelRow + nMaskRow) * nHeight);
  PutDword(s, 0);
  PutDword(s, 0);
  PutDword(s, 16);
  PutDword(s, 0);
  for (const unsigned char* rgb : kPalette) {
    // A bitmap's palette holds blue, green, red and a zero byte, the reverse of the order in
    // kPalette.
    s += static_cast<char>(rgb[2]);
    s += static_cast<char>(rgb[1]);
    s += static_cast<char>(rgb[0]);
    s += '\0';
  }
  std::string strMask;
  // Testing before the decrement lets the unsigned counter run from nHeight - 1 down to 0 without
  // wrapping, and a height of 0 gives no rows.
  for (unsigned y = nHeight; y-- > 0;) {
    LPCSTR lpszRow = image.rows[static_cast<int>(y)];
    std::string strRow(nPixelRow, '\0');
    std::string strMaskRow(nMaskRow, '\0');
    for (unsigned x = 0; x < nWidth; ++x) {
      if (lpszRow[x] == '.') {
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. The pixel's colour
        // stays 0 from the row's initial fill.
        strMaskRow[x / 8] = static_cast<char>(strMaskRow[x / 8] | (0x80 >> (x % 8)));
        continue;
      }
      int nColor = HexDigit(lpszRow[x]);
      // Two pixels share a byte, the left one in the high half: '7' then 'F' give 0x7F.
      strRow[x / 2] = static_cast<char>(strRow[x / 2] | (x % 2 == 0 ? nColor << 4 : nColor));
    }
    s += strRow;
    // The mask is gathered apart because it must follow the pixels of the whole image, not of each
    // row.
    strMask += strMaskRow;
  }
  s += strMask;
}

}  // namespace

std::string IconFileBytes(const CIconResource& icon) {
  const unsigned nImages = static_cast<unsigned>(icon.images.GetSize());
  std::string s;
  // The icon directory and its entries, then the images.
  PutWord(s, 0);
  PutWord(s, 1);
  PutWord(s, static_cast<WORD>(nImages));
  // The first image starts after the directory and all entries: with two images at 6 + 2 * 16 =
  // 38. If the first takes 744 bytes, the second starts at 782.
  unsigned long dwOffset = kIconDirectory + kIconEntry * nImages;
  for (const CIconImage& image : icon.images) {
    // Width and height have one byte each; 256 becomes 0, which is how the icon format writes 256.
    s += static_cast<char>(image.nWidth & 0xFF);
    s += static_cast<char>(image.nHeight & 0xFF);
    s += static_cast<char>(16);
    s += '\0';
    PutWord(s, 1);
    PutWord(s, 4);
    PutDword(s, ImageBytes(image));
    PutDword(s, dwOffset);
    dwOffset += ImageBytes(image);
  }
  // The images must follow in the order of their entries, since the offsets above were added up in
  // that order.
  for (const CIconImage& image : icon.images) WriteIconImage(image, s);
  return s;
}
