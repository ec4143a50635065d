// The journal of a rewrite in place, as both file layers (platform/posix, platform/win32) write
// it and judge one that a run finds: its bytes, every decision taken on it, and the lines a run
// says of it. The layers do only the file calls; nothing above platform/ uses this header.
//
// Layout: a header of 128 bytes, sixteen 64-bit little-endian words, then the old text, then,
// in a journal kept away from its target (the state folder), the target's path.
//   0-1    "pelmoric journal", then 2: the version (1)
//   3-5    the target's identity: its device (volume), its inode (file index), and its birth time
//          in nanoseconds or, where the filesystem keeps none, its generation with the top bit
//          set (0 when neither is known)
//   6-7    the old text's length and hash
//   8      the hash of words 0 to 7: the header as written before the rewrite began
//   9-11   the new text's length and hash so far, written before each piece of it goes over
//          the target, and then 2 + the target's length before that piece, or 1 once the whole
//          new text is in the target
//   12     the hash of words 8 to 11, written with words 9 to 11
//   13-14  the length and hash of the path after the old text (0 and 0 when there is none)
//   15     0
// Each part carries its own check, so that a torn write of either is known for one. The hash is
// XXH64 with seed 0.
#pragma once

#include <cstddef>
#include <string>

#define XXH_INLINE_ALL
#include "xxhash.h"

// A 64-bit hash (XXH64, seed 0) of a byte stream fed in pieces; the same bytes give the same
// value whatever the pieces. Not for security: it tells a whole journal or text from a torn one.
class CTextHash {
 public:
  CTextHash();
  void Add(const char* lpData, size_t nCount);
  unsigned long long Value() const;

 private:
  XXH64_state_t m_state;
};

unsigned long long HashOf(const void* lpData, size_t nCount);

const size_t kJournalHeaderSize = 128;
// The new text's record (words 9 to 12): where it lies in the header and how long it is.
const size_t kJournalNewRecordOffset = 72;
const size_t kJournalNewRecordSize = 32;
// The top bit of word 5: the word holds a generation, not a birth time.
const unsigned long long kJournalGeneration = 1ull << 63;

// Who a file is, as far as a system can tell: a later file given the same device and inode
// number has another birth time (or generation). qwBirth 0: neither is known.
struct CJournalIdentity {
  unsigned long long qwDevice = 0;
  unsigned long long qwInode = 0;
  unsigned long long qwBirth = 0;
};

struct CJournalHeader {
  CJournalIdentity id;
  unsigned long long qwOldLength = 0, qwOldHash = 0;
  unsigned long long qwNewLength = 0, qwNewHash = 0;
  bool bHasNew = false;    // words 9 to 12 hold a whole record
  bool bComplete = false;  // with bHasNew: the whole new text was in the target
  // With bHasNew and not bComplete: the target's length before the last piece was written.
  unsigned long long qwLengthBefore = 0;
  unsigned long long qwPathLength = 0, qwPathHash = 0;
  std::string strPath;  // read by JudgeJournal: the path a journal away from its target names
};

// The 128 bytes of h. A header without a new text's record has zeros in words 9 to 12.
void EncodeJournalHeader(const CJournalHeader& h, unsigned char abHeader[kJournalHeaderSize]);
// The new text's record alone (the bytes at kJournalNewRecordOffset) of the header h, for
// writing it in place.
void EncodeJournalNewRecord(const CJournalHeader& h, unsigned char abRecord[kJournalNewRecordSize]);
// Puts in h the new text's record as a rewrite writes it before each piece: the new text's
// length and hash so far, and the target's length before that piece (qwLengthBefore), or that
// the whole new text is in the target (bComplete); then encodes it as EncodeJournalNewRecord.
void SetJournalNewRecord(CJournalHeader& h, unsigned long long qwLength, unsigned long long qwHash,
                         unsigned long long qwLengthBefore, bool bComplete,
                         unsigned char abRecord[kJournalNewRecordSize]);
// FALSE when the bytes are no journal header, or one torn before the rewrite began (its magic,
// version or check of words 0 to 7 wrong). A new text's record whose check fails counts as
// none (bHasNew FALSE).
bool DecodeJournalHeader(const unsigned char abHeader[kJournalHeaderSize], CJournalHeader& h);

// The owner of a journal or a target, as its system names it (a user number, a SID).
struct CJournalOwner {
  std::string strId;
  bool bAdministrator = false;  // root, or the system's administrators
  bool bKnown = true;           // FALSE: the filesystem keeps no owners (FAT)
};

// Anyone may put a file of the journal's name in a shared folder, and applying it would write
// its text into the target: a journal counts only when it has one name and its owner is an
// administrator, the user running, or the target's owner. Where neither the journal nor the
// target has an owner, anyone may write the target anyway: one name is enough. Where only one
// of them has, the journal does not count.
bool IsTrustedJournal(const CJournalOwner& journal, unsigned long nLinks,
                      const CJournalOwner& running, const CJournalOwner& target);

// What a journal found beside a target calls for.
enum class EJournal {
  torn,         // cut short before the rewrite began: the target is as it was; the journal goes
  stale,        // of another file that had the same name or number: the journal goes
  unproven,     // of this file or of another, which cannot be told: nothing may be done
  finished,     // the target holds the whole new text: it is kept and the journal goes
  interrupted,  // the target holds what an interrupted rewrite leaves: the old text goes back
  changed,      // the target changed since (someone saved it): it is kept, the journal set aside
};

// The file calls the judgement needs, one system's.
class CJournalReader {
 public:
  virtual ~CJournalReader() = default;
  virtual unsigned long long JournalSize() = 0;
  virtual unsigned long long TargetSize() = 0;
  // Reads exactly nCount bytes at qwOffset; FALSE when they cannot be read.
  virtual bool ReadJournal(unsigned long long qwOffset, char* lpData, size_t nCount) = 0;
  virtual bool ReadTarget(unsigned long long qwOffset, char* lpData, size_t nCount) = 0;
};

// Judges the journal that reader reads, of the target now known as idNow; a journal away from
// its target (bAwayFromTarget) names its target's path after the old text. The header is read
// into h. FALSE when reading fails (errno or GetLastError tells why).
//
// A torn header, old text or path (a length or hash wrong) is torn. Another device or inode, or
// a birth time (generation) recorded and now another: stale. A journal that recorded no birth
// time nor generation, or a target whose own cannot be had now: unproven, whatever the path
// (another name of the same file has another path). Then the target: with no new text's
// record it was never touched (torn); the whole new text (its length and hash) is finished when
// the rewrite was recorded complete, else interrupted; a target of a length an interrupted
// rewrite leaves (the one before the last piece, the new one, or the longer of the two once the
// piece reserved its length) whose bytes past the new text's end are the old text's is
// interrupted; any other is changed.
bool JudgeJournal(CJournalReader& reader, const CJournalIdentity& idNow, bool bAwayFromTarget,
                  CJournalHeader& h, EJournal& eVerdict);

// What a run says of the journal it found (after the target's path and ": "); for changed, see
// ChangedJournalLine.
const char* JournalMessage(EJournal eVerdict);

// The other lines a run says of a journal (after the path and ": "), the same on every system
// but where said below. A journal's path is named as each system's file layer has it: on POSIX
// the target's folder as given and the journal's name, on Windows the full path with
// backslashes. A reason is the system's text of an error on POSIX; Windows gives none, and the
// line ends before it.
extern const char kJournalBusy[];         // its writer still holds it: nothing is changed
extern const char kJournalUnreadable[];   // a trusted journal that cannot be opened
extern const char kJournalNotApplied[];   // the target cannot be opened to apply it
extern const char kJournalNotRestored[];  // the old text could not be written back
extern const char kJournalAwaits[];       // a run that changes nothing reads the old text
// "ignored JOURNAL: a file of its journal's name that its owner may not leave there"
std::string UntrustedJournalLine(const std::string& strJournal);
// Of a target changed since: JournalMessage(changed) + " as ASIDE", the name the journal was
// set aside as; with strAside empty, + ", but it could not be moved: REASON". A journal left in
// its place would put the old text back into a later save of the new text it records, so the
// run then fails, as with a journal that cannot be removed.
std::string ChangedJournalLine(const std::string& strAside, const std::string& strReason);
// "its journal JOURNAL could not be removed: REASON": once applied, or once its rewrite is
// done; the run fails, and the journal stays for the next.
std::string JournalStaysLine(const std::string& strJournal, const std::string& strReason);
// "is not rewritten in place without a journal, and none could be made beside it (BESIDE) nor
// in STATE; nothing is written": strBeside tells of the target's folder, strState of the state
// folder (or that there is none): on POSIX "FOLDER: REASON" and "FOLDER (REASON)", or "a state
// folder (no XDG_STATE_HOME, no home)"; on Windows "FOLDER" and "FOLDER", or "a state folder
// (no LOCALAPPDATA)".
std::string NoJournalLine(const std::string& strBeside, const std::string& strState);

// Says strWhat of the target strPath in one line through the run's messages, as every other
// report: "pelmoric: PATH: WHAT".
void ReportJournal(const std::string& strPath, const std::string& strWhat);
