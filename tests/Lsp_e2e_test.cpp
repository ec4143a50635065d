// pelmoric --lsp seen from a small client of its own: the framing, the protocol's errors for
// bad input (the server never ends on them), its end when the input closes, and the
// diagnostics, symbols and folding ranges of an editor's unsaved text in a two-tree project.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/SkeletonText.h"
#include "tests/TestSupport.h"

using namespace testsupport;
using nlohmann::json;

namespace {

// The server as a child process with a pipe each way.
class CLspClient {
 public:
  // Starts the server on two pipes: fdIn carries bytes to its standard input, fdOut brings its
  // standard output back. Standard error is left alone, so what the server prints there shows up
  // in the test's own output.
  explicit CLspClient(const std::string& strWorkDir = "/") {
    int fdIn[2], fdOut[2];
    if (pipe(fdIn) != 0 || pipe(fdOut) != 0) ADD_FAILURE() << "pipe";
    m_pid = fork();
    if (m_pid == 0) {
      dup2(fdIn[0], 0);
      dup2(fdOut[1], 1);
      // The child must drop its copy of the write end. If it stayed open in the server, closing
      // m_fdTo in the parent would not end the server's input, and the tests that wait for that
      // end would time out.
      close(fdIn[1]);
      close(fdOut[0]);
      // _exit rather than exit, so that the forked copy of the test program runs none of the
      // parent's exit handlers and flushes none of its buffers. A failed start appears as status
      // 127 in ExitStatus.
      if (chdir(strWorkDir.c_str()) != 0) _exit(127);
      const std::string strBin = PelmoricBinary();
      execl(strBin.c_str(), strBin.c_str(), "--lsp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fdIn[0]);
    // With the parent's copy of the write end closed, read returns 0 once the server has ended,
    // and Next can report the end instead of waiting for its timeout.
    close(fdOut[1]);
    m_fdTo = fdIn[1];
    m_fdFrom = fdOut[0];
    // Writing to a server that has already ended would otherwise kill the whole test program. Now
    // write fails and SendRaw returns. The setting holds for the process and is not restored.
    signal(SIGPIPE, SIG_IGN);
  }
  ~CLspClient() {
    CloseInput();
    // A negative m_nStatus means the child has not been reaped yet. It gets no time to end by
    // itself here, so a test that cares about the exit status calls ExitStatus first. The waitpid
    // after the kill leaves no zombie.
    if (m_pid > 0 && m_nStatus < 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    close(m_fdFrom);
  }

  // Sends bytes as they are, so a test can also write broken or partial frames. The loop covers
  // short writes, and an empty string writes nothing. A failed write is not reported here: the
  // test notices it by the reply that does not come.
  void SendRaw(const std::string& strBytes) {
    size_t nDone = 0;
    while (nDone < strBytes.size()) {
      ssize_t n = write(m_fdTo, strBytes.data() + nDone, strBytes.size() - nDone);
      if (n <= 0) return;
      nDone += static_cast<size_t>(n);
    }
  }
  static std::string Frame(const json& message) {
    const std::string strBody = message.dump();
    // The length counts the bytes of the body, not its characters; dump gives UTF-8 and size()
    // counts its bytes.
    return "Content-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
  }
  void Send(const json& message) { SendRaw(Frame(message)); }
  // Only sends. The caller picks the id and later passes it to WaitForReply; Initialize uses 1, so
  // most tests go on from 2.
  void Request(int nId, const std::string& strMethod, const json& params = json::object()) {
    Send({{"jsonrpc", "2.0"}, {"id", nId}, {"method", strMethod}, {"params", params}});
  }
  void Notify(const std::string& strMethod, const json& params = json::object()) {
    Send({{"jsonrpc", "2.0"}, {"method", strMethod}, {"params", params}});
  }
  // Asks for hierarchical symbols, so documentSymbol answers with range and selectionRange instead
  // of a location. The ASSERT leaves only this function when it fails; the calling test runs on.
  void Initialize() {
    Request(1, "initialize",
            {{"capabilities",
              {{"textDocument",
                {{"documentSymbol", {{"hierarchicalDocumentSymbolSupport", true}}}}}}}});
    ASSERT_TRUE(WaitForReply(1).contains("result"));
    Notify("initialized");
  }
  void CloseInput() {
    if (m_fdTo >= 0) close(m_fdTo);
    // The -1 makes a second call harmless: a test may close the input itself and the destructor
    // calls this again.
    m_fdTo = -1;
  }

  // The next message, or null when none comes within the timeout or the output ended.
  json Next(int nTimeoutMs = 10000) {
    // Looks in the buffer before it reads, because one read can bring several messages, or only
    // part of one. The timeout holds for each poll, so a message that arrives in pieces may take
    // longer in total.
    for (;;) {
      size_t nHeaderEnd = m_strBuffer.find("\r\n\r\n");
      if (nHeaderEnd != std::string::npos) {
        // Takes the number after the first colon, so Content-Length has to be the server's first
        // header. stoul skips the space and stops at the carriage return.
        size_t nLength = std::stoul(m_strBuffer.substr(m_strBuffer.find(':') + 1));
        // The 4 is the blank line's "\r\n\r\n". For "Content-Length: 2\r\n\r\n{}" the header ends
        // at 17, so the message is complete at 17 + 4 + 2 = 23 bytes; with fewer, the loop reads
        // on.
        if (m_strBuffer.size() >= nHeaderEnd + 4 + nLength) {
          json message = json::parse(m_strBuffer.substr(nHeaderEnd + 4, nLength));
          m_strBuffer.erase(0, nHeaderEnd + 4 + nLength);
          return message;
        }
      }
      pollfd fd{m_fdFrom, POLLIN, 0};
      // A closed pipe also wakes poll; the read below then returns 0, which gives null as well.
      if (poll(&fd, 1, nTimeoutMs) <= 0) return nullptr;
      char chunk[65536];
      ssize_t n = read(m_fdFrom, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      m_strBuffer.append(chunk, static_cast<size_t>(n));
    }
  }
  // Messages up to the first that fnWanted takes; it is returned (null when none came).
  json WaitFor(const std::function<bool(const json&)>& fnWanted) {
    // Messages that fnWanted refuses are dropped for good, so tests must wait for messages in the
    // order the server sends them. Each message has its own timeout.
    for (json message = Next(); !message.is_null(); message = Next())
      if (fnWanted(message)) return message;
    return nullptr;
  }
  json WaitForReply(int nId) {
    // An error answer matches as well as a result; the caller looks at which of the two it holds.
    return WaitFor([nId](const json& m) { return m.contains("id") && m["id"] == nId; });
  }
  json WaitForDiagnostics(const std::string& strUri) {
    // Takes the next publication for the file, whatever its version. After several changes in a
    // row a test has to compare the version itself.
    return WaitFor([&](const json& m) {
      return m.value("method", "") == "textDocument/publishDiagnostics" &&
             m["params"]["uri"] == strUri;
    });
  }
  // The exit status once the server ended (within the timeout), else -1.
  int ExitStatus(int nTimeoutMs = 10000) {
    // Polls every 10 ms, 1000 times by default. The status is kept in m_nStatus, so a later call
    // returns at once and the destructor does not signal a process that has been reaped.
    for (int i = 0; i < nTimeoutMs / 10 && m_nStatus < 0; ++i) {
      int nStatus;
      if (waitpid(m_pid, &nStatus, WNOHANG) == m_pid) {
        // A death by signal is reported the way shells do it: SIGKILL, signal 9, gives 137, which
        // cannot be taken for the 0 or 1 that the tests expect.
        m_nStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
      } else {
        usleep(10000);
      }
    }
    return m_nStatus;
  }

 private:
  pid_t m_pid = -1;
  int m_fdTo = -1, m_fdFrom = -1;
  int m_nStatus = -1;
  // Bytes read but not yet returned by Next; it may hold the start of a message or several whole
  // ones.
  std::string m_strBuffer;
};

std::string Section(const std::string& strClass, const std::string& strContents) {
  return testsupport::SectionText(strClass, strContents, "\n");
}

// Parameters of didOpen. The version is 1, so the changes that tests send afterwards count from 2.
json Open(const std::string& strUri, const std::string& strText) {
  return {{"textDocument",
           {{"uri", strUri}, {"languageId", "cpp"}, {"version", 1}, {"text", strText}}}};
}

// The diagnostics' messages, in order.
std::vector<std::string> Messages(const json& publish) {
  std::vector<std::string> vecMessages;
  // Each becomes "severity line message", with the protocol's numbers: severity 1 is an error, 2 a
  // warning, 3 an information, and lines count from 0. "2 6 ..." is a warning on the seventh line.
  // Columns and the end of the range are not compared.
  for (const json& d : publish["params"]["diagnostics"])
    vecMessages.push_back(std::to_string(d["severity"].get<int>()) + " " +
                          std::to_string(d["range"]["start"]["line"].get<int>()) + " " +
                          d["message"].get<std::string>());
  return vecMessages;
}

// One server takes all the rows in turn, so each row also starts from whatever state the bad input
// before it left behind.
TEST(LspProtocolTest, BadInputGetsTheProtocolsErrorAnswersAndTheServerGoesOn) {
  struct Row {
    const char* lpszCase;
    std::string strBytes;
    // The id the error must carry: null where none could be read from the message, otherwise the
    // request's own id with its type kept, as with the string "s".
    json id;
    int nCode;
  } rows[] = {
      {"malformed JSON", "Content-Length: 7\r\n\r\n{\"id\":1", nullptr, -32700},
      {"a header block without Content-Length", "Content-Type: x\r\n\r\n{}", nullptr, -32700},
      {"a Content-Length that is no number", "Content-Length: 1e3\r\n\r\n", nullptr, -32700},
      {"a message that is not an object", CLspClient::Frame(json::array({1, 2})), nullptr, -32600},
      {"an unknown method",
       CLspClient::Frame({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "no/such"}}), 7, -32601},
      {"a method that is no string",
       CLspClient::Frame({{"jsonrpc", "2.0"}, {"id", 8}, {"method", 3}}), 8, -32600},
      {"parameters of the wrong shape",
       CLspClient::Frame({{"jsonrpc", "2.0"},
                          {"id", "s"},
                          {"method", "textDocument/documentSymbol"},
                          {"params", {{"textDocument", 5}}}}),
       "s", -32602},
      {"a file that is neither open nor on the disk",
       CLspClient::Frame({{"jsonrpc", "2.0"},
                          {"id", 9},
                          {"method", "textDocument/foldingRange"},
                          {"params", {{"textDocument", {{"uri", "file:///no/such/file.h"}}}}}}),
       9, -32803},
      {"a position that is no whole number",
       CLspClient::Frame({{"jsonrpc", "2.0"},
                          {"id", 11},
                          {"method", "textDocument/codeAction"},
                          {"params",
                           {{"textDocument", {{"uri", "file:///x.h"}}},
                            {"range",
                             {{"start", {{"line", 1e30}, {"character", 0}}},
                              {"end", {{"line", 0}, {"character", 0}}}}}}}}),
       11, -32602},
      {"a second initialize",
       CLspClient::Frame(
           {{"jsonrpc", "2.0"}, {"id", 10}, {"method", "initialize"}, {"params", json::object()}}),
       10, -32600},
  };
  CLspClient client;
  client.Initialize();
  // The follow-up request of each row needs an open document with exactly one section. It also
  // makes the codeAction row fail for its position and not for an unknown file.
  client.Notify("textDocument/didOpen", Open("file:///x.h", Section("CFoo", "x\n")));
  // Far from the ids in the rows, so a follow-up's reply cannot be mistaken for a row's.
  int nId = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszCase);
    client.SendRaw(row.strBytes);
    // Skips whatever is no error, such as the diagnostics that opening the file may bring. In the
    // row without Content-Length the "{}" belongs to no message and runs straight into the next
    // request's header, so the follow-up answer needs the server to find its place again.
    json error = client.WaitFor([](const json& m) { return m.contains("error"); });
    ASSERT_FALSE(error.is_null());
    EXPECT_EQ(error["id"], row.id);
    EXPECT_EQ(error["error"]["code"], row.nCode) << error.dump();
    // The server still answers.
    client.Request(++nId, "textDocument/foldingRange",
                   {{"textDocument", {{"uri", "file:///x.h"}}}});
    json reply = client.WaitForReply(nId);
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    // One range for the one section: the open document outlived the bad input, the second
    // initialize included.
    EXPECT_EQ(reply["result"].size(), 1u);
  }
}

TEST(LspProtocolTest, TheServerTakesNoRequestsOfTheCommandLine) {
  struct Row {
    std::vector<std::string> vecArgs;
    int nStatus;
    const char* lpszStderr;
  } rows[] = {
      // Its input is the null device: it ends at once, without a shutdown.
      {{"--lsp"}, 1, ""},
      {{"--eol=lf", "--lsp"}, 1, ""},
      {{"--lsp", "H", "a.h", "-", "CFoo"},
       2,
       "pelmoric: --lsp takes no command line, --batch, --tree, --list, --check or --diff\n"},
      {{"--tree", "L", "--lsp"},
       2,
       "pelmoric: --lsp takes no command line, --batch, --tree, --list, --check or --diff\n"},
      {{"--check", "--lsp"},
       2,
       "pelmoric: --lsp takes no command line, --batch, --tree, --list, --check or --diff\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.vecArgs.back());
    CTempDir dir;
    CRunResult run = RunPelmoric(row.vecArgs, dir.Path());
    EXPECT_EQ(run.nExitStatus, row.nStatus);
    // Compares the first line only, so further lines after the error may differ. Without a
    // newline, npos + 1 wraps to 0 and the result is empty, which is what the rows that expect no
    // message compare with.
    EXPECT_EQ(run.strStderr.substr(0, run.strStderr.find('\n') + 1), row.lpszStderr);
    EXPECT_EQ(run.strStdout, "");
  }
}

TEST(LspProtocolTest, PositionsCountBytesWhenTheEditorOffersUtf8) {
  CLspClient client;
  // Sent by hand because Initialize offers no position encodings. It also leaves out hierarchical
  // symbols, so the symbol below has a location.
  client.Request(1, "initialize",
                 {{"capabilities", {{"general", {{"positionEncodings", {"utf-8", "utf-16"}}}}}}});
  EXPECT_EQ(client.WaitForReply(1)["result"]["capabilities"]["positionEncoding"], "utf-8");
  // "é" is two bytes: the begin marker's name starts at byte 12 of its line.
  client.Notify("textDocument/didOpen",
                Open("file:///x.h", "\xC3\xA9//%%RaRuz:CFoo%%\n//%%EndRaRuz:CFoo%%\n"));
  client.Request(2, "textDocument/documentSymbol", {{"textDocument", {{"uri", "file:///x.h"}}}});
  json symbol = client.WaitForReply(2)["result"][0];
  // Counted in bytes the marker starts after the two bytes of the first letter; in UTF-16 units it
  // would be 1. The edit shows the same on input: bytes 12 to 16 are CFoo, while units 12 to 16
  // would be "Foo%" and the name would come out wrong.
  EXPECT_EQ(symbol["location"]["range"]["start"]["character"], 2);
  client.Notify("textDocument/didChange",
                {{"textDocument", {{"uri", "file:///x.h"}, {"version", 2}}},
                 {"contentChanges",
                  {{{"range",
                     {{"start", {{"line", 0}, {"character", 12}}},
                      {"end", {{"line", 0}, {"character", 16}}}}},
                    {"text", "CBar"}}}}});
  client.Request(3, "textDocument/documentSymbol", {{"textDocument", {{"uri", "file:///x.h"}}}});
  // Only the begin marker was renamed, the end marker still says CFoo: the symbol is named by its
  // begin marker.
  EXPECT_EQ(client.WaitForReply(3)["result"][0]["name"], "CBar");
}

TEST(LspProtocolTest, RequestsBeforeInitializeAndAfterShutdownAreRefused) {
  CLspClient client;
  client.Request(1, "textDocument/documentSymbol", {{"textDocument", {{"uri", "file:///x.h"}}}});
  // The protocol's code for a server that is not initialized. The refusal leaves the server
  // usable: Initialize can follow, and may use id 1 again since this reply has been taken.
  EXPECT_EQ(client.WaitForReply(1)["error"]["code"], -32002);
  client.Initialize();
  client.Request(2, "shutdown");
  EXPECT_TRUE(client.WaitForReply(2).contains("result"));
  client.Request(3, "shutdown");
  EXPECT_EQ(client.WaitForReply(3)["error"]["code"], -32600);
  client.Notify("exit");
  // The input is still open here, so it is the exit notification that ends the server, with 0
  // because a shutdown came before.
  EXPECT_EQ(client.ExitStatus(), 0);
}

TEST(LspProtocolTest, TheServerEndsWhenItsInputCloses) {
  struct Row {
    const char* lpszCase;
    bool bShutdown;
    // Written unframed, so a row can stop inside a header or a body.
    std::string strLast;  // sent just before the input closes
    int nStatus;
  } rows[] = {
      {"without shutdown", false, "", 1},
      {"after shutdown", true, "", 0},
      {"in the middle of a body", false, "Content-Length: 100\r\n\r\n{\"jsonrpc\"", 1},
      {"in the middle of a header", true, "Content-Len", 0},
      {"exit without shutdown", false, CLspClient::Frame({{"jsonrpc", "2.0"}, {"method", "exit"}}),
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszCase);
    CLspClient client;
    client.Initialize();
    if (row.bShutdown) {
      client.Request(2, "shutdown");
      client.WaitForReply(2);
    }
    client.SendRaw(row.strLast);
    client.CloseInput();
    // The status depends on the shutdown alone: 0 after one, 1 without, even when the last message
    // was cut off.
    EXPECT_EQ(client.ExitStatus(), row.nStatus);
  }
}

TEST(LspProtocolTest, AHugeMessageIsAnsweredBeforeItsBodyAndDropped) {
  CLspClient client;
  client.Initialize();
  // About 93 GiB are announced and not one byte of them is sent. A server that read the body
  // before it judged the length would never answer, and the wait below would return null.
  client.SendRaw("Content-Length: 99999999999\r\n\r\n");
  json error = client.WaitFor([](const json& m) { return m.contains("error"); });
  EXPECT_EQ(error["error"]["code"], -32600);
  EXPECT_EQ(error["error"]["message"], "a message over 256 MiB: not read");
  // The input ends while the announced body is still outstanding. That counts as an ordinary end
  // without shutdown, hence 1.
  client.CloseInput();
  EXPECT_EQ(client.ExitStatus(), 1);
}

TEST(LspProtocolTest, FramingTakesAnyHeaderCaseExtraHeadersAndMessagesInPieces) {
  CLspClient client;
  client.Initialize();
  const std::string strBody = json({{"jsonrpc", "2.0"},
                                    {"id", 5},
                                    {"method", "textDocument/foldingRange"},
                                    {"params", {{"textDocument", {{"uri", "file:///x.h"}}}}}})
                                  .dump();
  client.Notify("textDocument/didOpen", Open("file:///x.h", Section("CFoo", "1\n2\n")));
  // Two messages in one write, then one byte at a time, with lone LFs in its header.
  const std::string strFirst =
      "content-length: " + std::to_string(strBody.size()) +
      "\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n" + strBody;
  std::string strSecond = "Content-Length:" + std::to_string(strBody.size()) + "\n\n" + strBody;
  // The new text is as long as the old, so the Content-Length worked out from strBody stays right.
  // The search relies on dump writing no spaces.
  strSecond.replace(strSecond.find("\"id\":5"), 6, "\"id\":6");
  client.SendRaw(strFirst + strFirst.substr(0, 0));
  // One write for each byte, so the server may see the header and the body in any number of pieces
  // and has to put them together.
  for (char ch : strSecond) client.SendRaw(std::string(1, ch));
  EXPECT_EQ(client.WaitForReply(5)["result"][0]["endLine"], 3);
  EXPECT_EQ(client.WaitForReply(6)["result"][0]["endLine"], 3);
}

// Applies a workspace edit's edits for strUri to strText (lines end in LF, ASCII only).
std::string ApplyEdit(const json& edit, const std::string& strUri, std::string strText) {
  auto OffsetOf = [&](const json& position) {
    size_t nOffset = 0;
    for (int nLine = position["line"].get<int>(); nLine > 0; --nLine)
      nOffset = strText.find('\n', nOffset) + 1;
    return nOffset + position["character"].get<size_t>();
  };
  // Each change is placed in the text as the earlier ones left it. That agrees with the protocol,
  // where ranges refer to the original text, for a single change or for changes listed from the
  // end backwards.
  for (const json& change : edit["changes"][strUri]) {
    size_t nFrom = OffsetOf(change["range"]["start"]), nTo = OffsetOf(change["range"]["end"]);
    strText.replace(nFrom, nTo - nFrom, change["newText"].get<std::string>());
  }
  return strText;
}

// A two-tree project: p/w/a.h (its text given by the editor) and p/m/a.h on the disk.
class LspProjectTest : public ::testing::Test {
 protected:
  // The work file itself is not written; a test that needs it on the disk does so. The paths in
  // the project file are relative to its own directory, p.
  void SetUp() override {
    WriteFileBytes(m_dir / "p/pelmoric.json", R"({"trees": [{"work": "w", "master": "m"}]})");
    WriteFileBytes(m_dir / "p/m/a.h", "// m\n" + Section("CFoo", "old\n") + Section("CBar", "b\n"));
    m_strUri = "file://" + m_dir.Path() + "/p/w/a.h";
    m_strMaster = m_dir.Path() + "/p/m/a.h";
    m_client.Initialize();
  }
  // Parameters of a didChange that replaces columns nFrom to nTo of one line. Columns are UTF-16
  // units here, since Initialize does not offer UTF-8.
  json Change(int nVersion, int nLine, int nFrom, int nTo, const std::string& strText) {
    return {{"textDocument", {{"uri", m_strUri}, {"version", nVersion}}},
            {"contentChanges",
             {{{"range",
                {{"start", {{"line", nLine}, {"character", nFrom}}},
                 {"end", {{"line", nLine}, {"character", nTo}}}}},
               {"text", strText}}}}};
  }
  CTempDir m_dir;
  // Declared after m_dir, so it is destroyed first: the server has ended before the directory's
  // destructor runs.
  CLspClient m_client;
  std::string m_strUri, m_strMaster;
};

// Lines of the opened text: 0 the head, 1 to 3 the section CFoo, 4 the begin marker of CBaz, 5 its
// content, 6 the end marker of CQux. The master's CBar, which the work file lacks, brings no
// diagnostic.
TEST_F(LspProjectTest, DiagnosticsFollowTheUnsavedTextAndTheCounterpart) {
  // Nothing of it is on the disk: the server works on the editor's text.
  m_client.Notify("textDocument/didOpen",
                  Open(m_strUri, "// w\n" + Section("CFoo", "n\xC3\xA9w\n") +
                                     "//%%RaRuz:CBaz%%\nopen\n//%%EndRaRuz:CQux%%\n"));
  EXPECT_EQ(Messages(m_client.WaitForDiagnostics(m_strUri)),
            (std::vector<std::string>{
                "1 4 begin marker of CBaz without its end marker: the operations on CBaz fail",
                "2 6 end marker of CQux without its begin marker",
                "3 0 the head differs from the head of " + m_strMaster,
                "3 1 CFoo differs from its section in " + m_strMaster,
            }));
  // "né" is two UTF-16 units before "w": the edits land on the bytes they name.
  m_client.Notify("textDocument/didChange", Change(2, 2, 0, 3, "old"));
  // Column 3 of "// w" is the letter, so the head now equals the master's.
  m_client.Notify("textDocument/didChange", Change(3, 0, 3, 4, "m"));
  m_client.Notify("textDocument/didChange", Change(4, 4, 10, 14, "CQux"));
  // The two changes before may have been published as well; the version picks the state after all
  // three.
  json publish = m_client.WaitFor([&](const json& m) {
    return m.value("method", "") == "textDocument/publishDiagnostics" &&
           m["params"]["version"] == 4;
  });
  EXPECT_EQ(Messages(publish),
            (std::vector<std::string>{"3 4 " + m_strMaster + " has no section CQux"}));
  // The counterpart is gone: no comparisons, the markers still checked.
  ASSERT_EQ(std::remove(m_strMaster.c_str()), 0);
  // Breaks the marker pair again. This change is also what makes the server look for the
  // counterpart anew; removing the file sends it nothing.
  m_client.Notify("textDocument/didChange", Change(5, 4, 10, 14, "CBaz"));
  EXPECT_EQ(Messages(m_client.WaitForDiagnostics(m_strUri)),
            (std::vector<std::string>{
                "1 4 begin marker of CBaz without its end marker: the operations on CBaz fail",
                "2 6 end marker of CQux without its begin marker"}));
}

TEST_F(LspProjectTest, AnOpenCounterpartIsComparedAsTheEditorHoldsIt) {
  const std::string strMasterUri = "file://" + m_strMaster;
  m_client.Notify("textDocument/didOpen", Open(m_strUri, "// m\n" + Section("CFoo", "old\n")));
  // A file without findings is still published, with an empty list.
  EXPECT_EQ(Messages(m_client.WaitForDiagnostics(m_strUri)), (std::vector<std::string>{}));
  m_client.Notify("textDocument/didOpen",
                  Open(strMasterUri, "// m\n" + Section("CFoo", "edited\n")));
  // The opened file comes first and its counterpart second. The order matters to the test: this
  // wait would drop an earlier publication for the work file.
  EXPECT_EQ(Messages(m_client.WaitForDiagnostics(strMasterUri)),
            (std::vector<std::string>{"3 1 CFoo differs from its section in " + m_dir.Path() +
                                      "/p/w/a.h"}));
  // The work file is published again, against the master's unsaved text.
  EXPECT_EQ(Messages(m_client.WaitForDiagnostics(m_strUri)),
            (std::vector<std::string>{"3 1 CFoo differs from its section in " + m_strMaster}));
  m_client.Notify("textDocument/didClose", {{"textDocument", {{"uri", strMasterUri}}}});
  // Closing clears the closed file's diagnostics with an empty list. The work file is then
  // compared with the disk again, where CFoo is still "old".
  EXPECT_EQ(Messages(m_client.WaitForDiagnostics(strMasterUri)), (std::vector<std::string>{}));
  EXPECT_EQ(Messages(m_client.WaitForDiagnostics(m_strUri)), (std::vector<std::string>{}));
}

TEST_F(LspProjectTest, ACopyToAnOpenCounterpartIsAnEditOfItsText) {
  const std::string strMasterUri = "file://" + m_strMaster;
  // Differs from the disk, which has "old" and a section CBar. The expected result has no CBar, so
  // the edit must start from the editor's text.
  const std::string strMaster = "// m\n" + Section("CFoo", "unsaved\n");
  m_client.Notify("textDocument/didOpen", Open(m_strUri, "// w\n" + Section("CFoo", "new\n")));
  m_client.Notify("textDocument/didOpen", Open(strMasterUri, strMaster));
  m_client.Request(
      2, "textDocument/codeAction",
      {{"textDocument", {{"uri", m_strUri}}},
       {"range",
        {{"start", {{"line", 2}, {"character", 0}}}, {"end", {{"line", 2}, {"character", 0}}}}},
       {"context", {{"diagnostics", json::array()}}}});
  json action, reply = m_client.WaitForReply(2);
  // Compares only the start of the title, as rfind from 0 can match nowhere else. Without a match
  // action stays null and the assertion below fails.
  for (const json& a : reply["result"])
    if (a["title"].get<std::string>().rfind("Copy the sections of CFoo to", 0) == 0) action = a;
  ASSERT_TRUE(action.contains("edit")) << reply.dump();
  EXPECT_EQ(ApplyEdit(action["edit"], strMasterUri, strMaster),
            "// m\n" + Section("CFoo", "new\n"));
  // The file on the disk is not touched: the editor applies the edit.
  EXPECT_EQ(ReadFileBytes(m_strMaster),
            "// m\n" + Section("CFoo", "old\n") + Section("CBar", "b\n"));
}

TEST_F(LspProjectTest, ABrokenProjectFileIsShownOnceAndTheMarkersAreStillChecked) {
  WriteFileBytes(m_dir / "p/pelmoric.json",
                 R"({"trees": [{"work": "w", "master": "m"}], "eoll": 1})");
  m_client.Notify("textDocument/didOpen", Open(m_strUri, "//%%EndRaRuz:CFoo%%\n"));
  json message =
      m_client.WaitFor([](const json& m) { return m.value("method", "") == "window/showMessage"; });
  EXPECT_EQ(
      message["params"]["message"],
      "pelmoric: " + m_dir.Path() + "/p/pelmoric.json: unknown key 'eoll' (use trees and eol)");
  // The unreadable project gives no counterpart, so nothing about the master is reported.
  EXPECT_EQ(Messages(m_client.WaitForDiagnostics(m_strUri)),
            (std::vector<std::string>{"2 0 end marker of CFoo without its begin marker"}));
  m_client.Notify("textDocument/didChange", {{"textDocument", {{"uri", m_strUri}, {"version", 2}}},
                                             {"contentChanges", {{{"text", "x\n"}}}}});
  // Takes whichever comes first. On opening, the message came before the diagnostics, so a
  // repeated one would be caught here.
  json next = m_client.WaitFor([&](const json& m) {
    return m.value("method", "") == "window/showMessage" ||
           m.value("method", "") == "textDocument/publishDiagnostics";
  });
  EXPECT_EQ(next["method"], "textDocument/publishDiagnostics");
}

TEST_F(LspProjectTest, SymbolsAndFoldingRangesOneForEverySection) {
  const std::string strText = "x\n" + Section("CFoo", "1\n2\n") + "//%%RaRuz:CBar%%\n3\n";
  m_client.Notify("textDocument/didOpen", Open(m_strUri, strText));
  m_client.Request(2, "textDocument/documentSymbol", {{"textDocument", {{"uri", m_strUri}}}});
  json symbols = m_client.WaitForReply(2)["result"];
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[0]["name"], "CFoo");
  // The protocol's symbol kind for a class.
  EXPECT_EQ(symbols[0]["kind"], 5);
  EXPECT_EQ(symbols[0]["range"]["start"]["line"], 1);
  EXPECT_EQ(symbols[0]["range"]["end"]["line"], 4);
  // The begin marker "//%%RaRuz:CFoo%%" is 16 characters long, so the selection ends where the
  // marker does.
  EXPECT_EQ(symbols[0]["selectionRange"]["end"]["character"], 16);
  EXPECT_EQ(symbols[1]["name"], "CBar");
  // CBar has no end marker, so its section reaches the end of the text: marker on 5, content on 6,
  // and 7 is the empty line after the last newline.
  EXPECT_EQ(symbols[1]["range"]["end"]["line"], 7);
  m_client.Request(3, "textDocument/foldingRange", {{"textDocument", {{"uri", m_strUri}}}});
  EXPECT_EQ(m_client.WaitForReply(3)["result"],
            json::parse(R"([{"startLine": 1, "endLine": 4, "kind": "region"},
                            {"startLine": 5, "endLine": 7, "kind": "region"}])"));
}

TEST_F(LspProjectTest, EveryActionDoesWhatTheCommandLineDoes) {
  struct Row {
    const char* lpszTitle;                    // the start of the action's title
    // Chooses what is offered: 0 is the head, 1 to 3 belong to the section CFoo with its markers,
    // 4 is the declaration of CNew.
    int nLine;                                // where the editor asks
    std::vector<std::string> vecCommandLine;  // the same request on a copy of the files
    const char* lpszChanged;                  // the file the request writes
  } rows[] = {
      {"Write the declaration skeleton of CFoo", 2, {"H", "w/a.h", "-", "CFoo"}, "w/a.h"},
      {"Write the implementation skeleton of CNew", 4, {"A", "w/a.h", "-", "CNew"}, "w/a.h"},
      {"Take the sections of CFoo from", 1, {"U", "w/a.h", "m", "w", "CFoo"}, "w/a.h"},
      {"Take the head from", 0, {"G", "w/a.h", "m", "w"}, "w/a.h"},
      {"Copy the sections of CFoo to", 3, {"L", "w/a.h", "m", "w", "CFoo"}, "m/a.h"},
      {"Copy the head to", 0, {"F", "w/a.h", "m", "w"}, "m/a.h"},
  };
  const std::string strWork = "// w\n" + Section("CFoo", "new\n") + "class CNew;\n";
  // The disk and the editor hold the same text. The copies to the master need this, as they are
  // refused while there are unsaved changes.
  WriteFileBytes(m_dir / "p/w/a.h", strWork);
  m_client.Notify("textDocument/didOpen", Open(m_strUri, strWork));
  int nId = 10;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszTitle);
    m_client.Request(++nId, "textDocument/codeAction",
                     {{"textDocument", {{"uri", m_strUri}}},
                      {"range",
                       {{"start", {{"line", row.nLine}, {"character", 8}}},
                        {"end", {{"line", row.nLine}, {"character", 8}}}}},
                      {"context", {{"diagnostics", json::array()}}}});
    json action, reply = m_client.WaitForReply(nId);
    for (const json& a : reply["result"])
      if (a["title"].get<std::string>().rfind(row.lpszTitle, 0) == 0) action = a;
    ASSERT_FALSE(action.is_null()) << reply.dump();
    // The same request on a copy of the files, by the command line.
    CTempDir copy;
    WriteFileBytes(copy / "w/a.h", strWork);
    WriteFileBytes(copy / "m/a.h", ReadFileBytes(m_strMaster));
    ASSERT_EQ(RunPelmoric(row.vecCommandLine, copy.Path()).nExitStatus, 0);
    const std::string strExpected = ReadFileBytes(copy / row.lpszChanged);
    // Changes to the open work file come back as an edit. The master is not open here, so the
    // copies to it come as a command that the server carries out on the disk. The edit is applied
    // to a local copy only, and the server keeps strWork for the next row.
    if (action.contains("edit")) {
      EXPECT_EQ(ApplyEdit(action["edit"], m_strUri, strWork), strExpected);
    } else {
      const std::string strMasterBefore = ReadFileBytes(m_strMaster);
      m_client.Request(++nId, "workspace/executeCommand", action["command"]);
      // The reply has to come after the write, since the file is read right after it.
      EXPECT_EQ(m_client.WaitForReply(nId)["result"], nullptr);
      EXPECT_EQ(ReadFileBytes(m_strMaster), strExpected);
      // Puts the master back, so that each row starts from the same files as its command line
      // does.
      WriteFileBytes(m_strMaster, strMasterBefore);
    }
  }
}

TEST_F(LspProjectTest, ACopyToTheCounterpartReportsTheCommandLinesLinesAndNeedsTheFileSaved) {
  WriteFileBytes(m_dir / "p/w/a.h", Section("CFoo", "saved\n"));
  m_client.Notify("textDocument/didOpen", Open(m_strUri, Section("CFoo", "saved\n")));
  const std::string strWorkRoot = m_dir.Path() + "/p/w", strMasterRoot = m_dir.Path() + "/p/m";
  // Built by hand in the form a code action hands out. The arguments are those of the command
  // line's L request in the same order, with absolute paths.
  const json command = {
      {"command", "pelmoric.run"},
      {"arguments", {"L", strWorkRoot + "/a.h", strMasterRoot, strWorkRoot, "CFoo"}}};
  // A master section that the copy cannot close: the command line's lines, the file unchanged.
  const std::string strBroken = "//%%RaRuz:CFoo%%\nx\n//%%EndRaRuz:CFoo%%";
  WriteFileBytes(m_strMaster, strBroken);
  m_client.Request(2, "workspace/executeCommand", command);
  // The request's reply is not looked at; a later wait drops it if it is still queued.
  json message =
      m_client.WaitFor([](const json& m) { return m.value("method", "") == "window/showMessage"; });
  // The protocol's message type for an error.
  EXPECT_EQ(message["params"]["type"], 1);
  EXPECT_EQ(message["params"]["message"], "Pelmoric Windows Application: Copy of " + strWorkRoot +
                                              "/a.h to " + m_strMaster + "  not possible");
  EXPECT_EQ(ReadFileBytes(m_strMaster), strBroken);
  // Unsaved changes: refused before anything is read.
  WriteFileBytes(m_strMaster, Section("CFoo", "old\n"));
  m_client.Notify("textDocument/didChange",
                  {{"textDocument", {{"uri", m_strUri}, {"version", 2}}},
                   {"contentChanges", {{{"text", Section("CFoo", "unsaved\n")}}}}});
  m_client.Request(3, "workspace/executeCommand", command);
  message =
      m_client.WaitFor([](const json& m) { return m.value("method", "") == "window/showMessage"; });
  EXPECT_EQ(message["params"]["message"], "pelmoric: " + strWorkRoot +
                                              "/a.h has changes that are not saved: save it before "
                                              "copying to " +
                                              m_strMaster);
  // The section has neither the saved nor the unsaved text, so the refused copy wrote nothing.
  EXPECT_EQ(ReadFileBytes(m_strMaster), Section("CFoo", "old\n"));
  // Saved again, but the counterpart has vanished: the file error's lines, and the server goes
  // on.
  m_client.Notify("textDocument/didChange",
                  {{"textDocument", {{"uri", m_strUri}, {"version", 3}}},
                   {"contentChanges", {{{"text", Section("CFoo", "saved\n")}}}}});
  ASSERT_EQ(std::remove(m_strMaster.c_str()), 0);
  m_client.Request(4, "workspace/executeCommand", command);
  message =
      m_client.WaitFor([](const json& m) { return m.value("method", "") == "window/showMessage"; });
  EXPECT_EQ(message["params"]["message"],
            "Pelmoric Windows Application: Erreur de fichier !!!\n  " + m_strMaster +
                ": No such file or directory\nPelmoric Windows Application: Copy of " +
                strWorkRoot + "/a.h to " + m_strMaster + "  not possible");
  // A copy that fails is still answered with a result; the failure travels in the message, which
  // comes before the reply.
  EXPECT_TRUE(m_client.WaitForReply(4).contains("result"));
  // The failed copy must not create the missing master.
  EXPECT_FALSE(FileExists(m_strMaster));
}

}  // namespace
