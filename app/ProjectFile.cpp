/*
 * Finds, reads and checks the project file and turns its tree pairs into runs. ProjectTreeRuns
 * drives the rest: FindProjectFile climbs from the current folder, ReadProjectFile loads the
 * bytes, and ParseProjectText checks them and fills the project, with ReadPair and ReadEol for the
 * values. The first error ends the work: the helpers give the bare reason, and Fail puts the
 * file's path in front of it.
 */
#include "app/ProjectFile.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/PathCompose.h"
#include "platform/System.h"

namespace fs = std::filesystem;
using nlohmann::json;

const char kProjectFileName[] = "pelmoric.json";

namespace {

// strPath's folder: all in front of its last separator ("" when there is none).
CString FolderOf(const CString& strPath) {
  const char chSeparator = AfxGetPathSeparator();
  int nLast = -1;
  for (int i = 0; i < strPath.GetLength(); ++i)
    if (strPath[i] == chSeparator) nLast = i;
  // A separator at index 0 is the root folder itself, so it is kept: "/pelmoric.json" gives "/",
  // where "" would mean the current folder.
  if (nLast == 0) return strPath.Left(1);
  return nLast < 0 ? CString() : strPath.Left(nLast);
}

// A path of the file, as the project's folder sees it.
CString ProjectPath(const CString& strFolder, const std::string& strValue) {
  // strValue must not be empty, since its first character is read below; ReadPair refuses empty
  // strings before it calls this.
  std::string strNative = strValue;
  const char chSeparator = AfxGetPathSeparator();
  for (char& ch : strNative)
    if (ch == '/') ch = chSeparator;
  // The second test is for Windows, where a path such as "\src" has a root but no drive and so
  // does not count as absolute. Other values go under the project's folder: "src" in
  // "../pelmoric.json" becomes "../src".
  if (fs::path(strNative).is_absolute() || strNative[0] == chSeparator) return strNative.c_str();
  return JoinPath(strFolder, strNative.c_str());
}

BOOL Fail(CString& strError, const CString& strPath, const CString& strWhat) {
  strError = strPath + ": " + strWhat;
  return FALSE;
}

// One pair "trees[i]" into pair, or the reason it is not valid.
BOOL ReadPair(const json& value, const CString& strKey, const CString& strFolder, CTreePair& pair,
              CString& strWhat) {
  if (!value.is_object()) {
    strWhat = strKey + ": not an object with the keys work and master";
    return FALSE;
  }
  // The keys that are there are checked before the missing ones, so a misspelt key is reported as
  // unknown and not as a missing "work" or "master".
  for (const auto& item : value.items()) {
    if (item.key() != "work" && item.key() != "master") {
      strWhat = strKey + ": unknown key '" + item.key().c_str() + "' (use work and master)";
      return FALSE;
    }
    if (!item.value().is_string() || item.value().get_ref<const std::string&>().empty()) {
      strWhat = strKey + "." + item.key().c_str() + ": not a folder (a non-empty string)";
      return FALSE;
    }
  }
  for (const char* lpszKey : {"work", "master"}) {
    if (!value.contains(lpszKey)) {
      strWhat = strKey + ": no key " + lpszKey;
      return FALSE;
    }
  }
  // Both keys are now known to exist and to hold strings; operator[] on a const json requires the
  // first and get the second.
  pair.strWork = ProjectPath(strFolder, value["work"].get<std::string>());
  pair.strMaster = ProjectPath(strFolder, value["master"].get<std::string>());
  return TRUE;
}

BOOL ReadEol(const json& value, EEolMode& eEol, CString& strWhat) {
  // A value that is no string is shown as its JSON text, so 5 is reported as '5'. No such text
  // equals one of the three words.
  const std::string strValue = value.is_string() ? value.get<std::string>() : value.dump();
  if (strValue == "crlf") {
    eEol = EEolMode::kCrLf;
  } else if (strValue == "lf") {
    eEol = EEolMode::kLf;
  } else if (strValue == "auto") {
    eEol = EEolMode::kAuto;
  } else {
    strWhat = CString("eol: invalid value '") + strValue.c_str() + "' (use crlf, lf or auto)";
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// Climbs with two values in step: folder, absolute and normalized, tells when the root is reached,
// and strPrefix spells the result. A relative start stays relative: "" tries "pelmoric.json", then
// "../pelmoric.json", then "../../pelmoric.json". The nearest file wins.
BOOL FindProjectFile(const CString& strFolder, CString& strPath) {
  std::error_code ec;
  fs::path folder = fs::absolute(strFolder.IsEmpty() ? "." : strFolder.str(), ec);
  if (ec) return FALSE;
  folder = folder.lexically_normal();
  // Normalizing "/home/a/." leaves "/home/a/", whose parent_path is only "/home/a". Without this
  // step the climb would count one level too many.
  if (folder.filename().empty()) folder = folder.parent_path();
  const BOOL bAbsolute = fs::path(strFolder.str()).is_absolute();
  CString strPrefix = strFolder;
  for (;;) {
    const CString strCandidate = JoinPath(strPrefix, kProjectFileName);
    if (fs::exists(fs::path(strCandidate.str()), ec)) {
      strPath = strCandidate;
      return TRUE;
    }
    // Tested after the look-up, so the root folder is searched too before the climb gives up.
    if (!folder.has_relative_path()) return FALSE;
    folder = folder.parent_path();
    strPrefix = bAbsolute ? CString(folder.string().c_str()) : JoinPath(strPrefix, "..");
  }
}

BOOL ReadProjectFile(const CString& strPath, CProjectFile& project, CString& strError) {
  std::error_code ec;
  // FindProjectFile accepts anything of that name, a folder too. On POSIX, opening a folder as a
  // stream can succeed, so it is refused here with a clear reason.
  if (fs::is_directory(fs::path(strPath.str()), ec)) return Fail(strError, strPath, "a folder");
  std::ifstream in(strPath.str(), std::ios::binary);
  if (!in) return Fail(strError, strPath, "cannot be read");
  std::string strText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(strError, strPath, "cannot be read");
  return ParseProjectText(strText, strPath, project, strError);
}

BOOL ParseProjectText(const std::string& strText, const CString& strPath, CProjectFile& project,
                      CString& strError) {
  // Nothing of an earlier project survives, even on failure. After an error the project may hold
  // the pairs read so far, so it counts only when TRUE is returned.
  project = CProjectFile();
  project.strPath = strPath;
  json document;
  try {
    document = json::parse(strText);
  } catch (const json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 5: ..." without the tag.
    std::string strWhat = e.what();
    const size_t nTagEnd = strWhat.find("] ");
    if (nTagEnd != std::string::npos) strWhat.erase(0, nTagEnd + 2);
    return Fail(strError, strPath, ("not valid JSON: " + strWhat).c_str());
  }
  if (!document.is_object()) return Fail(strError, strPath, "not a JSON object");
  const CString strFolder = FolderOf(strPath);
  CString strWhat;
  // The library keeps an object's keys sorted, so "eol" is checked before "trees" whatever their
  // order in the file.
  for (const auto& item : document.items()) {
    if (item.key() == "trees") {
      if (!item.value().is_array()) return Fail(strError, strPath, "trees: not a list of pairs");
      int i = 0;
      for (const json& value : item.value()) {
        CTreePair pair;
        // Counted from 0: an error in the second pair is reported under "trees[1]".
        CString strKey = CString("trees[") + std::to_string(i++).c_str() + "]";
        if (!ReadPair(value, strKey, strFolder, pair, strWhat))
          return Fail(strError, strPath, strWhat);
        project.vecTrees.push_back(pair);
      }
    } else if (item.key() == "eol") {
      if (!ReadEol(item.value(), project.eEol, strWhat)) return Fail(strError, strPath, strWhat);
      // Tells a stated mode, "auto" included, from a file without the key.
      project.bEol = TRUE;
    } else {
      return Fail(strError, strPath,
                  CString("unknown key '") + item.key().c_str() + "' (use trees and eol)");
    }
  }
  return TRUE;
}

BOOL ProjectTreeRuns(const CTreeRun& tree, std::vector<CTreeRun>& vecRuns, CProjectFile& project,
                     CString& strError) {
  CString strPath;
  if (!FindProjectFile(CString(), strPath)) {
    strError = CString("--tree ") + tree.chLetter + " without roots needs a " + kProjectFileName +
               " in this folder or one above it";
    return FALSE;
  }
  if (!ReadProjectFile(strPath, project, strError)) return FALSE;
  if (project.vecTrees.empty()) return Fail(strError, strPath, "names no trees");
  // Cleared only now, so the caller's list is untouched when any step above fails.
  vecRuns.clear();
  for (const CTreePair& pair : project.vecTrees) {
    // Each run is a copy of the command line's, with only the two roots replaced; two pairs give
    // two runs, in the file's order.
    vecRuns.push_back(tree);
    vecRuns.back().strFileRoot = pair.strWork;
    vecRuns.back().strOtherRoot = pair.strMaster;
  }
  return TRUE;
}
