// The writer's read-back copy: a relation printed a second time is copied
// from the file rather than formatted again, so the copy must be exactly the
// bytes put earlier, and anything that rules the copy out must leave the
// output untouched for the caller to format instead.
#include "writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testutil.h"

namespace relrules::test {
namespace {

struct outputfile {
  explicit outputfile(const tempdir& dir)
      : path(dir.file("out")),
        fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)),
        back(::open(path.c_str(), O_RDONLY)) {}
  ~outputfile() {
    ::close(fd);
    ::close(back);
  }
  std::string path;
  int fd, back;
};

TEST(writer, copybackrepeatsearlierbytes) {
  tempdir dir;
  outputfile f(dir);
  {
    writer out(f.fd, f.back);
    out.put("head\n");
    const uint64_t from = out.position();
    // More than one read-back chunk, so the copy takes several reads.
    std::string body;
    for (int i = 0; body.size() < (3u << 20); ++i) body += std::to_string(i) + ",x\n";
    out.put(body);
    const uint64_t to = out.position();
    out.put("mid\n");
    ASSERT_TRUE(out.copyback(from, to - from));  // partly still buffered when asked
    ASSERT_TRUE(out.copyback(0, 5));
    EXPECT_EQ(out.position(), 5 + body.size() + 4 + body.size() + 5);
    out.flush();
    EXPECT_FALSE(out.failed());
    EXPECT_EQ(readall(f.path), "head\n" + body + "mid\n" + body + "head\n");
  }
}

TEST(writer, copybackdeclineswithoutafiletoread) {
  tempdir dir;
  outputfile f(dir);
  struct tc {
    const char* what;
    int back;
    uint64_t from, n;
  };
  const tc cases[] = {
      {"no read-back descriptor", -1, 0, 3},
      {"a range past what was put", f.back, 2, 10},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    writer out(f.fd, c.back);
    out.put("abcdef");
    EXPECT_FALSE(out.copyback(c.from, c.n));
    EXPECT_EQ(out.position(), 6u);
    EXPECT_FALSE(out.failed());
  }
  writer memory;
  memory.put("abc");
  EXPECT_FALSE(memory.copyback(0, 3));
  EXPECT_EQ(memory.text(), "abc");
}

TEST(writer, fileshortenedunderitfailstheoutput) {
  tempdir dir;
  outputfile f(dir);
  writer out(f.fd, f.back);
  out.put("0123456789");
  out.flush();
  ASSERT_EQ(::ftruncate(f.fd, 4), 0);  // someone else cut the file
  EXPECT_TRUE(out.copyback(2, 6));
  EXPECT_TRUE(out.failed());
}

}  // namespace
}  // namespace relrules::test
