// Loading a database file: each way its bytes come into memory gives the
// file's bytes exactly, and a file that cannot be read fails with its
// message.
#include "load.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"
#include "messages.h"
#include "tempfile.h"
#include "testutil.h"

namespace relrules::test {
namespace {

// A database text of about `bytes` bytes.
std::string text(size_t bytes) {
  std::string t = "\nr(X,Y)\n";
  for (int i = 0; t.size() < bytes; ++i) t += std::to_string(i) + ",v\n";
  return t;
}

options budgeted(uint64_t memory, const std::string& tmpdir) {
  options o;
  o.memory = memory;
  o.tmpdir = tmpdir;
  return o;
}

// Writes `bytes` into the FIFO at `path` from another thread while `load`
// reads it.
loaded throughpipe(const std::string& path, const std::string& bytes, const options& settings) {
  std::signal(SIGPIPE, SIG_IGN);  // the writer meets a closed pipe when loading fails
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&] { writeall(path, bytes); });
  loaded got;
  try {
    got = loaddatabase(path, settings);
  } catch (...) {
    writer.join();
    throw;
  }
  writer.join();
  return got;
}

TEST(load, eachwaygivesthefilesbytes) {
  tempdir dir;
  const std::string small = text(10000), large = text(300000);
  writeall(dir.file("small"), small);
  writeall(dir.file("large"), large);
  const options budget = budgeted(256 << 10, dir.path());  // maps from 64K on

  // A regular file within a quarter of the budget is read.
  const loaded read = loaddatabase(dir.file("small"), budget);
  EXPECT_EQ(read.db->bytes, small);
  EXPECT_FALSE(read.db->readpast);
  EXPECT_TRUE(S_ISREG(read.info.st_mode));

  // So is one of several huge pages, into memory mapped for it.
  const std::string big = text(5 << 20);
  writeall(dir.file("big"), big);
  const loaded readbig = loaddatabase(dir.file("big"), budgeted(64 << 20, dir.path()));
  EXPECT_EQ(readbig.db->bytes, big);
  EXPECT_FALSE(readbig.db->readpast);

  // Read by two threads in parts, each of whole huge pages.
  const std::string parts = text((17 << 20) + 12345);
  writeall(dir.file("parts"), parts);
  options two = budgeted(256 << 20, dir.path());
  two.threads = 2;
  const loaded readparts = loaddatabase(dir.file("parts"), two);
  EXPECT_EQ(readparts.db->bytes, parts);
  EXPECT_FALSE(readparts.db->readpast);

  // A larger one is mapped, and its pages can be let go.
  const loaded mapped = loaddatabase(dir.file("large"), budget);
  EXPECT_EQ(mapped.db->bytes, large);
  ASSERT_TRUE(mapped.db->readpast);
  mapped.db->readpast(0, large.size());
  EXPECT_EQ(mapped.db->bytes, large);

  // A pipe within a quarter of the budget stays in memory.
  const uint64_t spooledbefore = tempbyteswritten();
  const loaded piped = throughpipe(dir.file("fifo1"), small, budget);
  EXPECT_EQ(piped.db->bytes, small);
  EXPECT_FALSE(S_ISREG(piped.info.st_mode));
  EXPECT_EQ(tempbyteswritten(), spooledbefore);

  // Past it, the rest goes on into a temporary file, then mapped.
  const loaded spooled = throughpipe(dir.file("fifo2"), large, budget);
  EXPECT_EQ(spooled.db->bytes, large);
  EXPECT_TRUE(spooled.db->readpast);
  EXPECT_GE(tempbyteswritten() - spooledbefore, large.size() - (64 << 10));
}

TEST(load, failuresnamethefile) {
  tempdir dir;
  const options budget = budgeted(64 << 10, dir.file("missing"));
  struct tc {
    std::string path, line;
  };
  const tc cases[] = {
      {dir.file("none"), errreaddb(dir.file("none"), "No such file or directory")},
      {dir.path(), errreaddb(dir.path(), "Is a directory")},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      (void)loaddatabase(c.path, budget);
      ADD_FAILURE() << "loaded";
    } catch (const failure& f) {
      EXPECT_EQ(f.lines(), std::vector<std::string>{c.line});
      EXPECT_EQ(f.status(), exitfailure);
    }
    EXPECT_THROW((void)readwhole(c.path), failure);
  }
  // A pipe past the budget with no temporary directory to go on into.
  try {
    (void)throughpipe(dir.file("fifo"), text(100000), budget);
    ADD_FAILURE() << "loaded";
  } catch (const tempfileerror& f) {
    EXPECT_EQ(f.lines(), std::vector<std::string>{
                             errtempfile(dir.file("missing"), "No such file or directory")});
  }
}

}  // namespace
}  // namespace relrules::test
