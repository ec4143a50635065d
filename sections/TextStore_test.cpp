#include "sections/TextStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

}  // namespace
