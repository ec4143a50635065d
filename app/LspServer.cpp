/*
 * Runs the language server as one loop: Run reads a message, HandleMessage parses it and passes it
 * to a request or notification handler, and output goes out through Send. Handlers report failure
 * by throwing, which HandleMessage turns into an error answer or a log line. Publish recomputes an
 * open document's diagnostics against its counterpart and remembers which file that is, so that
 * PublishCounterpartsOf can find the documents to refresh when a file changes. Texts and projects
 * read from the disk are cached by path and checked by size and time at each use.
 */
#include "app/LspServer.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>

#include "app/Dispatch.h"
#include "app/LspFeatures.h"
#include "app/LspText.h"
#include "app/LspTransport.h"
#include "app/LspUri.h"
#include "app/PathCompose.h"
#include "app/ProjectFile.h"
#include "platform/MessageBox.h"
#include "platform/System.h"
#include "sections/TextOperations.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// JSON-RPC's and the protocol's error codes.
enum : int {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
  kServerNotInitialized = -32002,
  kRequestFailed = -32803,
};

enum : int { kMessageError = 1, kMessageWarning = 2, kMessageInfo = 3 };

// Announced in Initialize and set on both sorts of action, so a client that asks for actions by
// kind can match them.
const char kActionKind[] = "refactor.rewrite";
// The command of an action whose target is a file that is not open: its arguments are the
// request's letter and pieces, FILE OTHER_ROOT FILE_ROOT [CLASS].
const char kRunCommand[] = "pelmoric.run";

// An error answer from inside a handler: the code and the message for the client.
struct CLspError {
  // Thrown by value; HandleMessage sends nCode to the client for a request and writes just the
  // message to the log for a notification.
  int nCode;
  std::string strMessage;
};

struct CDocument {
  std::string strUri;
  CString strPath;  // empty when the URI names no file
  CLspText text;
  long nVersion = 0;
  CString strCounterpart;  // as last published: the counterpart's normalized path, or empty
};

// A file's text read from the disk, kept while its size and time stay.
struct CDiskText {
  std::uintmax_t qwSize = 0;
  fs::file_time_type time;
  std::string strText;
  CSectionScan scan;
  CNameContentsMap mapContents;  // ContentsByName of the text
};

// A project file read, kept while its size and time stay.
struct CProjectEntry {
  std::uintmax_t qwSize = 0;
  fs::file_time_type time;
  // An entry is also kept, with its error, for a file that could not be read as a project, so a
  // broken file is not parsed again until it changes.
  BOOL bValid = FALSE;
  CProjectFile project;
  CString strError;
};

// Where a document stands in a pair of its project.
struct CPairPlace {
  CString strFileRoot;   // the pair's folder that holds the document
  CString strOtherRoot;  // the other folder
  CString strCounterpart;
  EEolMode eEol = EEolMode::kCrLf;
};

CString Normalized(const CString& strPath) {
  // Works on the spelling alone, without looking at the disk: "/p/./work/" becomes "/p/work",
  // while a lone root keeps its separator. Paths are compared as strings further down, so both
  // sides must have been normalized alike.
  std::string s = fs::path(strPath.str()).lexically_normal().string();
  while (s.size() > 1 && s.back() == AfxGetPathSeparator()) s.pop_back();
  return s.c_str();
}

bool StartsWithFolder(const CString& strPath, const CString& strFolder) {
  const std::string& p = strPath.str();
  const std::string& f = strFolder.str();
  // The separator after the folder's name is what keeps "/p/work2/a.h" out of "/p/work"; the
  // folder itself does not count as inside.
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 &&
         p[f.size()] == AfxGetPathSeparator();
}

bool ReadWholeFile(const CString& strPath, std::string& strText) {
  std::ifstream in(strPath.str(), std::ios::binary);
  if (!in) return false;
  strText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A number the protocol gives as an integer; another kind of value, or one out of range, is
// an error of the parameters.
long WholeNumber(const json& value) {
  // The parser stores a number without a minus sign as unsigned, and one above LONG_MAX would not
  // fit the long returned. 3.0 is a floating-point number to the parser and is refused as well.
  if (!value.is_number_integer() ||
      (value.is_number_unsigned() &&
       value.get<unsigned long long>() > static_cast<unsigned long long>(LONG_MAX)))
    throw CLspError{kInvalidParams, "invalid params: not a whole number: " + value.dump()};
  return value.get<long>();
}

CLspPosition PositionOf(const json& position) {
  return {WholeNumber(position.at("line")), WholeNumber(position.at("character"))};
}

// One edit that turns strOld into strNew: the bytes between their common front and back. The
// edit's ends never fall inside a UTF-8 character or between the CR and LF of a line end.
json MinimalEdit(const CLspText& old, const std::string& strNew) {
  const std::string& strOld = old.Text();
  auto IsInside = [](const std::string& s, size_t i) {
    // The two ends of a text are never inside anything. Bytes 0x80 to 0xBF continue a UTF-8
    // character, and an LF after a CR belongs to it.
    if (i == 0 || i >= s.size()) return false;
    return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 || (s[i] == '\n' && s[i - 1] == '\r');
  };
  // Take "aé" and "aè", the bytes 61 C3 A9 and 61 C3 A8: two bytes are common, but offset 2 is
  // inside the letter, so nFront goes back to 1 and the edit replaces the whole letter.
  size_t nFront = 0;
  const size_t nMin = std::min(strOld.size(), strNew.size());
  while (nFront < nMin && strOld[nFront] == strNew[nFront]) ++nFront;
  while (nFront > 0 && (IsInside(strOld, nFront) || IsInside(strNew, nFront))) --nFront;
  size_t nBack = 0;
  // The back may use just the bytes the front left over, or the two would overlap: for "aa" and
  // "aaa" the front takes 2, the back 0, and the edit inserts one "a" at offset 2.
  while (nBack < nMin - nFront &&
         strOld[strOld.size() - 1 - nBack] == strNew[strNew.size() - 1 - nBack])
    ++nBack;
  // With x CR LF as the old text and x LF as the new one, the common LF at the back would cut the
  // old text between CR and LF, so nBack returns to 0 and the edit replaces both bytes by LF.
  while (nBack > 0 &&
         (IsInside(strOld, strOld.size() - nBack) || IsInside(strNew, strNew.size() - nBack)))
    --nBack;
  return {{"range", RangeOf(old, nFront, strOld.size() - nBack)},
          {"newText", strNew.substr(nFront, strNew.size() - nBack - nFront)}};
}

// old must be the text the client has now under strUri, as the edit's range is measured in it.
json EditAction(const std::string& strTitle, const std::string& strUri, const CLspText& old,
                const std::string& strNew) {
  return {{"title", strTitle},
          {"kind", kActionKind},
          {"edit", {{"changes", {{strUri, json::array({MinimalEdit(old, strNew)})}}}}}};
}

json CommandAction(const std::string& strTitle, const json& arguments) {
  json command = {{"title", strTitle}, {"command", kRunCommand}, {"arguments", arguments}};
  return {{"title", strTitle}, {"kind", kActionKind}, {"command", command}};
}

// The class an action at nOffset is about: the innermost section around it, else the C++ name
// under it.
CString ClassAt(const std::string& strText, const CSectionScan& scan, size_t nOffset) {
  const CSectionSpan* pInner = nullptr;
  // A later match replaces an earlier one, which gives the innermost section as long as an outer
  // one comes before those in it. An unclosed section reaches to the end of the text.
  for (const CSectionSpan& span : scan.vecSections) {
    const size_t nEnd = span.bClosed ? span.end.dwLineEnd : strText.size();
    if (span.begin.dwStart <= nOffset && nOffset < nEnd) pInner = &span;
  }
  if (pInner != nullptr) return pInner->begin.strName;
  auto IsName = [&](size_t i) {
    const unsigned char ch = static_cast<unsigned char>(strText[i]);
    return std::isalnum(ch) || ch == '_';
  };
  // Growing both ways finds the name with the cursor in it or right behind it: offset 8 in "class
  // CFoo {" gives 6 to 10, CFoo. An offset past the end is cut to the text's length first.
  size_t nFrom = std::min(nOffset, strText.size()), nTo = nFrom;
  while (nFrom > 0 && IsName(nFrom - 1)) --nFrom;
  while (nTo < strText.size() && IsName(nTo)) ++nTo;
  if (nFrom == nTo || std::isdigit(static_cast<unsigned char>(strText[nFrom]))) return CString();
  return CString(strText.data() + nFrom, static_cast<int>(nTo - nFrom));
}

// Holds the state of one client's session. Methods hand each other pointers to documents, disk
// texts and project entries; std::map leaves its elements in place when others are added or
// erased, so such a pointer lasts until its own entry is erased.
class CServer {
 public:
  CServer(std::FILE* pInput, std::FILE* pOutput, const CLspOptions& options)
      : m_reader(pInput, options.nMaxMessage), m_pOutput(pOutput), m_options(options) {}
  int Run();

 private:
  void HandleMessage(const std::string& strBody);
  void HandleRequest(const json& id, const std::string& strMethod, const json& params);
  void HandleNotification(const std::string& strMethod, const json& params);
  json Initialize(const json& params);

  void DidOpen(const json& params);
  void DidChange(const json& params);
  void DidClose(const json& params);
  json DocumentSymbols(const json& params);
  json FoldingRanges(const json& params);
  json CodeActions(const json& params);
  json ExecuteCommand(const json& params);
  CDocument* FindDocumentOfPath(const CString& strPath);
  EEolMode EolFor(const CString& strPath);

  CDocument* FindDocument(const std::string& strUri);
  // The open document, or the file the URI names read from the disk into document.
  const CDocument& DocumentFor(const json& params, CDocument& document);
  const CProjectEntry* ProjectFor(const CString& strPath);
  bool PairPlaceOf(const CString& strPath, CPairPlace& place);
  // The counterpart's text: the open document's, else the file's; null when it cannot be read.
  // ppContents: the names' contents when they are kept with a disk text, else null.
  const std::string* CounterpartText(const CString& strPath, std::string& strUri,
                                     const CSectionScan** ppScan, CSectionScan& scan,
                                     const CNameContentsMap** ppContents = nullptr);
  void Publish(CDocument& document);
  // Publishes the documents whose counterpart is strPath's file.
  void PublishCounterpartsOf(const CString& strPath);

  void Send(const json& message);
  void Reply(const json& id, const json& result);
  void ReplyError(const json& id, int nCode, const std::string& strMessage);
  void Notify(const std::string& strMethod, const json& params);
  void ShowMessage(int nType, const std::string& strMessage);
  void LogMessage(int nType, const std::string& strMessage);

  CLspReader m_reader;
  std::FILE* m_pOutput;
  CLspOptions m_options;
  bool m_bInitialized = false;
  // Turned on by the shutdown request; it makes the exit status 0 and closes the server to
  // everything but exit.
  bool m_bShutdown = false;
  bool m_bExit = false;
  // UTF-16 is the protocol's default. Initialize settles this before any document is built, and
  // each CLspText is made with it.
  bool m_bUtf16 = true;
  bool m_bHierarchicalSymbols = false;
  std::map<std::string, CDocument> m_mapDocuments;     // by URI
  std::map<std::string, CDiskText> m_mapDiskTexts;     // by path
  std::map<std::string, CProjectEntry> m_mapProjects;  // by path
  std::set<std::string> m_setReportedErrors;           // project file errors already shown
};

// Every message leaves through here, on a single line without indentation (-1). With the default
// error handler dump would throw on bytes that are not UTF-8.
void CServer::Send(const json& message) {
  // Text that is not UTF-8 (a path, a name from a file) goes out with U+FFFD in its place.
  WriteLspMessage(m_pOutput, message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void CServer::Reply(const json& id, const json& result) {
  Send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

void CServer::ReplyError(const json& id, int nCode, const std::string& strMessage) {
  Send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", nCode}, {"message", strMessage}}}});
}

void CServer::Notify(const std::string& strMethod, const json& params) {
  Send({{"jsonrpc", "2.0"}, {"method", strMethod}, {"params", params}});
}

void CServer::ShowMessage(int nType, const std::string& strMessage) {
  Notify("window/showMessage", {{"type", nType}, {"message", strMessage}});
}

void CServer::LogMessage(int nType, const std::string& strMessage) {
  Notify("window/logMessage", {{"type", nType}, {"message", strMessage}});
}

int CServer::Run() {
  std::string strBody;
  while (!m_bExit) {
    switch (m_reader.Read(strBody)) {
      // Input that ends without an exit notification is judged as exit is: 0 after a shutdown
      // request, else 1.
      case ELspRead::kEnd:
        return m_bShutdown ? 0 : 1;
      case ELspRead::kBadHeader:
        ReplyError(nullptr, kParseError, "a message header without a valid Content-Length");
        break;
      case ELspRead::kTooLarge:
        ReplyError(
            nullptr, kInvalidRequest,
            "a message over " + std::to_string(m_options.nMaxMessage >> 20) + " MiB: not read");
        // The body is still in the input and must be passed over, or its bytes would be read as
        // the next header. When it cannot be, the server ends as at the end of the input.
        if (!m_reader.SkipBody()) return m_bShutdown ? 0 : 1;
        break;
      case ELspRead::kMessage:
        HandleMessage(strBody);
        break;
    }
  }
  return m_bShutdown ? 0 : 1;
}

void CServer::HandleMessage(const std::string& strBody) {
  json message = json::parse(strBody, nullptr, false);
  if (message.is_discarded()) {
    ReplyError(nullptr, kParseError, "not valid JSON");
    return;
  }
  // An id of null, or of another kind, does not make a request; id then stays null for the answers
  // below.
  const bool bId = message.is_object() && message.contains("id") &&
                   (message["id"].is_number_integer() || message["id"].is_string());
  const json id = bId ? message["id"] : json(nullptr);
  if (!message.is_object() || !message.contains("method")) {
    // An answer to nothing this server asked is passed over; anything else is no message.
    if (message.is_object() && (message.contains("result") || message.contains("error"))) return;
    ReplyError(id, kInvalidRequest, "not a request or a notification");
    return;
  }
  if (!message["method"].is_string() ||
      (message.contains("id") && !bId && !message["id"].is_null())) {
    ReplyError(id, kInvalidRequest, "a method must be a string and an id a number or a string");
    return;
  }
  const std::string strMethod = message["method"].get<std::string>();
  // Missing params become an empty object, so a handler's at() reports the missing member as it
  // would for incomplete ones.
  const json params = message.contains("params") ? message["params"] : json::object();
  try {
    if (bId) {
      HandleRequest(id, strMethod, params);
    } else {
      HandleNotification(strMethod, params);
    }
  } catch (const CLspError& e) {
    if (bId) {
      ReplyError(id, e.nCode, e.strMessage);
    } else {
      LogMessage(kMessageError, strMethod + ": " + e.strMessage);
    }
  } catch (const json::exception& e) {
    // Parameters of the wrong shape: a missing member, a string for a number.
    std::string strWhat = e.what();
    // The library starts its text with a tag such as "[json.exception.out_of_range.403] "; the
    // client gets what follows it.
    const size_t nTagEnd = strWhat.find("] ");
    if (nTagEnd != std::string::npos) strWhat.erase(0, nTagEnd + 2);
    if (bId) {
      ReplyError(id, kInvalidParams, "invalid params: " + strWhat);
    } else {
      LogMessage(kMessageError, strMethod + ": invalid params: " + strWhat);
    }
  } catch (const std::exception& e) {
    // This handler comes last because json::exception derives from std::exception. The server goes
    // on with the next message.
    if (bId) {
      ReplyError(id, kInternalError, e.what());
    } else {
      LogMessage(kMessageError, strMethod + ": " + e.what());
    }
  }
}

void CServer::HandleRequest(const json& id, const std::string& strMethod, const json& params) {
  if (strMethod == "initialize") {
    if (m_bInitialized) throw CLspError{kInvalidRequest, "initialize was sent before"};
    Reply(id, Initialize(params));
    // Set after Initialize has returned, so a client whose parameters were refused may send
    // initialize again.
    m_bInitialized = true;
    return;
  }
  if (!m_bInitialized) throw CLspError{kServerNotInitialized, "the server is not initialized"};
  if (m_bShutdown) throw CLspError{kInvalidRequest, "the server is shut down"};
  if (strMethod == "shutdown") {
    m_bShutdown = true;
    Reply(id, nullptr);
  } else if (strMethod == "textDocument/documentSymbol") {
    // Each handler returns its whole result before Reply sends anything, so one that throws is
    // answered once, with the error.
    Reply(id, DocumentSymbols(params));
  } else if (strMethod == "textDocument/foldingRange") {
    Reply(id, FoldingRanges(params));
  } else if (strMethod == "textDocument/codeAction") {
    Reply(id, CodeActions(params));
  } else if (strMethod == "workspace/executeCommand") {
    Reply(id, ExecuteCommand(params));
  } else {
    throw CLspError{kMethodNotFound, "unknown method " + strMethod};
  }
}

void CServer::HandleNotification(const std::string& strMethod, const json& params) {
  // Exit is tested first so that it works in every state, before initialize and after shutdown
  // too.
  if (strMethod == "exit") {
    m_bExit = true;
    return;
  }
  // Before initialize every notification but exit is dropped; so are unknown ones.
  if (!m_bInitialized || m_bShutdown) return;
  if (strMethod == "textDocument/didOpen") {
    DidOpen(params);
  } else if (strMethod == "textDocument/didChange") {
    DidChange(params);
  } else if (strMethod == "textDocument/didClose") {
    DidClose(params);
  }
}

json CServer::Initialize(const json& params) {
  const json& capabilities = params.value("capabilities", json::object());
  if (capabilities.contains("general") && capabilities["general"].contains("positionEncodings")) {
    // utf-8 is taken wherever it stands in the client's list. A client that does not name it keeps
    // utf-16.
    for (const json& encoding : capabilities["general"]["positionEncodings"])
      if (encoding == "utf-8") m_bUtf16 = false;
  }
  const json::json_pointer pointer(
      "/textDocument/documentSymbol/hierarchicalDocumentSymbolSupport");
  m_bHierarchicalSymbols = capabilities.contains(pointer) && capabilities[pointer] == true;
  json result;
  // What is promised here must match the handlers: change 2 means the client sends edits by range,
  // which DidChange applies, and the encoding tells it how characters in positions are counted.
  result["capabilities"] = {
      {"positionEncoding", m_bUtf16 ? "utf-16" : "utf-8"},
      {"textDocumentSync",
       {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
      {"documentSymbolProvider", true},
      {"foldingRangeProvider", true},
      {"codeActionProvider", {{"codeActionKinds", {kActionKind}}}},
      {"executeCommandProvider", {{"commands", {kRunCommand}}}},
  };
  result["serverInfo"] = {{"name", "pelmoric"}, {"version", m_options.strVersion.str()}};
  return result;
}

CDocument* CServer::FindDocument(const std::string& strUri) {
  auto it = m_mapDocuments.find(strUri);
  return it == m_mapDocuments.end() ? nullptr : &it->second;
}

const CDocument& CServer::DocumentFor(const json& params, CDocument& document) {
  const std::string strUri = params.at("textDocument").at("uri").get<std::string>();
  // An open document wins over the file, since the editor may hold changes that are not saved.
  if (const CDocument* pOpen = FindDocument(strUri)) return *pOpen;
  document.strUri = strUri;
  if (!FileUriToPath(strUri, document.strPath))
    throw CLspError{kInvalidParams, "not a file URI: " + strUri};
  std::string strText;
  if (!ReadWholeFile(document.strPath, strText))
    throw CLspError{kRequestFailed, "cannot read " + document.strPath.str()};
  document.text = CLspText(std::move(strText), m_bUtf16);
  return document;
}

void CServer::DidOpen(const json& params) {
  const json& item = params.at("textDocument");
  CDocument document;
  document.strUri = item.at("uri").get<std::string>();
  // The result is passed over: a document whose URI names no file still gets its marker
  // diagnostics, but no counterpart.
  FileUriToPath(document.strUri, document.strPath);
  document.nVersion = item.contains("version") ? WholeNumber(item["version"]) : 0;
  document.text = CLspText(item.at("text").get<std::string>(), m_bUtf16);
  // Stored once every member has been read, so a bad message leaves the map alone. Opening a URI
  // again replaces its document.
  CDocument& stored = m_mapDocuments[document.strUri] = std::move(document);
  Publish(stored);
  // Where this file is a counterpart, it now comes from the editor.
  PublishCounterpartsOf(stored.strPath);
}

void CServer::DidChange(const json& params) {
  const std::string strUri = params.at("textDocument").at("uri").get<std::string>();
  CDocument* pDocument = FindDocument(strUri);
  if (pDocument == nullptr) throw CLspError{kInvalidParams, "not an open document: " + strUri};
  // The changes apply in the order given, each with positions in the text the one before it left.
  for (const json& change : params.at("contentChanges")) {
    if (!change.contains("range")) {
      pDocument->text.SetText(change.at("text").get<std::string>());
      continue;
    }
    const json& range = change["range"];
    CLspPosition start = PositionOf(range.at("start")), end = PositionOf(range.at("end"));
    pDocument->text.Replace(start, end, change.at("text").get<std::string>());
  }
  if (params["textDocument"].contains("version"))
    pDocument->nVersion = WholeNumber(params["textDocument"]["version"]);
  Publish(*pDocument);
  PublishCounterpartsOf(pDocument->strPath);
}

void CServer::DidClose(const json& params) {
  const std::string strUri = params.at("textDocument").at("uri").get<std::string>();
  CDocument* pDocument = FindDocument(strUri);
  if (pDocument == nullptr) return;
  // Copied because erase destroys the document pDocument points to.
  const CString strPath = pDocument->strPath, strCounterpart = pDocument->strCounterpart;
  m_mapDocuments.erase(strUri);
  // The counterpart's text read from the disk is kept only while an open document needs it.
  bool bNeeded = false;
  for (const auto& item : m_mapDocuments)
    bNeeded = bNeeded || item.second.strCounterpart == strCounterpart;
  if (!bNeeded) m_mapDiskTexts.erase(strCounterpart.str());
  // An empty list removes the marks the client still shows for the closed document.
  Notify("textDocument/publishDiagnostics", {{"uri", strUri}, {"diagnostics", json::array()}});
  // Where this file is a counterpart, it comes from the disk again.
  PublishCounterpartsOf(strPath);
}

const CProjectEntry* CServer::ProjectFor(const CString& strPath) {
  std::string strFolder = fs::path(strPath.str()).parent_path().string();
  CString strProject;
  if (!FindProjectFile(strFolder.c_str(), strProject)) return nullptr;
  std::error_code ec;
  const fs::path path(strProject.str());
  const auto qwSize = fs::file_size(path, ec);
  const auto time = fs::last_write_time(path, ec);
  CProjectEntry& entry = m_mapProjects[strProject.str()];
  // An empty strPath marks an entry that was made just now and never read. A changed size or time
  // means the file must be read again.
  if (ec || entry.qwSize != qwSize || entry.time != time || entry.project.strPath.IsEmpty()) {
    entry.qwSize = qwSize;
    entry.time = time;
    entry.bValid = ReadProjectFile(strProject, entry.project, entry.strError);
    // Set after a failed read too, so that a broken project does not look like one never read and
    // get parsed at every call.
    entry.project.strPath = strProject;
  }
  if (!entry.bValid) {
    // Shown once for each wording: a file that is put right and broken again shows it again.
    if (m_setReportedErrors.insert(entry.strError.str()).second)
      ShowMessage(kMessageError, "pelmoric: " + entry.strError.str());
    return nullptr;
  }
  return &entry;
}

bool CServer::PairPlaceOf(const CString& strPath, CPairPlace& place) {
  if (strPath.IsEmpty()) return false;
  const CProjectEntry* pEntry = ProjectFor(strPath);
  if (pEntry == nullptr) return false;
  const CString strFile = Normalized(strPath);
  // The first pair that holds the file decides, with its work folder tried before its master
  // folder, so the order of the pairs matters when their folders overlap.
  for (const CTreePair& pair : pEntry->project.vecTrees) {
    const CString strWork = Normalized(pair.strWork), strMaster = Normalized(pair.strMaster);
    if (StartsWithFolder(strFile, strWork)) {
      place.strFileRoot = strWork;
      place.strOtherRoot = strMaster;
    } else if (StartsWithFolder(strFile, strMaster)) {
      place.strFileRoot = strMaster;
      place.strOtherRoot = strWork;
    } else {
      continue;
    }
    place.strCounterpart = RebasePath(place.strFileRoot, place.strOtherRoot, strFile);
    const bool bProjectEol = pEntry->project.bEol && !m_options.bEolOption;
    place.eEol = bProjectEol ? pEntry->project.eEol : m_options.eEol;
    return true;
  }
  return false;
}

const std::string* CServer::CounterpartText(const CString& strPath, std::string& strUri,
                                            const CSectionScan** ppScan, CSectionScan& scan,
                                            const CNameContentsMap** ppContents) {
  // Stays null for an open document, whose contents can change with each edit; AddComparisons then
  // computes them.
  if (ppContents != nullptr) *ppContents = nullptr;
  for (auto& item : m_mapDocuments) {
    // strPath is compared as it is, so the caller must pass a normalized path.
    if (item.second.strPath.IsEmpty() || Normalized(item.second.strPath) != strPath) continue;
    strUri = item.first;
    // Scanned anew into the caller's object, where ppScan will point, so scan must outlive the use
    // of the result.
    if (!ScanText(item.second.text.Text(), scan)) return nullptr;
    *ppScan = &scan;
    return &item.second.text.Text();
  }
  strUri = PathToFileUri(strPath);
  std::error_code ec;
  const fs::path path(strPath.str());
  const auto qwSize = fs::file_size(path, ec);
  if (ec) return nullptr;
  const auto time = fs::last_write_time(path, ec);
  if (ec) return nullptr;
  CDiskText& disk = m_mapDiskTexts[strPath.str()];
  // The length of the text is tested too: if the file grew or shrank between the size query and
  // the reading, the two disagree and the next call reads it again.
  if (disk.qwSize != qwSize || disk.time != time || disk.strText.size() != qwSize) {
    disk = CDiskText();
    if (!ReadWholeFile(strPath, disk.strText) || !ScanText(disk.strText, disk.scan)) {
      // erase destroys what disk refers to, so nothing may touch it after this line.
      m_mapDiskTexts.erase(strPath.str());
      return nullptr;
    }
    disk.mapContents = ContentsByName({&disk.strText, &disk.scan});
    disk.qwSize = qwSize;
    disk.time = time;
  }
  *ppScan = &disk.scan;
  if (ppContents != nullptr) *ppContents = &disk.mapContents;
  // The pointers given out hold until this entry is read again or erased, so they are for use
  // within one message.
  return &disk.strText;
}

void CServer::Publish(CDocument& document) {
  CScannedText scanned;
  CSectionScan documentScan;
  scanned.pText = &document.text.Text();
  scanned.pScan = &documentScan;
  if (!ScanText(document.text.Text(), documentScan))
    throw CLspError{kInternalError, "no memory for the text of " + document.strUri};
  CCounterpartText counterpart;
  CPairPlace place;
  const CCounterpartText* pCounterpart = nullptr;
  CSectionScan scan;
  const CSectionScan* pScan = nullptr;
  // Cleared first, so that a document that no longer belongs to a pair is not refreshed for its
  // old counterpart.
  document.strCounterpart.Empty();
  if (PairPlaceOf(document.strPath, place)) {
    // Kept even when the counterpart cannot be read: once it is opened or written,
    // PublishCounterpartsOf finds this document by it.
    document.strCounterpart = place.strCounterpart;
    counterpart.text.pText = CounterpartText(place.strCounterpart, counterpart.strUri, &pScan, scan,
                                             &counterpart.pContents);
    if (counterpart.text.pText != nullptr) {
      counterpart.strPath = place.strCounterpart;
      counterpart.text.pScan = pScan;
      pCounterpart = &counterpart;
    }
  }
  json params = {{"uri", document.strUri},
                 {"diagnostics", SectionDiagnostics(document.text, scanned, pCounterpart)}};
  params["version"] = document.nVersion;
  Notify("textDocument/publishDiagnostics", params);
}

void CServer::PublishCounterpartsOf(const CString& strPath) {
  if (strPath.IsEmpty()) return;
  const CString strFile = Normalized(strPath);
  // Publish does not call back here, so two open files that are each other's counterpart do not
  // refresh one another without end. It also adds and removes no documents, which keeps this loop
  // valid.
  for (auto& item : m_mapDocuments)
    if (item.second.strCounterpart == strFile) Publish(item.second);
}

json CServer::DocumentSymbols(const json& params) {
  // Declared here because document may refer to it; it must live as long as that reference.
  CDocument read;
  const CDocument& document = DocumentFor(params, read);
  CSectionScan scan;
  if (!ScanText(document.text.Text(), scan)) throw CLspError{kInternalError, "no memory"};
  return SectionSymbols(document.text, scan, m_bHierarchicalSymbols, document.strUri);
}

json CServer::FoldingRanges(const json& params) {
  CDocument read;
  const CDocument& document = DocumentFor(params, read);
  CSectionScan scan;
  if (!ScanText(document.text.Text(), scan)) throw CLspError{kInternalError, "no memory"};
  return SectionFoldingRanges(document.text, scan);
}

CDocument* CServer::FindDocumentOfPath(const CString& strPath) {
  // Searches by path because one file can be open under a URI spelled in another way than the one
  // built from its path.
  const CString strFile = Normalized(strPath);
  for (auto& item : m_mapDocuments)
    if (!item.second.strPath.IsEmpty() && Normalized(item.second.strPath) == strFile)
      return &item.second;
  return nullptr;
}

EEolMode CServer::EolFor(const CString& strPath) {
  if (m_options.bEolOption || strPath.IsEmpty()) return m_options.eEol;
  const CProjectEntry* pEntry = ProjectFor(strPath);
  return pEntry != nullptr && pEntry->project.bEol ? pEntry->project.eEol : m_options.eEol;
}

json CServer::CodeActions(const json& params) {
  CDocument read;
  const CDocument& document = DocumentFor(params, read);
  const std::string& strText = document.text.Text();
  const json& start = params.at("range").at("start");
  const size_t nOffset = document.text.OffsetOf(PositionOf(start));
  CSectionScan scan;
  if (!ScanText(strText, scan)) throw CLspError{kInternalError, "no memory"};
  const CString strClass = ClassAt(strText, scan, nOffset);
  // A file without sections is all head, so the head can be copied from anywhere in it.
  const bool bInHead = nOffset < scan.dwHeadEnd || scan.vecSections.empty();
  const EEolMode eEol = EolFor(document.strPath);
  json actions = json::array();
  std::string strNew;
  if (!strClass.IsEmpty()) {
    const std::string strName = strClass.str();
    // strNew is reused by each attempt. An edit is offered when the operation succeeds and would
    // alter the text, so one without effect does not appear.
    if (CreateClassInText('H', strClass, &strText, eEol, strNew) && strNew != strText)
      actions.push_back(EditAction("Write the declaration skeleton of " + strName, document.strUri,
                                   document.text, strNew));
    if (CreateClassInText('A', strClass, &strText, eEol, strNew) && strNew != strText)
      actions.push_back(EditAction("Write the implementation skeleton of " + strName,
                                   document.strUri, document.text, strNew));
  }
  CPairPlace place;
  if (!PairPlaceOf(document.strPath, place)) return actions;
  std::string strCounterpartUri;
  CSectionScan counterpartScan;
  const CSectionScan* pScan = nullptr;
  const std::string* pCounterpart =
      CounterpartText(place.strCounterpart, strCounterpartUri, &pScan, counterpartScan);
  if (pCounterpart == nullptr) return actions;  // both files must exist
  const std::string strOther = place.strCounterpart.str();
  // An open counterpart is changed by an edit in the editor; a closed one by the command, which
  // works on the file on the disk.
  const CDocument* pOpen = FindDocumentOfPath(place.strCounterpart);
  const CString strFile = Normalized(document.strPath);
  // The line ends follow the file that is written, which is the counterpart in one direction and
  // this document in the other.
  const EEolMode eOtherEol = EolFor(place.strCounterpart);
  auto Arguments = [&](const char* lpszLetter) {
    // ExecuteCommand reads these by index: 0 the letter, 1 the file, 2 the other root, 3 the
    // file's root, 4 the class with L alone. A new order must be made in both places.
    json arguments = {lpszLetter, strFile.str(), place.strOtherRoot.str(), place.strFileRoot.str()};
    if (lpszLetter[0] == 'L') arguments.push_back(strClass.str());
    return arguments;
  };
  if (!strClass.IsEmpty()) {
    const std::string strTitle = "Copy the sections of " + strClass.str() + " to " + strOther;
    if (pOpen == nullptr) {
      // Offered without trying the copy; whether the file needs a change is found out when the
      // command runs.
      actions.push_back(CommandAction(strTitle, Arguments("L")));
    } else if (CopyClassSectionsInText(strText, *pCounterpart, strClass, eOtherEol, strNew) &&
               strNew != *pCounterpart) {
      actions.push_back(EditAction(strTitle, pOpen->strUri, pOpen->text, strNew));
    }
    if (CopyClassSectionsInText(*pCounterpart, strText, strClass, eEol, strNew) &&
        strNew != strText)
      actions.push_back(EditAction("Take the sections of " + strClass.str() + " from " + strOther,
                                   document.strUri, document.text, strNew));
  }
  if (bInHead) {
    const std::string strTitle = "Copy the head to " + strOther;
    if (pOpen == nullptr) {
      actions.push_back(CommandAction(strTitle, Arguments("F")));
    } else if (CopyFileHeadInText(strText, *pCounterpart, strNew) && strNew != *pCounterpart) {
      actions.push_back(EditAction(strTitle, pOpen->strUri, pOpen->text, strNew));
    }
    if (CopyFileHeadInText(*pCounterpart, strText, strNew) && strNew != strText)
      actions.push_back(
          EditAction("Take the head from " + strOther, document.strUri, document.text, strNew));
  }
  return actions;
}

json CServer::ExecuteCommand(const json& params) {
  if (params.at("command").get<std::string>() != kRunCommand)
    throw CLspError{kInvalidParams, "unknown command " + params["command"].get<std::string>()};
  const json& arguments = params.at("arguments");
  CRequest request;
  const std::string strLetter = arguments.at(0).get<std::string>();
  if (strLetter != "F" && strLetter != "L")
    throw CLspError{kInvalidParams, "pelmoric.run takes the letter F or L"};
  request.chLetter = strLetter[0];
  request.strFile = arguments.at(1).get<std::string>().c_str();
  request.strOtherRoot = arguments.at(2).get<std::string>().c_str();
  request.strFileRoot = arguments.at(3).get<std::string>().c_str();
  if (request.chLetter == 'L') request.strClassName = arguments.at(4).get<std::string>().c_str();
  const CString strCounterpart = CounterpartOf(request);
  // The copy reads the file from the disk: the editor's text must be there.
  if (CDocument* pDocument = FindDocumentOfPath(request.strFile)) {
    std::string strDisk;
    // A file that cannot be read is let through here and left to RunRequest.
    if (ReadWholeFile(request.strFile, strDisk) && strDisk != pDocument->text.Text()) {
      ShowMessage(kMessageError, "pelmoric: " + request.strFile.str() +
                                     " has changes that are not saved: save it before copying to " +
                                     strCounterpart.str());
      // The user has been told, so the request itself is answered with null and no error.
      return nullptr;
    }
  }
  CRunContext context;
  context.eEol = EolFor(strCounterpart);
  COperationResult result;
  EOutcome outcome;
  std::string strLines;
  {
    // The capture lasts to the end of this block, and its text must be taken before that, as the
    // object is gone afterwards.
    CMessageCapture capture;
    outcome = RunRequest(request, context, result);
    strLines = capture.TakeText();
  }
  if (outcome != EOutcome::kSucceeded) {
    while (!strLines.empty() && strLines.back() == '\n') strLines.pop_back();
    ShowMessage(kMessageError, strLines);
  } else {
    LogMessage(kMessageInfo, "pelmoric: " + strCounterpart.str() +
                                 (result.bWouldChange ? " written" : " was as it is already"));
  }
  // The file's diagnostics compare it with the counterpart that changed on the disk.
  PublishCounterpartsOf(strCounterpart);
  return nullptr;
}

}  // namespace

int RunLanguageServer(std::FILE* pInput, std::FILE* pOutput, const CLspOptions& options) {
  // Blocks until the client sends exit or the input ends.
  CServer server(pInput, pOutput, options);
  return server.Run();
}
