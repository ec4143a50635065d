// The project file, pelmoric.json, at a project's top folder: its tree pairs and its line-end
// mode, found like .clang-format by walking up from a folder.
//   {"trees": [{"work": "src", "master": "../master/src"}], "eol": "auto"}
// Both keys are optional; "trees" holds any number of pairs, each with exactly the keys "work"
// and "master", non-empty strings naming folders relative to the project file's folder (an
// absolute path stays as it is; on Windows a "/" in them becomes "\"). "eol" is "crlf", "lf" or
// "auto", as --eol. Any other key, a value of another type, or text that is not JSON is an error
// that names the file and the key:
//   "pelmoric.json: trees[0]: unknown key 'wrok' (use work and master)"
// Nothing needs a project file: only --tree without roots and the language server read one.
#pragma once

#include <string>
#include <vector>

#include "app/Tree.h"
#include "platform/CString.h"
#include "sections/Settings.h"

struct CTreePair {
  CString strWork;    // the project's folder joined with "work"
  CString strMaster;  // the project's folder joined with "master"
};

struct CProjectFile {
  CString strPath;  // the file as found: its folder joined with "pelmoric.json"
  std::vector<CTreePair> vecTrees;
  BOOL bEol = FALSE;  // "eol" was given
  EEolMode eEol = EEolMode::kCrLf;
};

extern const char kProjectFileName[];  // "pelmoric.json"

// Looks for pelmoric.json in strFolder, then in each folder above it up to the root. TRUE with
// strPath set when one exists: strFolder joined with it, or with "..", "../..", ... in front
// (strFolder "" stands for the current folder and gives "pelmoric.json", "../pelmoric.json").
BOOL FindProjectFile(const CString& strFolder, CString& strPath);

// Reads the project file strPath. The pairs' paths are strPath's folder joined with the
// relative paths of the file ("../pelmoric.json" with "src" gives "../src"). FALSE, with
// strError naming the file and what is wrong, when it cannot be read or is not valid.
BOOL ReadProjectFile(const CString& strPath, CProjectFile& project, CString& strError);

// ReadProjectFile on the text of a file: strPath only names it and gives its folder.
BOOL ParseProjectText(const std::string& strText, const CString& strPath, CProjectFile& project,
                      CString& strError);

// The runs of a --tree without roots: tree with the roots of each pair of the project file found
// from the current folder (FILE_ROOT the pair's work folder, OTHER_ROOT its master), in the
// file's order; project is that file. FALSE, with strError set, when there is no project file,
// it is not valid, or it names no pair.
BOOL ProjectTreeRuns(const CTreeRun& tree, std::vector<CTreeRun>& vecRuns, CProjectFile& project,
                     CString& strError);
