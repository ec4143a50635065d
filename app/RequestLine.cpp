#include "app/RequestLine.h"

#include <cassert>
#include <string>

namespace {

// A piece of a request: where it goes, and its name in the usage line.
struct CPiece {
  CString CRequest::*pField;
  const char* lpszName;
};

const CPiece kFile = {&CRequest::strFile, "FILE"};
const CPiece kIgnored = {&CRequest::strIgnored, "IGNORED"};
const CPiece kOtherRoot = {&CRequest::strOtherRoot, "OTHER_ROOT"};
const CPiece kFileRoot = {&CRequest::strFileRoot, "FILE_ROOT"};
const CPiece kClassName = {&CRequest::strClassName, "CLASS"};

// The pieces a letter takes, in order; the last one takes the rest. Empty for no letter.
std::vector<CPiece> FormOf(char chLetter) {
  switch (chLetter) {
    case 'A':
    case 'H':
      return {kFile, kIgnored, kClassName};
    case 'F':
    case 'G':
      return {kFile, kOtherRoot, kFileRoot};
    case 'L':
    case 'U':
      return {kFile, kOtherRoot, kFileRoot, kClassName};
    default:
      return {};
  }
}

std::vector<CString*> PiecesOf(CRequest& r) {
  std::vector<CString*> vecPieces;
  for (const CPiece& piece : FormOf(r.chLetter)) vecPieces.push_back(&(r.*piece.pField));
  return vecPieces;
}

// Reads the quoted piece that begins at nPos ('"'), up to its closing quote; nPos then stands
// after that quote. FALSE when there is none.
BOOL TakeQuoted(const std::string& strLine, size_t& nPos, CString& strPiece) {
  std::string strText;
  for (size_t n = nPos + 1; n < strLine.size(); ++n) {
    if (strLine[n] != '"') {
      strText += strLine[n];
    } else if (n + 1 < strLine.size() && strLine[n + 1] == '"') {
      strText += '"';
      ++n;
    } else {
      nPos = n + 1;
      strPiece = CString(strText.data(), static_cast<int>(strText.size()));
      return TRUE;
    }
  }
  return FALSE;
}

// Takes the piece at nPos off strLine: up to the next blank, which nPos then stands after, or
// with bLast all that remains. A quoted piece must be followed by a blank (bLast: by the end).
ESplit TakePiece(const std::string& strLine, size_t& nPos, BOOL bLast, CString& strPiece) {
  if (nPos < strLine.size() && strLine[nPos] == '"') {
    if (!TakeQuoted(strLine, nPos, strPiece)) return ESplit::kBadQuote;
    if (nPos == strLine.size()) return bLast ? ESplit::kSplit : ESplit::kTooFewPieces;
    if (bLast || strLine[nPos] != ' ') return ESplit::kBadQuote;
    ++nPos;
    return ESplit::kSplit;
  }
  size_t nEnd = bLast ? strLine.size() : strLine.find(' ', nPos);
  if (nEnd == std::string::npos) return ESplit::kTooFewPieces;
  strPiece = CString(strLine.data() + nPos, static_cast<int>(nEnd - nPos));
  nPos = bLast ? nEnd : nEnd + 1;
  return ESplit::kSplit;
}

BOOL NeedsQuotes(const std::string& strPiece, BOOL bLast) {
  if (!strPiece.empty() && strPiece[0] == '"') return TRUE;
  if (bLast) return !strPiece.empty() && strPiece.back() == '\r';
  return strPiece.find(' ') != std::string::npos;
}

std::string Quoted(const std::string& strPiece) {
  std::string strOut = "\"";
  for (char ch : strPiece) strOut += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return strOut + "\"";
}

}  // namespace

ESplit SplitCommandLine(const CString& strLine, CRequest& request) {
  request = CRequest();
  if (strLine.IsEmpty()) return ESplit::kNoOperation;
  request.chLetter = strLine[0];
  const std::vector<CString*> vecPieces = PiecesOf(request);
  if (vecPieces.empty()) return ESplit::kNoOperation;
  // A command line of one character has an empty argument string.
  const std::string& strText = strLine.str();
  size_t nPos = strText.size() < 2 ? strText.size() : 2;
  for (size_t i = 0; i < vecPieces.size(); ++i) {
    ESplit eSplit = TakePiece(strText, nPos, i + 1 == vecPieces.size(), *vecPieces[i]);
    if (eSplit != ESplit::kSplit) return eSplit;
  }
  return ESplit::kSplit;
}

ESplit SplitRequestArguments(const std::vector<CString>& vecArgs, CRequest& request) {
  request = CRequest();
  if (vecArgs.empty() || vecArgs[0].IsEmpty()) return ESplit::kNoOperation;
  request.chLetter = vecArgs[0][0];
  const std::vector<CString*> vecPieces = PiecesOf(request);
  if (vecPieces.empty()) return ESplit::kNoOperation;
  std::vector<CString> vecGiven;
  if (vecArgs[0].GetLength() > 1) vecGiven.push_back(vecArgs[0].Mid(2));
  vecGiven.insert(vecGiven.end(), vecArgs.begin() + 1, vecArgs.end());
  if (vecGiven.size() < vecPieces.size()) return ESplit::kTooFewPieces;
  // Only a class takes the arguments left over, joined.
  const BOOL bClassLast = vecPieces.back() == &request.strClassName;
  if (!bClassLast && vecGiven.size() > vecPieces.size()) return ESplit::kTooManyPieces;
  for (size_t i = 0; i + 1 < vecPieces.size(); ++i) *vecPieces[i] = vecGiven[i];
  CString& strLast = *vecPieces.back();
  for (size_t i = vecPieces.size() - 1; i < vecGiven.size(); ++i) {
    if (i >= vecPieces.size()) strLast += ' ';
    strLast += vecGiven[i];
  }
  return ESplit::kSplit;
}

BOOL FormatCommandLine(const CRequest& request, CString& strLine) {
  CRequest copy = request;
  const std::vector<CString*> vecPieces = PiecesOf(copy);
  assert(!vecPieces.empty());
  std::string strOut(1, request.chLetter);
  for (size_t i = 0; i < vecPieces.size(); ++i) {
    const std::string& strPiece = vecPieces[i]->str();
    if (strPiece.find('\n') != std::string::npos) return FALSE;
    strOut += ' ';
    strOut += NeedsQuotes(strPiece, i + 1 == vecPieces.size()) ? Quoted(strPiece) : strPiece;
  }
  strLine = CString(strOut.data(), static_cast<int>(strOut.size()));
  return TRUE;
}

CString UsageLine(char chLetter) {
  const std::vector<CPiece> vecForm = FormOf(chLetter);
  assert(!vecForm.empty());
  CString strLine = CString("usage: pelmoric ") + chLetter;
  for (const CPiece& piece : vecForm) {
    strLine += ' ';
    strLine += piece.lpszName;
  }
  return strLine;
}

CString SplitProblemLine(ESplit eSplit, const CRequest& request) {
  assert(eSplit != ESplit::kSplit && eSplit != ESplit::kNoOperation);
  if (eSplit == ESplit::kBadQuote)
    return "pelmoric: a quoted piece must end with '\"', then a blank or the end of the line";
  return UsageLine(request.chLetter);
}
