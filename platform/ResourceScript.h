// A program's resource tables (platform/Resource.h) written as a Windows resource script, for
// the resource compiler (windres) to build into the executable: the tables stay the one place
// where the strings, menus, accelerators, dialogs, icons and version block are written down.
// Module settings (heap and stack sizes) are link settings, not resources: they are left out.
#pragma once

#include <string>

#include "platform/Resource.h"

// The script. Each icon is named "<lpszIconPrefix><id>.ico"; write those files with
// IconFileBytes. Numbers are written as numbers, so the script needs no system header.
//   STRINGTABLE ... 57344, "Pelmoric Windows Application"
std::string ResourceScriptText(const CModuleResources& resources, const std::string& strIconPrefix);

// An icon file (.ico) of the icon's images, in their order: each a bitmap of 4 bits a pixel in
// the standard 16-colour palette, rows stored bottom up, and an AND mask whose bits are set
// for the transparent pixels ('.'), which take colour 0.
// REQUIRES: every image's nColors is 16 and each of its rows has nWidth hex digits or dots.
std::string IconFileBytes(const CIconResource& icon);
