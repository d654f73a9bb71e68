/*
 * Compiles and runs POSIX regular expressions for checks of text, and runs shell commands or the
 * built binary with their output captured. Both kinds of run create a temporary directory, send
 * standard output and error to files, wait for the child, and read the files back before the
 * directory's destructor deletes them. The binary starts through posix_spawn, unless a resource
 * limit is asked for: then fork and exec are used, because the limits are set between the two.
 */
#include "testutil.h"

#include <fcntl.h>
#include <regex.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace relrules::test {

// Defined here so that the header needs no <regex.h>; the destructor is in this file too, since
// unique_ptr can only delete a complete type.
struct pattern::compiled {
  regex_t re;
};

// When regcomp fails, the throw leaves the constructor unfinished, so the destructor never calls
// regfree on an expression that was not compiled; the unique_ptr still frees the struct.
pattern::pattern(const std::string& ere) : re_(std::make_unique<compiled>()) {
  const int error = regcomp(&re_->re, ere.c_str(), REG_EXTENDED);
  if (error != 0) {
    char why[256];
    regerror(error, &re_->re, why, sizeof why);
    throw std::invalid_argument("pattern '" + ere + "': " + why);
  }
}

pattern::~pattern() {
  regfree(&re_->re);
}

namespace {

// The groups of the first match in text[from, text.size()), offsets from
// text's start; nothing when there is none. REG_STARTEND bounds the search
// by the given range rather than by a terminating zero.
std::optional<std::vector<regmatch_t>> firstmatch(const regex_t& re, const std::string& text,
                                                  size_t from) {
  // Slot 0 is the whole match, then one slot per group: "([0-9]+)( [a-z]+)?" needs 3. Slot 0 also
  // carries the search range in.
  std::vector<regmatch_t> found(re.re_nsub + 1);
  found[0].rm_so = static_cast<regoff_t>(from);
  found[0].rm_eo = static_cast<regoff_t>(text.size());
  // Past the start, ^ must not match at `from`: "^a" is found once in "aaa", not three times.
  const int flags = REG_STARTEND | (from > 0 ? REG_NOTBOL : 0);
  if (regexec(&re, text.c_str(), found.size(), found.data(), flags) != 0) return std::nullopt;
  return found;
}

std::string grouptext(const std::string& text, const regmatch_t& m) {
  // A group that took no part has offset -1, which as a size_t would make substr throw.
  if (m.rm_so < 0) return "";
  return text.substr(static_cast<size_t>(m.rm_so), static_cast<size_t>(m.rm_eo - m.rm_so));
}

}  // namespace

bool pattern::matches(const std::string& text) const {
  // The leftmost match is the longest one from where it starts: the whole
  // text matches when that one spans it.
  const auto m = firstmatch(re_->re, text, 0);
  // With "([0-9]+)( [a-z]+)?", "12 ab." matches from 0 to 5 but has 6 bytes, and "x12" matches
  // from 1, so both fail.
  return m && (*m)[0].rm_so == 0 && static_cast<size_t>((*m)[0].rm_eo) == text.size();
}

std::optional<std::vector<std::string>> pattern::search(const std::string& text) const {
  const auto m = firstmatch(re_->re, text, 0);
  if (!m) return std::nullopt;
  std::vector<std::string> out;
  for (const regmatch_t& g : *m) out.push_back(grouptext(text, g));
  return out;
}

std::vector<std::string> pattern::every(const std::string& text, size_t group) const {
  std::vector<std::string> out;
  // The end of the text is itself a place to search, for an empty match there: "x*" on "ab"
  // searches from 0, 1 and 2 and gives three empty strings.
  for (size_t from = 0; from <= text.size();) {
    const auto m = firstmatch(re_->re, text, from);
    if (!m) break;
    out.push_back(grouptext(text, m->at(group)));
    const auto end = static_cast<size_t>((*m)[0].rm_eo);
    from = end > from ? end : from + 1;  // an empty match moves on by a byte
  }
  return out;
}

joinshape shapeof(const table& l, const table& r) {
  return joincolumns(l.header(), r.header());
}

std::string printed(table& t, const options& settings) {
  writer w;
  t.print(w, settings);
  return w.text();
}

shellrun shell(const std::string& command) {
  tempdir dir;
  const std::string out = dir.file("out"), err = dir.file("err");
  shellrun r;
  // The exec redirects the shell itself, so every part of a compound `command` inherits the three
  // descriptors, not just its first part.
  const int w = std::system(("exec </dev/null >" + out + " 2>" + err + "; " + command).c_str());
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  r.out = readall(out);
  r.err = readall(err);
  return r;
}

// A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string shellquoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool inci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

bool haveprogram(const std::string& name) {
  return shell("command -v " + name).status == 0;
}

std::string readall(const std::string& path) {
  // Opened at its end, so that tellg gives the size. A file that cannot be opened reads as "", the
  // same as an empty one.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void writeall(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

tempdir::tempdir() {
  // mkdtemp replaces the X's in place, so the string must be writable, and path_ is set only after
  // the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "relrules-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

tempdir::~tempdir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, since an exception leaving
  // a destructor would end the test program.
  std::filesystem::remove_all(path_, ec);
}

namespace {

// fork and exec with the address space limited; the same descriptors as the
// posix_spawn path.
pid_t spawnlimited(char* const argv[], const std::string& outpath, const std::string& errpath,
                   long addresslimit, long filesizelimit) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child leaves with _exit, which neither runs the test program's exit handlers nor flushes
  // its copied stdio buffers a second time.
  if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
    ::_exit(127);
  if (addresslimit > 0) {
    const rlimit limit{static_cast<rlim_t>(addresslimit), static_cast<rlim_t>(addresslimit)};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
  }
  // An ignored signal stays ignored across exec, so SIGXFSZ is reset here rather than inherited
  // from the test program.
  if (filesizelimit > 0) {
    const rlimit limit{static_cast<rlim_t>(filesizelimit), static_cast<rlim_t>(filesizelimit)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    ::signal(SIGXFSZ, SIG_DFL);  // the binary itself must ignore it
  }
  ::execve(argv[0], argv, environ);
  ::_exit(127);
}

}  // namespace

namespace {

runresult spawned(const std::vector<std::string>& args, const std::string& stdoutpath,
                  long addresslimit, long filesizelimit, int closedfd) {
  tempdir dir;
  const std::string outpath = stdoutpath.empty() ? dir.file("stdout") : stdoutpath;
  const std::string errpath = dir.file("stderr");
  std::vector<std::string> argv_strings{RELRULES_BINARY};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers go into argv_strings, which must not grow or change from here until the child
  // has started.
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  runresult r;
  if (addresslimit > 0 || filesizelimit > 0) {
    pid = spawnlimited(argv.data(), outpath, errpath, addresslimit, filesizelimit);
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The actions run in the order added, so the close comes last; an earlier one would be undone
    // by the open on the same descriptor.
    if (closedfd >= 0) posix_spawn_file_actions_addclose(&actions, closedfd);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  if (pid > 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A signal gives 128 plus its number, so SIGKILL (9) reads as 137. When no child started,
    // status keeps its -1.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  if (stdoutpath.empty()) r.out = readall(outpath);
  r.err = readall(errpath);
  return r;
}

}  // namespace

runresult runbinary(const std::vector<std::string>& args, const std::string& stdoutpath,
                    long addresslimit, long filesizelimit) {
  return spawned(args, stdoutpath, addresslimit, filesizelimit, -1);
}

runresult runclosed(const std::vector<std::string>& args, int closedfd) {
  // Zero limits select the posix_spawn branch, the only one that acts on closedfd.
  return spawned(args, "", 0, 0, closedfd);
}

}  // namespace relrules::test
