// Faults of the machine met by a whole run: a full file system, a file-size
// limit and closed standard descriptors. Each must end in one line per
// failure on standard error, status 1, and an output that is exactly the
// relations written completely.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "budget.h"
#include "messages.h"
#include "testutil.h"

namespace relrules::test {
namespace {

// A small relation, then relations of `rows` six-digit values each.
std::string numbersdatabase(const std::vector<int>& rows) {
  std::string db = "\nsmall(A)\nx\ny\n";
  unsigned seed = 7;
  for (size_t r = 0; r < rows.size(); ++r) {
    db += "\nrel" + std::to_string(r) + "(X)\n";
    for (int i = 0; i < rows[r]; ++i) {
      seed = seed * 1103515245u + 12345u;
      db += std::to_string(100000 + (seed >> 8) % 900000) + "\n";
    }
  }
  return db;
}

// True when the first `n` bytes of `whole` are a run of whole relations:
// each relation's text ends with an empty line (rows here are never empty).
bool atrelationend(const std::string& whole, size_t n) {
  return n == 0 || (n >= 2 && n <= whole.size() && whole[n - 1] == '\n' && whole[n - 2] == '\n');
}

// Checks that `got` is a cut of `whole` after a whole relation, with no byte
// that was not written.
void expectexactcut(const std::string& got, const std::string& whole) {
  EXPECT_LE(got.size(), whole.size());
  EXPECT_TRUE(whole.starts_with(got)) << "the output is not a prefix of the complete output";
  EXPECT_TRUE(atrelationend(whole, got.size())) << "cut at " << got.size();
  EXPECT_EQ(got.find('\0'), std::string::npos);
}

// The standard error of a run, line by line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    out.push_back(text.substr(from, end - from));
  if (from < text.size()) out.push_back(text.substr(from));
  return out;
}

// A tmpfs of `size` mounted on a fresh directory, where this process may
// mount one (as root); unmounted on destruction.
class smallfs {
 public:
  explicit smallfs(const std::string& size) {
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~smallfs() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  smallfs(const smallfs&) = delete;
  smallfs& operator=(const smallfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  tempdir dir_;
  bool mounted_ = false;
};

struct fixture {
  tempdir dir;
  std::string db = dir.file("db");
  std::string whole;    // the output of a run that meets no fault
  std::string console;  // and its standard output
  explicit fixture(const std::string& text) {
    writeall(db, text);
    const runresult plain = runbinary({db, dir.file("plain")});
    EXPECT_EQ(plain.status, 0);
    whole = readall(dir.file("plain"));
    console = plain.out;
  }
};

// The output and the temporary files on one small file system that fills
// up (the cap on temporary space set past it): at whatever point it fills, the output is cut after
// a whole relation and each failure has its line. Without a mount, a file-size limit stands in for
// the full file system.
TEST(faults, fullfilesystemcutstheoutputexactly) {
  fixture f(numbersdatabase({100000, 100000, 100000}));
  for (const long kib : {400, 1024, 1600, 3072}) {
    SCOPED_TRACE(kib);
    smallfs fs(std::to_string(kib) + "k");
    const std::string out = fs.file("out");
    const long limit = fs.mounted() ? 0 : kib * 1024;
    const runresult got = runbinary(
        {"--memory", "1M", "--temp-limit", "1G", "--tmpdir", fs.path(), f.db, out}, "", 0, limit);
    EXPECT_EQ(got.status, exitfailure);
    const std::string reason = fs.mounted() ? "No space left on device" : "File too large";
    const std::vector<std::string> said = lines(got.err);
    ASSERT_FALSE(said.empty());
    for (const std::string& line : said)
      EXPECT_TRUE(line == errtempfile(fs.path(), reason) || line == errwriteout(out, reason))
          << line;
    expectexactcut(readall(out), f.whole);
    // Nothing but the output is left behind.
    for (const auto& e : std::filesystem::directory_iterator(fs.path()))
      EXPECT_EQ(e.path().filename(), "out");
  }
}

// The output fills its own file system while the temporary files still
// fit; they fill theirs later. Both failures are reported, and the output
// holds the relations that reached it whole.
TEST(faults, fulloutputandfulltemporarydirectorybothreported) {
  smallfs outfs("64k");
  smallfs tmpfs("1m");
  if (!outfs.mounted() || !tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  fixture f(numbersdatabase({30000, 200000}));
  const std::string out = outfs.file("out");
  const runresult got =
      runbinary({"--memory", "64K", "--temp-limit", "1G", "--tmpdir", tmpfs.path(), f.db, out});
  EXPECT_EQ(got.status, exitfailure);
  EXPECT_EQ(got.err, errtempfile(tmpfs.path(), "No space left on device") + "\n" +
                         errwriteout(out, "No space left on device") + "\n");
  EXPECT_EQ(readall(out), "small(A)\nx\ny\n\n");
}

// A write past the file-size limit fails with EFBIG (the signal it raises
// is ignored) and gets the output's message; the output keeps the relations
// before the one that passed the limit.
TEST(faults, filesizelimitgetsthemessage) {
  fixture f(numbersdatabase({30000}));
  const std::string out = f.dir.file("out");
  const runresult got = runbinary({f.db, out}, "", 0, 100000);
  EXPECT_EQ(got.status, exitfailure);
  EXPECT_EQ(got.err, errwriteout(out, "File too large") + "\n");
  EXPECT_EQ(readall(out), "small(A)\nx\ny\n\n");
  EXPECT_EQ(got.out, f.console);
}

// A closed standard descriptor never becomes the database or the output.
TEST(faults, closedstandarddescriptors) {
  // A rule that warns, so that standard error is written to.
  fixture f("p(X):-nothere(X).\n\nr(X)\n1\n");
  const runresult plain = runbinary({f.db, f.dir.file("plain")});
  ASSERT_NE(plain.err, "");

  // Closed standard output: refused before the output file is touched.
  const std::string out = f.dir.file("out1");
  const runresult noout = runclosed({f.db, out}, 1);
  EXPECT_EQ(noout.status, exitfailure);
  EXPECT_EQ(noout.err, errwriteconsole("Bad file descriptor") + "\n");
  EXPECT_FALSE(std::filesystem::exists(out));

  // Closed standard error: the warning goes nowhere, the output is whole.
  const std::string out2 = f.dir.file("out2");
  const runresult noerr = runclosed({f.db, out2}, 2);
  EXPECT_EQ(noerr.status, 0);
  EXPECT_EQ(noerr.out, plain.out);
  EXPECT_EQ(readall(out2), f.whole);

  // Closed standard input reads as empty, as /dev/null does; the database
  // file does not take its place.
  const std::string empty = f.dir.file("empty");
  const runresult fromnull = runbinary({"/dev/stdin", empty});
  const std::string out0 = f.dir.file("out0");
  const runresult noin = runclosed({"/dev/stdin", out0}, 0);
  EXPECT_EQ(noin.status, 0) << noin.err;
  EXPECT_EQ(noin.out, fromnull.out);
  EXPECT_EQ(readall(out0), readall(empty));
}

// A product whose temporary files pass the cap stops at the next write with
// the cap's message, the output cut as after any failure. The default cap,
// 90% of the space free at the start, stops it before the file system is
// full.
TEST(faults, templimitstopsaproduct) {
  std::string db = "p(A,B,C,D):-big(A,B),big2(C,D).\n\nfirst(A)\n1\n2\n\nbig(A,B)\n";
  for (int i = 0; i < 2000; ++i) db += std::to_string(i) + ",v" + std::to_string(i % 7) + "\n";
  db += "\nbig2(C,D)\n";
  for (int i = 0; i < 100; ++i) db += std::string("c").append(std::to_string(i)).append(",d\n");
  fixture f(db);
  const std::string out = f.dir.file("out");
  const runresult capped =
      runbinary({"--memory", "64K", "--temp-limit", "1M", "--tmpdir", f.dir.path(), f.db, out});
  EXPECT_EQ(capped.status, exitfailure);
  EXPECT_EQ(capped.err, errtemplimit(f.dir.path(), "1M") + "\n");
  EXPECT_EQ(capped.out, "p(A,B,C,D):-big(A,B),big2(C,D).\n");
  expectexactcut(readall(out), f.whole);
  EXPECT_EQ(readall(out), f.whole.substr(0, f.whole.find("\n\nfirst(A)\n") + 2));

  smallfs fs("2m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const uint64_t cap = defaulttemplimit(fs.path());
  const runresult bydefault = runbinary({"--memory", "64K", "--tmpdir", fs.path(), f.db, out});
  EXPECT_EQ(bydefault.status, exitfailure);
  EXPECT_EQ(bydefault.err, errtemplimit(fs.path(), sizetext(cap)) + "\n");
  expectexactcut(readall(out), f.whole);
}

// A path holding a line end or an escape byte is named in one line.
TEST(faults, pathswithcontrolbytesgiveonelinemessages) {
  tempdir dir;
  const std::string missing = dir.file("no\nsuch\x1b");
  const runresult got = runbinary({missing, dir.file("out")});
  EXPECT_EQ(got.status, exitfailure);
  EXPECT_EQ(got.err, errreaddb(missing, "No such file or directory") + "\n");
  EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1);
  EXPECT_EQ(got.err.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace relrules::test
