#include "testutil.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace relrules::test {

rows rowsof(const table& t) {
  rows out;
  for (long i = 0; i < t.getrn(); ++i) {
    std::vector<std::string> r;
    for (value v : t.getline(i)) r.emplace_back(v);
    out.push_back(std::move(r));
  }
  return out;
}

table maketable(std::string name, std::vector<std::string> columns, std::vector<int32_t> kinds,
                const rows& content) {
  table t(std::move(name), std::move(columns), std::move(kinds));
  for (const auto& r : content) t.addrow(r);
  return t;
}

std::string printed(table& t) {
  writer w;
  t.print(w);
  return w.text();
}

std::string readall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeall(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

tempdir::tempdir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "relrules-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

tempdir::~tempdir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

runresult runbinary(const std::vector<std::string>& args, const std::string& stdoutpath) {
  tempdir dir;
  const std::string outpath = stdoutpath.empty() ? dir.file("stdout") : stdoutpath;
  const std::string errpath = dir.file("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> argv_strings{RELRULES_BINARY};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid;
  runresult r;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (stdoutpath.empty()) r.out = readall(outpath);
  r.err = readall(errpath);
  return r;
}

}  // namespace relrules::test
