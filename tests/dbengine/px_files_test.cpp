// Paradox files that are not what their names promise: FIFOs, directories, markers that only
// look like encryption. None of them may hang, crash or be taken for something else.
#include <sys/stat.h>
#include <unistd.h>

#include "dbengine/Error.h"
#include "px_helpers.h"

using namespace dbe;
using namespace pxt;

namespace {

std::string real(const std::string& p) {
  return std::string(TABRIX_REAL_FIXTURES) + "/" + p;
}

// A FIFO opened for reading blocks until a writer comes: a hang fails the test by alarm.
struct HangGuard {
  HangGuard() { ::alarm(20); }
  ~HangGuard() { ::alarm(0); }
};

TEST(ParadoxFiles, Level3EncryptionMarkerMeansPlain) {
  struct stat st;
  if (::stat(TABRIX_REAL_FIXTURES, &st) != 0) GTEST_SKIP() << "no real fixtures here";
  TempDir tmp;
  std::string plain = tmp.copy(real("paradoxReader/PCLDATA/LPI.DB"));
  std::string s = readFile(plain);
  ASSERT_EQ(uint8_t(s[0x39]), 3);
  // What writers put at 0x25 of an unencrypted level 3 / 3.5 table.
  s.replace(0x25, 4, std::string("\x00\xFF\x00\xFF", 4));
  std::string marked = tmp.path("MARKED.DB");
  writeFile(marked, s);
  auto a = px::openParadox(plain), b = px::openParadox(marked);
  EXPECT_EQ(engineDump(*a), engineDump(*b));
  EXPECT_GT(b->liveCount(), 0u);
  EXPECT_TRUE(b->capabilities().canDelete) << b->capabilities().reasonText();
  // Any other value there still means a password.
  s.replace(0x25, 4, std::string("\x12\x34\x00\x00", 4));
  writeFile(marked, s);
  EXPECT_THROW(px::openParadox(marked), DbError);
}

TEST(ParadoxFiles, NonRegularFilesAreRefusedAtOnce) {
  HangGuard guard;
  {
    TempDir tmp;
    ASSERT_EQ(::mkfifo(tmp.path("pipe.db").c_str(), 0600), 0);
    EXPECT_THROW(px::openParadox(tmp.path("pipe.db")), DbError);
    fs::create_directory(tmp.path("dir.db"));
    EXPECT_THROW(px::openParadox(tmp.path("dir.db")), DbError);
  }
  for (bool dir : {false, true}) {
    // A keyed table whose .PX is a FIFO / a directory: readable, every write refused.
    TempDir tmp;
    std::string db = tmp.copy(fixture("keyed.db"));
    if (dir)
      fs::create_directory(tmp.path("keyed.px"));
    else
      ASSERT_EQ(::mkfifo(tmp.path("keyed.px").c_str(), 0600), 0);
    std::string before = readFile(db);
    auto t = px::openParadox(db);
    EXPECT_EQ(t->liveCount(), 300u);
    EXPECT_FALSE(t->capabilities().anyWrite());
    EXPECT_NE(t->capabilities().reasonText().find("primary index"), std::string::npos)
        << t->capabilities().reasonText();
    EXPECT_THROW(t->remove({t->naturalOrder()[0]}), DbError);
    EXPECT_EQ(readFile(db), before);
  }
  {
    // A .MB that is a FIFO: plain values read, blobs from it fail one by one, none is written.
    TempDir tmp;
    std::string db = tmp.copy(fixture("blobs.db"));
    ASSERT_EQ(::mkfifo(tmp.path("blobs.mb").c_str(), 0600), 0);
    auto t = px::openParadox(db);
    EXPECT_EQ(t->liveCount(), 4u);
    EXPECT_EQ(t->value(t->naturalOrder()[3], 0).i, 3);
    EXPECT_THROW(t->value(t->naturalOrder()[3], 1), DbError);
    EXPECT_FALSE(t->capabilities().canEditField[1]);
    EXPECT_THROW(t->update(t->naturalOrder()[0], t->recordBytes(t->naturalOrder()[0]),
                           {{1, Value::string(std::string(200, 'x'))}}),
                 DbError);
  }
}

}  // namespace
