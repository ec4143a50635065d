// The language server's framing on its standard streams: a message is a block of header lines
// "Name: value" each ended by CR LF (a lone LF is taken too), an empty line, then exactly
// Content-Length bytes of JSON. Only Content-Length is read; header names are compared without
// regard to case. The streams are the caller's and are read and written as bytes.
#pragma once

#include <cstdio>
#include <string>

enum class ELspRead {
  kMessage,    // strBody holds one message's bytes
  kEnd,        // the input ended (also in the middle of a message)
  kBadHeader,  // a header block without a valid Content-Length: the input is read on to the
               // next "Content-Length:", where the next Read begins
  kTooLarge,   // Content-Length is over the limit: the body is read and dropped when it comes
};

class CLspReader {
 public:
  // Messages longer than nMaxBody bytes are refused (kTooLarge).
  CLspReader(std::FILE* pInput, size_t nMaxBody);

  // The next message. On kTooLarge the body is still to be skipped: SkipBody does it, so that
  // the caller can answer before the bytes arrive.
  ELspRead Read(std::string& strBody);
  // Reads and drops the body of the message that Read refused; FALSE when the input ended.
  bool SkipBody();

 private:
  bool ReadLine(std::string& strLine);

  std::FILE* m_pInput;
  size_t m_nMaxBody;
  bool m_bResync = false;           // after a bad header: skip lines up to a Content-Length line
  std::string m_strPending;         // a Content-Length line found while skipping
  unsigned long long m_qwSkip = 0;  // kTooLarge: the bytes of the body still to come
};

// Writes one message with its Content-Length header and flushes. FALSE when the output is gone.
bool WriteLspMessage(std::FILE* pOutput, const std::string& strBody);
