/*
 * Encodes and decodes the 128-byte header of a rewrite's journal, judges a journal found later
 * against its target, and builds the lines said of it. A writer sends its record through
 * SetJournalNewRecord before each piece; after an interruption JudgeJournal decodes the header,
 * checks the old text, then the file's identity, then the target's content. File access goes
 * through CJournalReader, so the decisions do no file calls of their own. Functions that read
 * return FALSE only for a failed read; the verdict comes back separately in eVerdict.
 */
#include "platform/Journal.h"

#include <cstring>
#include <vector>

#include "platform/MessageBox.h"

namespace {

// Exactly 16 bytes with no terminating NUL, so sizeof kMagic fills words 0 and 1 and leaves word 2
// alone.
const char kMagic[16] = {'p', 'e', 'l', 'm', 'o', 'r', 'i', 'c',
                         ' ', 'j', 'o', 'u', 'r', 'n', 'a', 'l'};
const unsigned long long kVersion = 1;
// Bounds the memory of HashRange and TargetHoldsOldText to one or two buffers of 1 MiB, however
// long the text is.
const size_t kChunk = 1 << 20;

// Shifts instead of copying memory, so the low byte comes first whatever the machine's byte order:
// 0x0102 is stored as 02 01 and six zeros.
void PutWord(unsigned char* lpb, unsigned long long qw) {
  for (int n = 0; n < 8; ++n) lpb[n] = static_cast<unsigned char>(qw >> (8 * n));
}

unsigned long long GetWord(const unsigned char* lpb) {
  unsigned long long qw = 0;
  // Starts at the highest byte, since each later byte pushes the earlier ones up by eight bits;
  // this undoes PutWord.
  for (int n = 7; n >= 0; --n) qw = (qw << 8) | lpb[n];
  return qw;
}

// Words 9 to 12 of abHeader, whose words 0 to 8 are written: their check covers word 8 too,
// which ties the record to its header.
void PutNewRecord(const CJournalHeader& h, unsigned char* abHeader) {
  unsigned char* lpb = abHeader + kJournalNewRecordOffset;
  if (!h.bHasNew) {
    // Zeros stand for no record: the zero in word 12 does not match the hash of words 8 to 11,
    // short of a chance collision, so DecodeJournalHeader leaves bHasNew FALSE.
    std::memset(lpb, 0, kJournalNewRecordSize);
    return;
  }
  PutWord(lpb, h.qwNewLength);
  PutWord(lpb + 8, h.qwNewHash);
  // The offset of 2 keeps every ordinary length apart from the mark 1: a target 0 bytes long
  // before the piece is stored as 2, one of 5 bytes as 7.
  PutWord(lpb + 16, h.bComplete ? 1 : 2 + h.qwLengthBefore);
  // Must come last: it hashes bytes 64 to 95, which are word 8 and the three words just written.
  PutWord(lpb + 24, HashOf(abHeader + 64, 32));
}

// Hashes qwCount bytes that read gives from qwOffset on; FALSE when reading fails.
template <typename F>
bool HashRange(F read, unsigned long long qwOffset, unsigned long long qwCount,
               unsigned long long& qwHash) {
  // A count of 0 gives an empty buffer and skips the loop, so the result is the hash of an empty
  // stream, which is what an empty text has.
  std::vector<char> vecChunk(qwCount < kChunk ? static_cast<size_t>(qwCount) : kChunk);
  CTextHash hash;
  while (qwCount > 0) {
    // The last piece may be short: 2.5 MiB is read as 1, 1 and 0.5 MiB. The hash does not depend
    // on this split.
    size_t nPiece = qwCount < vecChunk.size() ? static_cast<size_t>(qwCount) : vecChunk.size();
    if (!read(qwOffset, vecChunk.data(), nPiece)) return false;
    hash.Add(vecChunk.data(), nPiece);
    qwOffset += nPiece;
    qwCount -= nPiece;
  }
  qwHash = hash.Value();
  return true;
}

// Whether the target's bytes from qwFrom to qwTo are the old text's at the same place.
bool TargetHoldsOldText(CJournalReader& reader, unsigned long long qwFrom, unsigned long long qwTo,
                        bool& bSame) {
  std::vector<char> vecOld, vecNow;
  bSame = true;
  // Ends at the first piece that differs. An empty range counts as the same without any read.
  while (bSame && qwFrom < qwTo) {
    size_t nPiece = qwTo - qwFrom < kChunk ? static_cast<size_t>(qwTo - qwFrom) : kChunk;
    vecOld.resize(nPiece);
    vecNow.resize(nPiece);
    // The old text starts right after the header, so byte qwFrom of the target is compared with
    // byte 128 + qwFrom of the journal.
    if (!reader.ReadJournal(kJournalHeaderSize + qwFrom, vecOld.data(), nPiece) ||
        !reader.ReadTarget(qwFrom, vecNow.data(), nPiece))
      return false;
    bSame = std::memcmp(vecOld.data(), vecNow.data(), nPiece) == 0;
    qwFrom += nPiece;
  }
  return true;
}

// TRUE when idNow is proven to be the file the journal was written for; else eVerdict says
// whether it is certainly another (stale) or cannot be told (unproven).
bool IsSameFile(const CJournalHeader& h, const CJournalIdentity& idNow, EJournal& eVerdict) {
  eVerdict = EJournal::stale;
  if (h.id.qwDevice != idNow.qwDevice || h.id.qwInode != idNow.qwInode) return false;
  const unsigned long long qwRecorded = h.id.qwBirth, qwNow = idNow.qwBirth;
  // Two zeros are equal but prove nothing, so a known value is required before equality counts.
  if (qwRecorded != 0 && qwRecorded == qwNow) return true;
  // A birth time against a birth time, or a generation against a generation, tells.
  if (qwRecorded != 0 && qwNow != 0 &&
      (qwRecorded & kJournalGeneration) == (qwNow & kJournalGeneration)) {
    // Both words are of one kind and differ, so the verdict stays stale. A birth time against a
    // generation has differing top bits and goes on to unproven.
    return false;
  }
  // Not even another path tells: it may be another name of this very file.
  eVerdict = EJournal::unproven;
  return false;
}

// The target's side of the judgement; see JudgeJournal.
bool JudgeTarget(CJournalReader& reader, const CJournalHeader& h, EJournal& eVerdict) {
  const unsigned long long qwSize = reader.TargetSize();
  auto readTarget = [&reader](unsigned long long qwAt, char* lp, size_t n) {
    return reader.ReadTarget(qwAt, lp, n);
  };
  if (!h.bHasNew) {
    eVerdict = EJournal::torn;  // the record goes before the first byte changes
    return true;
  }
  const unsigned long long qwNew = h.qwNewLength;
  // The length is compared first, so a target of another length is not hashed here.
  if (qwSize == qwNew) {
    unsigned long long qwHash = 0;
    if (!HashRange(readTarget, 0, qwSize, qwHash)) return false;
    if (qwHash == h.qwNewHash) {
      // The same bytes can mean two things: before completion is recorded the text may be only the
      // pieces written so far, so the old text has to go back.
      eVerdict = h.bComplete ? EJournal::finished : EJournal::interrupted;
      return true;
    }
  }
  // Completion is recorded once the new text is durable: only a later save explains another.
  // Before, the target is as long as it was before the last piece, or as long as that piece
  // reserved, or cut to the new length at the end; past the new length it holds the old text.
  const unsigned long long qwBefore = h.qwLengthBefore;
  const unsigned long long qwReserved = qwBefore > qwNew ? qwBefore : qwNew;
  // With 100 bytes before the piece and a new length of 60, a target of 100 or 60 bytes passes and
  // one of 80 is changed. The bytes below the new length are not compared, as a piece cut short
  // may leave a mixture there.
  bool bSame = !h.bComplete && (qwSize == qwBefore || qwSize == qwNew || qwSize == qwReserved);
  // Runs only for a target longer than the new text; in the example it compares bytes 60 to 99.
  // bSame goes in TRUE and comes back with the answer, while FALSE from the call means a failed
  // read.
  if (bSame && qwSize > qwNew && !TargetHoldsOldText(reader, qwNew, qwSize, bSame)) return false;
  eVerdict = bSame ? EJournal::interrupted : EJournal::changed;
  return true;
}

}  // namespace

// The seed must stay the one HashOf uses, so that a text hashed in pieces and one hashed at once
// can be compared.
CTextHash::CTextHash() { XXH64_reset(&m_state, 0); }

void CTextHash::Add(const char* lpData, size_t nCount) { XXH64_update(&m_state, lpData, nCount); }

// Taking the digest leaves the state as it is, so a writer can ask for the hash so far and go on
// adding.
unsigned long long CTextHash::Value() const { return XXH64_digest(&m_state); }

unsigned long long HashOf(const void* lpData, size_t nCount) { return XXH64(lpData, nCount, 0); }

// The order matters: clearing first leaves word 15 and an absent record zero, word 8 needs words 0
// to 7 in place, and the new text's record needs word 8.
void EncodeJournalHeader(const CJournalHeader& h, unsigned char abHeader[kJournalHeaderSize]) {
  std::memset(abHeader, 0, kJournalHeaderSize);
  std::memcpy(abHeader, kMagic, sizeof kMagic);
  PutWord(abHeader + 16, kVersion);
  PutWord(abHeader + 24, h.id.qwDevice);
  PutWord(abHeader + 32, h.id.qwInode);
  PutWord(abHeader + 40, h.id.qwBirth);
  PutWord(abHeader + 48, h.qwOldLength);
  PutWord(abHeader + 56, h.qwOldHash);
  PutWord(abHeader + 64, HashOf(abHeader, 64));
  PutNewRecord(h, abHeader);
  // Neither check covers the path's two words; JudgeJournal tests them against the journal's size
  // and the path's own bytes.
  PutWord(abHeader + 104, h.qwPathLength);
  PutWord(abHeader + 112, h.qwPathHash);
}

void EncodeJournalNewRecord(const CJournalHeader& h,
                            unsigned char abRecord[kJournalNewRecordSize]) {
  // The whole header is built for 32 bytes because the record's check covers word 8, which depends
  // on words 0 to 7. So h must carry the same identity and old text as the header already in the
  // journal, or the record will not decode there.
  unsigned char abHeader[kJournalHeaderSize];
  EncodeJournalHeader(h, abHeader);
  std::memcpy(abRecord, abHeader + kJournalNewRecordOffset, kJournalNewRecordSize);
}

// With bComplete set, qwLengthBefore stays in h but is not stored; decoding then gives the old
// text's length in its place.
void SetJournalNewRecord(CJournalHeader& h, unsigned long long qwLength, unsigned long long qwHash,
                         unsigned long long qwLengthBefore, bool bComplete,
                         unsigned char abRecord[kJournalNewRecordSize]) {
  h.bHasNew = true;
  h.qwLengthBefore = qwLengthBefore;
  h.qwNewLength = qwLength;
  h.qwNewHash = qwHash;
  h.bComplete = bComplete;
  EncodeJournalNewRecord(h, abRecord);
}

bool DecodeJournalHeader(const unsigned char abHeader[kJournalHeaderSize], CJournalHeader& h) {
  if (std::memcmp(abHeader, kMagic, sizeof kMagic) != 0 || GetWord(abHeader + 16) != kVersion ||
      GetWord(abHeader + 64) != HashOf(abHeader, 64)) {
    return false;
  }
  // Drops whatever h held before, such as an earlier path or record. When the checks above fail, h
  // is left untouched.
  h = CJournalHeader();
  h.id.qwDevice = GetWord(abHeader + 24);
  h.id.qwInode = GetWord(abHeader + 32);
  h.id.qwBirth = GetWord(abHeader + 40);
  h.qwOldLength = GetWord(abHeader + 48);
  h.qwOldHash = GetWord(abHeader + 56);
  const unsigned char* lpbNew = abHeader + kJournalNewRecordOffset;
  // Word 8 is part of what is hashed, so a record that belongs to a different header fails here
  // too.
  h.bHasNew = GetWord(lpbNew + 24) == HashOf(abHeader + 64, 32);
  if (h.bHasNew) {
    h.qwNewLength = GetWord(lpbNew);
    h.qwNewHash = GetWord(lpbNew + 8);
    const unsigned long long qwState = GetWord(lpbNew + 16);
    h.bComplete = qwState == 1;
    // Undoes the offset of PutNewRecord: 7 gives 5. States 1 and 0 hold no length, so the old
    // text's stands in.
    h.qwLengthBefore = qwState >= 2 ? qwState - 2 : h.qwOldLength;
  }
  h.qwPathLength = GetWord(abHeader + 104);
  h.qwPathHash = GetWord(abHeader + 112);
  return true;
}

bool IsTrustedJournal(const CJournalOwner& journal, unsigned long nLinks,
                      const CJournalOwner& running, const CJournalOwner& target) {
  // A second name would let its maker change the journal after it was judged.
  if (nLinks != 1) return false;
  // Settles the cases with an owner missing: TRUE when both are, FALSE when just one is. The
  // comparison of ids below therefore runs only with both known.
  if (!journal.bKnown || !target.bKnown) return !journal.bKnown && !target.bKnown;
  return journal.bAdministrator || journal.strId == running.strId || journal.strId == target.strId;
}

bool JudgeJournal(CJournalReader& reader, const CJournalIdentity& idNow, bool bAwayFromTarget,
                  CJournalHeader& h, EJournal& eVerdict) {
  unsigned char abHeader[kJournalHeaderSize];
  // Set ahead, so that each early return of TRUE before IsSameFile means torn.
  eVerdict = EJournal::torn;
  if (reader.JournalSize() < kJournalHeaderSize) return true;
  if (!reader.ReadJournal(0, reinterpret_cast<char*>(abHeader), sizeof abHeader)) return false;
  if (!DecodeJournalHeader(abHeader, h)) return true;
  const unsigned long long qwPath = bAwayFromTarget ? h.qwPathLength : 0;
  // The size must match exactly: an old text of 10 bytes and a path of 20 make 158 bytes away from
  // the target, while a journal beside it must have 138. Checking this first spares hashing a
  // journal cut short.
  if (reader.JournalSize() != kJournalHeaderSize + h.qwOldLength + qwPath ||
      (bAwayFromTarget && qwPath == 0)) {
    return true;
  }
  auto readJournal = [&reader](unsigned long long qwAt, char* lp, size_t n) {
    return reader.ReadJournal(qwAt, lp, n);
  };
  unsigned long long qwHash = 0;
  if (!HashRange(readJournal, kJournalHeaderSize, h.qwOldLength, qwHash)) return false;
  if (qwHash != h.qwOldHash) return true;
  if (bAwayFromTarget) {
    // The size test above has already tied this length to the journal's real size, so a damaged
    // length word does not decide the allocation by itself.
    std::string strRecorded(static_cast<size_t>(qwPath), '\0');
    if (!reader.ReadJournal(kJournalHeaderSize + h.qwOldLength, &strRecorded[0], qwPath))
      return false;
    if (HashOf(strRecorded.data(), strRecorded.size()) != h.qwPathHash) return true;
    // Set only once the hash agrees, so a path that fails its check does not reach the caller
    // through h.
    h.strPath = strRecorded;
  }
  // Identity comes after the journal's own checks, so a damaged journal is torn even when it names
  // another file. The target is read only once it is proven to be the same file.
  if (!IsSameFile(h, idNow, eVerdict)) return true;
  return JudgeTarget(reader, h, eVerdict);
}

// The texts carry no path and no closing stop, since ReportJournal puts the path in front and
// ChangedJournalLine adds to the end.
const char* JournalMessage(EJournal eVerdict) {
  switch (eVerdict) {
    case EJournal::torn:
      return "removed the incomplete journal of a rewrite that had not begun; the file is as it "
             "was";
    case EJournal::stale:
      return "removed the journal of an interrupted rewrite of a file since replaced";
    case EJournal::unproven:
      return "a journal of an interrupted rewrite may be of this file or of an earlier one with "
             "its number, which cannot be told; nothing is changed";
    case EJournal::finished:
      return "an interrupted rewrite had written the whole new text; it is kept";
    case EJournal::interrupted:
      return "restored the text it had before an interrupted rewrite";
    case EJournal::changed:
      return "changed since a rewrite of it was interrupted; it is kept, and the journal with "
             "its earlier text is set aside";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

// A const array at namespace scope is local to its source file by default; the extern declarations
// in Journal.h are what make these visible to others, so that include must stay.
const char kJournalBusy[] = "another run is rewriting it now; nothing is changed";
const char kJournalUnreadable[] =
    "the journal of an interrupted rewrite cannot be read; nothing is changed";
const char kJournalNotApplied[] =
    "an interrupted rewrite left a journal that this run may not apply";
const char kJournalNotRestored[] =
    "the text it had before an interrupted rewrite could not be put back";
const char kJournalAwaits[] =
    "an interrupted rewrite awaits recovery; this run reads the text it had before it and "
    "changes nothing";

std::string UntrustedJournalLine(const std::string& strJournal) {
  return "ignored " + strJournal +
         ": a file of its journal's name that its owner may not leave "
         "there";
}

std::string ChangedJournalLine(const std::string& strAside, const std::string& strReason) {
  const std::string strChanged = JournalMessage(EJournal::changed);
  // A name in strAside means the move worked, and strReason is then ignored.
  if (!strAside.empty()) return strChanged + " as " + strAside;
  return strChanged + ", but it could not be moved" + (strReason.empty() ? "" : ": " + strReason);
}

std::string JournalStaysLine(const std::string& strJournal, const std::string& strReason) {
  return "its journal " + strJournal + " could not be removed" +
         (strReason.empty() ? "" : ": " + strReason);
}

std::string NoJournalLine(const std::string& strBeside, const std::string& strState) {
  return "is not rewritten in place without a journal, and none could be made beside it (" +
         strBeside + ") nor in " + strState + "; nothing is written";
}

void ReportJournal(const std::string& strPath, const std::string& strWhat) {
  // Both texts are passed as C strings, so one holding a NUL character would end there.
  AfxPrintErrorLine(AfxGetAppTitle() + ": " + strPath.c_str() + ": " + strWhat.c_str());
}
