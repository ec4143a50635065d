#include "sections/TextStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "buffer/OutputBuffer.h"
#include "tests/EveryHeapTest.h"
#include "tests/TestSupport.h"

using testsupport::CTempDir;
using testsupport::WriteFileBytes;

namespace {

CString Str(const std::string& s) { return CString(s.data(), static_cast<int>(s.size())); }

// A loaded text holding exactly s.
void Fill(CSourceBuffer& buffer, const std::string& s) {
  ASSERT_EQ(buffer.Allocate(static_cast<DWORD>(s.size())), TRUE);
  ASSERT_NE(buffer.Lock(), nullptr);
  ASSERT_EQ(buffer.AppendText(Str(s)), TRUE);
  buffer.Unlock();
}

// A file is listed as changed unless its kept text is again exactly what the file holds: the
// same length and hash are not enough, the file itself decides.
TEST(TextStoreTest, ChangedTextsAreThoseThatDifferFromTheFile) {
  CTempDir dir;
  const std::string kOld = "head\r\n//%%RaRuz:CFoo%%\r\nfirst\r\n//%%EndRaRuz:CFoo%%\r\n";
  struct Row {
    const char* lpszName;
    std::string strKept;         // the text kept last
    std::string strOnDiskAtEnd;  // what the file holds when the changes are listed
    bool bChanged;
  } rows[] = {
      {"changed", kOld + "tail", kOld, true},
      {"same length, other bytes", "Head" + kOld.substr(4), kOld, true},
      {"changed back", kOld, kOld, false},
      // Another program wrote the file meanwhile: the kept text is written (and the save
      // then finds the file changed on disk), never taken for the file's own.
      {"changed back, the file changed by another program", kOld, "other", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszName);
    const std::string strPath = dir / "a.h";
    WriteFileBytes(strPath, kOld);
    CTextStore store;
    CSourceBuffer original;
    ASSERT_EQ(LoadText(original, Str(strPath), &store), TRUE);
    store.Store(Str(strPath), &original, kOld + "in between");
    // The next request reads the kept text, as kept.
    CSourceBuffer again;
    ASSERT_EQ(LoadText(again, Str(strPath), &store), TRUE);
    const char* lpAgain = static_cast<const char*>(again.Lock());
    ASSERT_EQ(std::string(lpAgain, again.GetSize()), kOld + "in between");
    again.Free();
    store.Store(Str(strPath), &again, row.strKept);
    WriteFileBytes(strPath, row.strOnDiskAtEnd);
    EXPECT_EQ(store.ChangedTexts().size(), row.bChanged ? 1u : 0u);
  }
}

// Each file is read from the disk once: the requests after the first read the text the first
// one loaded (or the one a request stored since), not the disk again.
TEST(TextStoreTest, AFileIsReadOnceForEveryRequest) {
  CTempDir dir;
  const std::string strPath = dir / "a.h";
  WriteFileBytes(strPath, "first");
  CTextStore store;
  auto Read = [&]() {
    CSourceBuffer buffer;
    EXPECT_EQ(LoadText(buffer, Str(strPath), &store), TRUE);
    const char* lpText = static_cast<const char*>(buffer.Lock());
    return std::string(lpText != nullptr ? lpText : "", buffer.GetSize());
  };
  EXPECT_EQ(Read(), "first");
  WriteFileBytes(strPath, "changed by another program");
  EXPECT_EQ(Read(), "first");
  CSourceBuffer original;
  ASSERT_EQ(LoadText(original, Str(strPath), &store), TRUE);
  store.Store(Str(strPath), &original, "stored");
  original.Free();
  EXPECT_EQ(Read(), "stored");
  // A store of its own reads the disk.
  CTextStore other;
  CSourceBuffer fresh;
  ASSERT_EQ(LoadText(fresh, Str(strPath), &other), TRUE);
  EXPECT_EQ(std::string(static_cast<const char*>(fresh.Lock()), fresh.GetSize()),
            "changed by another program");
}

// A file that did not exist is always changed, and one that cannot be read any more too.
TEST(TextStoreTest, NewAndUnreadableFilesAreChanged) {
  CTempDir dir;
  CTextStore store;
  store.Store(Str(dir / "new.h"), nullptr, "");
  CSourceBuffer original;
  Fill(original, "text");
  store.Store(Str(dir / "gone.h"), &original, "text");
  const auto vecChanged = store.ChangedTexts();
  ASSERT_EQ(vecChanged.size(), 2u);
  EXPECT_EQ(vecChanged[0]->bExisted, FALSE);
  EXPECT_EQ(vecChanged[1]->bExisted, TRUE);
}

// A piece of a new text: a range of the file's text as the request read it, a range of another
// file's, or new bytes.
struct CPieceSpec {
  enum EFrom { kOld, kOther, kNew } eFrom;
  double dFrom;  // kOld, kOther: the range, as fractions of the text's length
  double dTo;
  const char* lpszNew;
};

class TextStoreHeldOnceTest : public CEveryHeapTest {};

// A new text is put together where the old one lies (a file read into memory, or a text an
// earlier request stored) or copied from a mapped file, the pages given back as they are
// copied; whichever way, every request reads exactly the bytes the pieces spell, and so does
// the other file the pieces were taken from.
TEST_P(TextStoreHeldOnceTest, EveryTextIsWhatItsPiecesSpell) {
  using P = CPieceSpec;
  struct Row {
    const char* lpszName;
    std::vector<CPieceSpec> vecPieces;
  } rows[] = {
      {"a section replaced in the middle",
       {{P::kOld, 0, 0.5, nullptr}, {P::kNew, 0, 0, "new\r\n"}, {P::kOld, 0.6, 1, nullptr}}},
      {"appended", {{P::kOld, 0, 1, nullptr}, {P::kNew, 0, 0, "tail\r\n"}}},
      {"grown in front", {{P::kNew, 0, 0, "front\r\n"}, {P::kOld, 0, 1, nullptr}}},
      {"grown in two places",
       {{P::kNew, 0, 0, "front\r\n"},
        {P::kOld, 0, 0.3, nullptr},
        {P::kNew, 0, 0, "middle"},
        {P::kOld, 0.3, 1, nullptr}}},
      {"cut short", {{P::kOld, 0, 0.3, nullptr}, {P::kOld, 0.7, 1, nullptr}}},
      {"moved both ways",
       {{P::kOld, 0.2, 0.4, nullptr},
        {P::kNew, 0, 0, "0123456789"},
        {P::kOld, 0.4, 0.5, nullptr},
        {P::kOld, 0.9, 1, nullptr}}},
      {"out of order",
       {{P::kOld, 0.5, 1, nullptr}, {P::kNew, 0, 0, "mid"}, {P::kOld, 0, 0.5, nullptr}}},
      {"a range twice", {{P::kOld, 0, 0.5, nullptr}, {P::kOld, 0, 0.5, nullptr}}},
      {"another file's section put in",
       {{P::kOld, 0, 0.5, nullptr}, {P::kOther, 0.25, 0.75, nullptr}, {P::kOld, 0.5, 1, nullptr}}},
      {"another file's text only", {{P::kOther, 0, 1, nullptr}}},
      {"new bytes only", {{P::kNew, 0, 0, "only"}}},
      {"emptied", {}},
  };
  auto Line = [](size_t n) { return "line " + std::to_string(n) + " of the text\r\n"; };
  // Read into memory, and mapped where the system maps a file of this length.
  for (size_t nLength : {size_t(4000), size_t(3) << 20}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.lpszName) + ", " + std::to_string(nLength) + " bytes");
      CTempDir dir;
      std::string strText, strOther;
      for (size_t n = 0; strText.size() < nLength; ++n) strText += Line(n);
      for (size_t n = 0; strOther.size() < nLength / 2; ++n) strOther += "other " + Line(n);
      const std::string strPath = dir / "a.h";
      const std::string strOtherPath = dir / "b.h";
      WriteFileBytes(strPath, strText);
      WriteFileBytes(strOtherPath, strOther);
      CTextStore store;
      // Twice: on the file as loaded, then on the text the first change stored.
      for (int nChange = 0; nChange < 2; ++nChange) {
        CSourceBuffer old, other;
        COutputBuffer output;
        ASSERT_EQ(LoadText(old, Str(strPath), &store), TRUE);
        ASSERT_EQ(LoadText(other, Str(strOtherPath), &store), TRUE);
        ASSERT_NE(old.Lock(), nullptr);
        ASSERT_NE(other.Lock(), nullptr);
        ASSERT_EQ(output.Allocate(0), TRUE);
        ASSERT_NE(output.Lock(), nullptr);
        std::string strExpected;
        for (const CPieceSpec& piece : row.vecPieces) {
          if (piece.eFrom == P::kNew) {
            ASSERT_EQ(output.AppendText(piece.lpszNew), TRUE);
            strExpected += piece.lpszNew;
            continue;
          }
          CSourceBuffer& from = piece.eFrom == P::kOld ? old : other;
          const std::string& strFrom = piece.eFrom == P::kOld ? strText : strOther;
          DWORD dwFrom = static_cast<DWORD>(piece.dFrom * strFrom.size());
          DWORD dwTo = static_cast<DWORD>(piece.dTo * strFrom.size());
          ASSERT_EQ(from.CopyRange(output, dwFrom, dwTo), TRUE);
          strExpected += strFrom.substr(dwFrom, dwTo - dwFrom);
        }
        store.Store(Str(strPath), &old, output);
        strText = strExpected;
        // As kept for the save, before any request reads it again.
        const auto vecKept = store.ChangedTexts();
        ASSERT_EQ(vecKept.size(), 1u);
        std::string strKept;
        vecKept[0]->VisitText([&](const char* lpBytes, DWORD dwCount) {
          strKept.append(lpBytes, dwCount);
          return true;
        });
        EXPECT_SAME_TEXT(strKept, strText) << "change " << nChange;
      }
      for (const auto& [strName, strBytes] :
           {std::pair{strPath, strText}, {strOtherPath, strOther}}) {
        CSourceBuffer again;
        ASSERT_EQ(LoadText(again, Str(strName), &store), TRUE);
        const char* lpAgain = static_cast<const char*>(again.Lock());
        ASSERT_NE(lpAgain, nullptr);
        EXPECT_SAME_TEXT(std::string(lpAgain, again.GetSize()), strBytes) << strName;
      }
      const auto vecChanged = store.ChangedTexts();
      ASSERT_EQ(vecChanged.size(), 1u);
      std::string strKept;
      vecChanged[0]->VisitText([&](const char* lpBytes, DWORD dwCount) {
        strKept.append(lpBytes, dwCount);
        return true;
      });
      EXPECT_SAME_TEXT(strKept, strText);
    }
  }
}

INSTANTIATE_EVERY_HEAP(TextStoreHeldOnceTest);

}  // namespace
