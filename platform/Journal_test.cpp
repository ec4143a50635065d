// The journal's bytes and rules, which both systems share: its format pinned byte for byte, and
// the decision taken on every state that a run killed half way (or a user since) can leave.
#include "platform/Journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Gives two lowercase digits a byte, so that a mismatch prints as text that can be compared by
// eye: 0x0a becomes "0a". The parameter has to be unsigned: a negative char of 0x80 would widen to
// ffffff80 and be cut to "ff".
std::string Hex(const unsigned char* lpb, size_t nCount) {
  std::string str;
  // Room for two digits and the zero that snprintf always adds; with two places the second digit
  // would be lost.
  char ach[3];
  for (size_t n = 0; n < nCount; ++n) {
    std::snprintf(ach, sizeof ach, "%02x", lpb[n]);
    str += ach;
  }
  return str;
}

// The header of a journal whose rewrite of "old\r\n" by "new text\r\n" was complete, as written
// before the hash came from its library: the format must not move by a byte.
TEST(JournalFormat, HeaderIsByteForByteTheSame) {
  // The length before the write and the path fields are not set here, yet all 128 bytes are
  // compared, so their defaults are pinned as well.
  CJournalHeader h;
  h.id.qwDevice = 0x801;
  h.id.qwInode = 0x1234;
  h.id.qwBirth = 1798208274891378514ull;
  h.qwOldLength = 5;
  h.qwOldHash = HashOf("old\r\n", 5);
  h.bHasNew = true;
  h.qwNewLength = 10;
  h.qwNewHash = HashOf("new text\r\n", 10);
  h.bComplete = true;
  unsigned char abHeader[kJournalHeaderSize];
  EncodeJournalHeader(h, abHeader);
  // Numbers stand low byte first, in eight bytes each: device 0x801 begins at byte 24 as 01 08,
  // inode 0x1234 at byte 32 as 34 12, the old length 5 at byte 48 and the new length 10 at byte
  // 72. The rows of JournalRules that damage one byte depend on these positions.
  EXPECT_EQ(Hex(abHeader, sizeof abHeader),
            "70656c6d6f726963206a6f75726e616c01000000000000000108000000000000"
            "3412000000000000528f1111e684f41805000000000000007ce4f129cafdbe43"
            "1a3eec96da2a729a0a000000000000001b0ee1bb3e4711f20100000000000000"
            "2e733c3fc7fa95d3000000000000000000000000000000000000000000000000");
  // The record encoded alone must equal its slice of the whole header, so that writing just that
  // slice into a journal gives the same bytes as encoding the header anew.
  unsigned char abRecord[kJournalNewRecordSize];
  EncodeJournalNewRecord(h, abRecord);
  EXPECT_EQ(Hex(abRecord, sizeof abRecord),
            Hex(abHeader + kJournalNewRecordOffset, kJournalNewRecordSize));
  CJournalHeader back;
  // Asserted, not expected: the fields of a header that failed to decode would mean nothing in the
  // checks below.
  ASSERT_TRUE(DecodeJournalHeader(abHeader, back));
  EXPECT_TRUE(back.bHasNew && back.bComplete);
  EXPECT_EQ(back.qwNewHash, h.qwNewHash);
}

// The journal's hash is XXH64 (seed 0), the same whatever pieces the text comes in.
TEST(TextHash, IsXxh64WhateverThePieces) {
  struct CRow {
    std::string strText;
    unsigned long long qwExpected;
  };
  const CRow aRows[] = {
      {"", 0xEF46DB3751D8E999ull},
      {"a", 0xD24EC4F1A98C6E5Bull},
      {"abc", 0x44BC2CF5AD770999ull},
  };
  // Each known value is checked along both ways to a hash, the incremental object and the one-call
  // function, so that neither can drift from the other.
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.strText);
    CTextHash hash;
    hash.Add(row.strText.data(), row.strText.size());
    EXPECT_EQ(hash.Value(), row.qwExpected);
    EXPECT_EQ(HashOf(row.strText.data(), row.strText.size()), row.qwExpected);
  }
  // Because 7 is odd, n * 7 cut to a byte runs through all 256 values before it repeats, so a
  // piece that is lost, doubled or swapped changes what is hashed.
  std::string strText(1000, '\0');
  for (size_t n = 0; n < strText.size(); ++n) strText[n] = static_cast<char>(n * 7);
  CTextHash hashWhole;
  hashWhole.Add(strText.data(), strText.size());
  // XXH64 takes its input in blocks of 32 bytes, so pieces of 31, 32 and 33 fall just below, on
  // and just above a block. A piece of 999 leaves a last piece of one byte.
  for (size_t nPiece : {1, 13, 31, 32, 33, 999}) {
    SCOPED_TRACE(nPiece);
    CTextHash hash;
    // The last piece is cut to what is left: with pieces of 13, the 77th starts at 988 and has 12
    // bytes.
    for (size_t n = 0; n < strText.size(); n += nPiece)
      hash.Add(strText.data() + n, std::min(nPiece, strText.size() - n));
    EXPECT_EQ(hash.Value(), hashWhole.Value());
  }
}

// A journal and a target held in memory.
class CMemoryReader : public CJournalReader {
 public:
  CMemoryReader(std::string strJournal, std::string strTarget)
      : m_strJournal(std::move(strJournal)), m_strTarget(std::move(strTarget)) {}
  unsigned long long JournalSize() override { return m_strJournal.size(); }
  unsigned long long TargetSize() override { return m_strTarget.size(); }
  bool ReadJournal(unsigned long long qwOffset, char* lpData, size_t nCount) override {
    return Read(m_strJournal, qwOffset, lpData, nCount);
  }
  bool ReadTarget(unsigned long long qwOffset, char* lpData, size_t nCount) override {
    return Read(m_strTarget, qwOffset, lpData, nCount);
  }

 private:
  static bool Read(const std::string& str, unsigned long long qwOffset, char* lpData,
                   size_t nCount) {
    // A range must lie wholly inside the string, or nothing is copied and the read fails. A range
    // that ends exactly at the end is good: offset 128 with 12 bytes in a journal of 140. The rows
    // with a cut journal thus never hand over stray bytes.
    if (qwOffset + nCount > str.size()) return false;
    std::memcpy(lpData, str.data() + qwOffset, nCount);
    return true;
  }
  std::string m_strJournal, m_strTarget;
};

// The file most rows are about, as device, inode and birth time. The other identities below are
// copies of it with one field changed, so a row's verdict can be traced to that field.
const CJournalIdentity kFile = {0x801, 0x1234, 1798208274891378514ull};

// The journal a rewrite of strOld by strNew leaves once it recorded the new text.
std::string JournalOf(const std::string& strOld, const std::string& strNew, bool bComplete,
                      const CJournalIdentity& id = kFile, const std::string& strPath = "",
                      unsigned long long qwBefore = ~0ull) {
  // Lays out the header, then the old text, then the path, with nothing between them. kOld without
  // a path gives 128 + 12 = 140 bytes; the path "/w/f.h" begins at byte 140 and makes it 146.
  CJournalHeader h;
  // ~0ull stands for "not given", which leaves 0 usable as a real length. The default is the old
  // length, as for a target that no earlier piece has changed.
  h.qwLengthBefore = qwBefore == ~0ull ? strOld.size() : qwBefore;
  h.id = id;
  h.qwOldLength = strOld.size();
  h.qwOldHash = HashOf(strOld.data(), strOld.size());
  h.bHasNew = true;
  h.qwNewLength = strNew.size();
  h.qwNewHash = HashOf(strNew.data(), strNew.size());
  h.bComplete = bComplete;
  h.qwPathLength = strPath.size();
  // Without a path the hash is 0, not the hash of no bytes, which is 0xEF46DB3751D8E999 in the
  // table above.
  h.qwPathHash = strPath.empty() ? 0 : HashOf(strPath.data(), strPath.size());
  unsigned char abHeader[kJournalHeaderSize];
  EncodeJournalHeader(h, abHeader);
  // The size is passed because the header holds zero bytes, at which a string built from the
  // pointer alone would end.
  return std::string(reinterpret_cast<char*>(abHeader), sizeof abHeader) + strOld + strPath;
}

// The journal's bytes with one byte changed.
std::string Torn(std::string strJournal, size_t nAt) {
  // XOR with a value other than 0 changes the byte whatever it was, so the damage can't be lost by
  // chance: 'd' (0x64) becomes 0x3e.
  strJournal[nAt] = static_cast<char>(strJournal[nAt] ^ 0x5a);
  return strJournal;
}

// Verdicts are compared by name, so that a failed row prints "stale" and "torn" and not two
// numbers. A new EJournal value needs a case here, or it shows as "?".
const char* NameOf(EJournal e) {
  switch (e) {
    case EJournal::torn:
      return "torn";
    case EJournal::stale:
      return "stale";
    case EJournal::unproven:
      return "unproven";
    case EJournal::finished:
      return "finished";
    case EJournal::interrupted:
      return "interrupted";
    case EJournal::changed:
      return "changed";
  }
  return "?";
}

// Every state a run killed during a rewrite in place can leave, and states a user can make
// after it: what recovery decides. The rewrite is of kOld (12 bytes) by kNew (20 bytes), or
// by kShort (4 bytes); it reserves the new length, then overwrites from the start.
TEST(JournalRules, EveryStateAnInterruptedRewriteCanLeave) {
  const std::string kOld = "old text\r\n\r\n";
  const std::string kNew = "a longer new text\r\n!";
  // A shorter text leaves the file at 12 bytes until the final cut, so the old tail is evidence.
  // Bytes 4 to 11 still old means interrupted; with "XX" at bytes 4 and 5 the verdict is changed.
  const std::string kShort = "new!";
  // The target once it has grown from 12 to 20 bytes, with eight zero bytes at its end. For a
  // journal that is not complete, 12 bytes count as interrupted even when all are 'y', while the 7
  // bytes of "fixed\r\n" count as changed.
  const std::string kReserved = kOld + std::string(kNew.size() - kOld.size(), '\0');
  CJournalIdentity idLater = kFile;
  ++idLater.qwBirth;
  CJournalIdentity idUnknown = kFile;
  idUnknown.qwBirth = 0;
  // kJournalGeneration marks the birth field as a generation number instead of a time. Numbers
  // compare with each other, so 77 against 78 is stale; a time against a number proves nothing
  // either way and is unproven.
  CJournalIdentity idGeneration = kFile;
  idGeneration.qwBirth = kJournalGeneration | 77;
  CJournalIdentity idOtherGeneration = kFile;
  idOtherGeneration.qwBirth = kJournalGeneration | 78;
  CJournalIdentity idOtherInode = kFile;
  ++idOtherInode.qwInode;
  // Zeroes stand where the new text's record goes, as in a journal whose writer had not yet come
  // to record the new text. The casts are there because iterators move by a signed distance.
  std::string strNoRecord = JournalOf(kOld, kNew, false);
  std::fill(
      strNoRecord.begin() + static_cast<long>(kJournalNewRecordOffset),
      strNoRecord.begin() + static_cast<long>(kJournalNewRecordOffset + kJournalNewRecordSize),
      '\0');
  struct CRow {
    const char* lpszName;
    std::string strJournal;
    std::string strTarget;
    // The identity the target has when recovery looks, to be held against the one in the journal.
    CJournalIdentity idNow;
    bool bAway;
    EJournal eExpected;
  };
  // Damage is placed by offset: byte 40 is in the birth time, 64 in the header's check, 130 is the
  // third byte of the old text and 128 + 12 + 2 the third of the path. Byte 40 must give torn, not
  // stale, so the check has to come before the identity is compared. Where 15 is given as the
  // length before, a target of 15 bytes is interrupted and one of 16 is changed.
  const CRow aRows[] = {
      // What the journal itself may be.
      {"empty journal", "", kOld, kFile, false, EJournal::torn},
      {"header cut short", JournalOf(kOld, kNew, false).substr(0, 100), kOld, kFile, false,
       EJournal::torn},
      {"old text cut short", JournalOf(kOld, kNew, false).substr(0, 130), kNew, kFile, false,
       EJournal::torn},
      {"a word of the header torn that no length covers", Torn(JournalOf(kOld, kNew, false), 40),
       kNew, kFile, false, EJournal::torn},
      {"the header's check torn", Torn(JournalOf(kOld, kNew, false), 64), kNew, kFile, false,
       EJournal::torn},
      {"a byte of the old text torn", Torn(JournalOf(kOld, kNew, false), 130), kNew, kFile, false,
       EJournal::torn},
      {"no new text's record: the target was never touched", strNoRecord, kOld, kFile, false,
       EJournal::torn},
      {"the new text's record torn: as none", Torn(JournalOf(kOld, kNew, false), 80), kNew, kFile,
       false, EJournal::torn},
      // Whose journal it is.
      {"another inode", JournalOf(kOld, kNew, false), kNew, idOtherInode, false, EJournal::stale},
      {"a later file with the same inode", JournalOf(kOld, kNew, false), kNew, idLater, false,
       EJournal::stale},
      {"a later file, told by its generation", JournalOf(kOld, kNew, false, idGeneration), kNew,
       idOtherGeneration, false, EJournal::stale},
      {"the same file, told by its generation", JournalOf(kOld, kNew, false, idGeneration), kNew,
       idGeneration, false, EJournal::interrupted},
      {"no birth time nor generation recorded", JournalOf(kOld, kNew, false, idUnknown), kNew,
       idUnknown, false, EJournal::unproven},
      {"none to be had now", JournalOf(kOld, kNew, false), kNew, idUnknown, false,
       EJournal::unproven},
      {"a birth time recorded, a generation now", JournalOf(kOld, kNew, false), kNew, idGeneration,
       false, EJournal::unproven},
      {"away from its target, naming a path", JournalOf(kOld, kNew, false, kFile, "/w/f.h"), kNew,
       kFile, true, EJournal::interrupted},
      {"away from its target, its path torn",
       Torn(JournalOf(kOld, kNew, false, kFile, "/w/f.h"), 128 + 12 + 2), kNew, kFile, true,
       EJournal::torn},
      {"away from its target, naming none", JournalOf(kOld, kNew, false), kNew, kFile, true,
       EJournal::torn},
      // What the target holds.
      {"the whole new text, complete", JournalOf(kOld, kNew, true), kNew, kFile, false,
       EJournal::finished},
      {"the whole new text, not yet complete", JournalOf(kOld, kNew, false), kNew, kFile, false,
       EJournal::interrupted},
      {"complete, but saved again since", JournalOf(kOld, kNew, true), kNew + "x", kFile, false,
       EJournal::changed},
      {"complete, other bytes of the new length", JournalOf(kOld, kNew, true),
       std::string(kNew.size(), 'x'), kFile, false, EJournal::changed},
      {"untouched, before the reservation", JournalOf(kOld, kNew, false), kOld, kFile, false,
       EJournal::interrupted},
      {"the old length, other bytes: no length tells a later save from the rewrite's",
       JournalOf(kOld, kNew, false), std::string(kOld.size(), 'y'), kFile, false,
       EJournal::interrupted},
      {"a second piece recorded, not yet reserved",
       JournalOf(kOld, kNew, false, kFile, "", kOld.size()), kNew.substr(0, 8) + kOld.substr(8),
       kFile, false, EJournal::interrupted},
      {"a second piece after a first longer than the old text",
       JournalOf(kOld, kNew, false, kFile, "", 15), kNew.substr(0, 15), kFile, false,
       EJournal::interrupted},
      {"a length no piece left", JournalOf(kOld, kNew, false, kFile, "", 15), kNew.substr(0, 16),
       kFile, false, EJournal::changed},
      {"reserved, nothing overwritten", JournalOf(kOld, kNew, false), kReserved, kFile, false,
       EJournal::interrupted},
      {"reserved, half overwritten", JournalOf(kOld, kNew, false),
       kNew.substr(0, 9) + kReserved.substr(9), kFile, false, EJournal::interrupted},
      {"another length: saved since", JournalOf(kOld, kNew, false), "fixed\r\n", kFile, false,
       EJournal::changed},
      {"shorter new text, half overwritten", JournalOf(kOld, kShort, false),
       kShort.substr(0, 2) + kOld.substr(2), kFile, false, EJournal::interrupted},
      {"shorter new text, the old text's end changed since", JournalOf(kOld, kShort, false),
       kShort + "XX" + kOld.substr(6), kFile, false, EJournal::changed},
      {"shorter new text written and cut, not complete", JournalOf(kOld, kShort, false), kShort,
       kFile, false, EJournal::interrupted},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CMemoryReader reader(row.strJournal, row.strTarget);
    CJournalHeader h;
    // Only one row expects finished, so a call that succeeds without setting the verdict fails in
    // all the others.
    EJournal eVerdict = EJournal::finished;
    ASSERT_TRUE(JudgeJournal(reader, row.idNow, row.bAway, h, eVerdict));
    EXPECT_STREQ(NameOf(eVerdict), NameOf(row.eExpected));
  }
}

// One name is required of every journal, even an administrator's. Beyond that the journal's owner
// must be an administrator, the running user or the target's owner. An administrator who runs the
// program does not widen this: a third user's journal stays refused.
TEST(JournalRules, OnlyAnAdministratorTheUserRunningOrTheTargetsOwnerIsTrusted) {
  const CJournalOwner kRoot = {"0", true};
  const CJournalOwner kAlice = {"1000", false};
  const CJournalOwner kBob = {"1001", false};
  const CJournalOwner kMallory = {"1002", false};
  // Missing owners agree only with each other. When just one of the journal and the target lacks
  // an owner the answer is no, even if the journal belongs to the running user.
  const CJournalOwner kNobody = {"", false, false};  // a filesystem that keeps no owners
  struct CRow {
    const char* lpszName;
    CJournalOwner journal;
    unsigned long nLinks;
    CJournalOwner running;
    CJournalOwner target;
    bool bTrusted;
  };
  // In each of the first three rows a single one of the three grounds holds, so losing any one of
  // them fails a row of its own.
  const CRow aRows[] = {
      {"the user's own, on another's file", kAlice, 1, kAlice, kBob, true},
      {"the target owner's, met by another", kBob, 1, kAlice, kBob, true},
      {"an administrator's", kRoot, 1, kAlice, kBob, true},
      {"a third user's", kMallory, 1, kAlice, kBob, false},
      {"a third user's, met by an administrator", kMallory, 1, kRoot, kBob, false},
      {"the user's own, with a second name", kAlice, 2, kAlice, kAlice, false},
      {"an administrator's, with a second name", kRoot, 2, kRoot, kRoot, false},
      {"no owners kept, one name", kNobody, 1, kAlice, kNobody, true},
      {"no owners kept, a second name", kNobody, 2, kAlice, kNobody, false},
      {"a journal without an owner, on an owned file", kNobody, 1, kAlice, kAlice, false},
      {"an owned journal, on a file without an owner", kAlice, 1, kAlice, kNobody, false},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    EXPECT_EQ(IsTrustedJournal(row.journal, row.nLinks, row.running, row.target), row.bTrusted);
  }
}

}  // namespace
