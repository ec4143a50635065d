// pelmoric.exe --lsp on Windows: its standard input carries bytes as they are (a CR LF inside a
// message's body is counted by Content-Length), file URIs with a drive letter name Windows
// paths, and counterparts are composed with "\".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/TestSupport.h"

// After our headers: the system's would rename what they declare.
#include <windows.h>

using namespace testsupport;
using nlohmann::json;

namespace {

std::string Frame(const std::string& strBody) {
  return "Content-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
}

// Runs pelmoric.exe --lsp with strInput on its standard input and returns its messages.
std::vector<json> Serve(const std::string& strInput, int& nExitStatus) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE hInRead, hInWrite, hOutRead, hOutWrite;
  // Pipes large enough that the whole exchange fits: nothing waits on the other side.
  EXPECT_TRUE(::CreatePipe(&hInRead, &hInWrite, &sa, 1 << 20));
  EXPECT_TRUE(::CreatePipe(&hOutRead, &hOutWrite, &sa, 1 << 20));
  ::SetHandleInformation(hInWrite, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(hOutRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = hInRead;
  si.hStdOutput = hOutWrite;
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  std::string strCommandLine = "\"" + PelmoricBinary() + "\" --lsp";
  EXPECT_TRUE(::CreateProcessA(PelmoricBinary().c_str(), &strCommandLine[0], nullptr, nullptr, TRUE,
                               0, nullptr, nullptr, &si, &pi));
  ::CloseHandle(hInRead);
  ::CloseHandle(hOutWrite);
  DWORD dwWritten = 0;
  ::WriteFile(hInWrite, strInput.data(), static_cast<DWORD>(strInput.size()), &dwWritten, nullptr);
  ::CloseHandle(hInWrite);
  std::string strOutput;
  char chunk[65536];
  DWORD dwRead = 0;
  while (::ReadFile(hOutRead, chunk, sizeof chunk, &dwRead, nullptr) && dwRead > 0)
    strOutput.append(chunk, dwRead);
  ::CloseHandle(hOutRead);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD dwExit = 0;
  ::GetExitCodeProcess(pi.hProcess, &dwExit);
  nExitStatus = static_cast<int>(dwExit);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  std::vector<json> vecMessages;
  for (size_t nAt = 0; nAt < strOutput.size();) {
    size_t nHeaderEnd = strOutput.find("\r\n\r\n", nAt);
    if (nHeaderEnd == std::string::npos) break;
    size_t nLength = std::stoul(strOutput.substr(strOutput.find(':', nAt) + 1));
    vecMessages.push_back(json::parse(strOutput.substr(nHeaderEnd + 4, nLength)));
    nAt = nHeaderEnd + 4 + nLength;
  }
  return vecMessages;
}

TEST(WindowsLsp, BytesAsTheyAreDriveLetterUrisAndBackslashCounterparts) {
  CTempDir dir;
  WriteFileBytes(dir / "p/pelmoric.json", R"({"trees": [{"work": "w", "master": "m"}]})");
  WriteFileBytes(dir / "p/m/a.h", "//%%RaRuz:CFoo%%\r\nold\r\n//%%EndRaRuz:CFoo%%\r\n");
  std::string strFolder = dir.Path();
  for (char& ch : strFolder)
    if (ch == '\\') ch = '/';
  const std::string strUri = "file:///" + strFolder + "/p/w/a.h";
  std::string strMaster = dir.Path() + "\\p\\m\\a.h";
  const std::string strOpen =
      json({{"jsonrpc", "2.0"},
            {"method", "textDocument/didOpen"},
            {"params",
             {{"textDocument",
               {{"uri", strUri},
                {"languageId", "cpp"},
                {"version", 1},
                {"text", "//%%RaRuz:CFoo%%\r\nnew\r\n//%%EndRaRuz:CFoo%%\r\n"}}}}}})
          .dump();
  // CR LF between the tokens of a body: a text-mode stream would drop the CRs and lose count.
  const std::string strSymbols =
      "{\r\n\"jsonrpc\": \"2.0\", \"id\": 2,\r\n\"method\": \"textDocument/documentSymbol\","
      "\r\n\"params\": {\"textDocument\": {\"uri\": \"" +
      strUri + "\"}}\r\n}";
  const std::string strInput =
      Frame(R"({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}})") +
      Frame(strOpen) + Frame(strSymbols) +
      Frame(R"({"jsonrpc": "2.0", "id": 3, "method": "shutdown"})") +
      Frame(R"({"jsonrpc": "2.0", "method": "exit"})");
  int nExitStatus = -1;
  std::vector<json> vecMessages = Serve(strInput, nExitStatus);
  EXPECT_EQ(nExitStatus, 0);
  ASSERT_EQ(vecMessages.size(), 4u);
  EXPECT_EQ(vecMessages[0]["id"], 1);
  EXPECT_EQ(vecMessages[1]["params"]["diagnostics"][0]["message"],
            "CFoo differs from its section in " + strMaster);
  EXPECT_EQ(vecMessages[2]["id"], 2);
  EXPECT_EQ(vecMessages[2]["result"][0]["name"], "CFoo");
  EXPECT_EQ(vecMessages[3]["id"], 3);
}

}  // namespace
