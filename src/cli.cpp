#include "cli.h"

#include <getopt.h>

#include <limits>
#include <optional>
#include <string_view>

namespace relrules {
namespace {

// Codes of the options that have no short letter (above every char).
enum : int {
  optversion = 256,
  optthreads,
  optsql,
  optcheck,
  optmemory,
  opttmpdir,
  opttemplimit,
  optprogress,
  optprofile,
  optprofilehtml,
  optexplain,
};

// The short letters. The leading '-' makes getopt hand over every operand, in
// order, as code 1: options and operands may be mixed whatever
// POSIXLY_CORRECT says, and the argument list is never reordered.
constexpr char shortoptions[] = "-h";

const option longoptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, optversion},
    {"threads", required_argument, nullptr, optthreads},
    {"sql", required_argument, nullptr, optsql},
    {"check", no_argument, nullptr, optcheck},
    {"memory", required_argument, nullptr, optmemory},
    {"tmpdir", required_argument, nullptr, opttmpdir},
    {"temp-limit", required_argument, nullptr, opttemplimit},
    {"progress", no_argument, nullptr, optprogress},
    {"profile", required_argument, nullptr, optprofile},
    {"profile-html", no_argument, nullptr, optprofilehtml},
    {"explain", no_argument, nullptr, optexplain},
    {nullptr, 0, nullptr, 0},
};

// How a message names the option argument `arg`: as written, and a long
// option only up to its '='.
std::string_view optionname(std::string_view arg) {
  const size_t equals = arg.find('=');
  if (arg.starts_with("--") && equals != std::string_view::npos && equals > 2)
    return arg.substr(0, equals);
  return arg;
}

// The long option that `arg` names in full, or null.
const option* longoptionof(std::string_view arg) {
  if (!arg.starts_with("--")) return nullptr;
  const std::string_view name = optionname(arg).substr(2);
  for (const option* o = longoptions; o->name != nullptr; ++o)
    if (name == o->name) return o;
  return nullptr;
}

// A whole number from 1 up, in decimal digits only; 0 when `text` is not
// one or is beyond what an unsigned holds.
unsigned positive(std::string_view text) {
  if (text.empty()) return 0;
  unsigned long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = 10 * n + static_cast<unsigned>(c - '0');
    if (n > std::numeric_limits<unsigned>::max()) return 0;
  }
  return static_cast<unsigned>(n);
}

commandline refused(std::string complaint, const message& m) {
  commandline c;
  c.what = task::refuse;
  c.complaint = std::move(complaint);
  c.status = *m.status;
  return c;
}

}  // namespace

commandline parseargs(const std::vector<std::string>& args) {
  // getopt_long reads a C argument vector; these copies outlive the loop.
  std::vector<std::string> words{"relrules"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  commandline c;
  std::vector<std::string> operands;
  bool sql = false;
  std::string runonly;  // the first option given that only a run reads
  opterr = 0;           // the messages are ours
  optind = 0;           // glibc: start afresh, also after an earlier parse
  bool report = false;
  for (;;) {
    // The argument this call reads: getopt leaves optind on it while inside a
    // group of short letters and moves past it otherwise.
    const int at = optind > 0 ? optind : 1;
    int index = -1;
    const int code = getopt_long(argc, argv.data(), shortoptions, longoptions, &index);
    if (code == -1) break;
    const std::string_view arg = argv[at];
    // getopt_long also takes an unambiguous abbreviation; we do not, so that
    // adding an option never changes what an existing command line means.
    if (index >= 0 && longoptionof(arg) != &longoptions[index])
      return refused(errunknownoption(optionname(arg)), messagenamed("errunknownoption"));
    const bool forrun = code == optthreads || code == optmemory || code == opttmpdir ||
                        code == opttemplimit || code == optprogress || code == optprofile;
    if (forrun && runonly.empty()) runonly = optionname(arg);
    switch (code) {
      case 1:
        operands.emplace_back(optarg);
        break;
      case 'h':
        c.what = task::help;
        return c;
      case optversion:
        c.what = task::version;
        return c;
      case optthreads:
        c.settings.threads = positive(optarg);
        if (c.settings.threads == 0) return refused(errthreads(optarg), messagenamed("errthreads"));
        break;
      case optsql:
        sql = true;
        c.dialect = finddialect(optarg);
        // "--sql db.db" most likely left out the dialect, not named one.
        if (c.dialect == nullptr && arg == "--sql")
          return refused(std::string(sqlusageline), messagenamed("sqlusageline"));
        if (c.dialect == nullptr)
          return refused(errsqldialect(optarg, dialectnames()), messagenamed("errsqldialect"));
        break;
      case optcheck:
        c.check = true;
        break;
      case optmemory: {
        const std::optional<uint64_t> size = parsesize(optarg);
        if (!size) return refused(errmemory(optarg), messagenamed("errmemory"));
        c.settings.memory = *size;
        break;
      }
      case opttmpdir:
        c.settings.tmpdir = optarg;
        break;
      case opttemplimit: {
        const std::optional<uint64_t> size = parsesize(optarg);
        if (!size) return refused(errtemplimitsize(optarg), messagenamed("errtemplimitsize"));
        c.settings.templimit = *size;
        break;
      }
      case optprogress:
        c.progress = true;
        break;
      case optprofile:
        c.profile = optarg;
        if (c.profile.empty())
          return refused(errneedsvalue("--profile"), messagenamed("errneedsvalue"));
        break;
      case optprofilehtml:
        report = true;
        break;
      case optexplain:
        c.explain = true;
        break;
      default: {
        const option* known = longoptionof(arg);
        if (known != nullptr && known->has_arg == no_argument)
          return refused(erroptionvalue(optionname(arg)), messagenamed("erroptionvalue"));
        if (known != nullptr && known->val == optsql)  // --sql without its value
          return refused(std::string(sqlusageline), messagenamed("sqlusageline"));
        if (known != nullptr && known->has_arg == required_argument)
          return refused(errneedsvalue(optionname(arg)), messagenamed("errneedsvalue"));
        return refused(errunknownoption(optionname(arg)), messagenamed("errunknownoption"));
      }
    }
  }
  // After "--" every argument is an operand.
  for (int i = optind; i < argc; ++i) operands.emplace_back(argv[i]);
  // --sql, --check, --explain and --profile-html each take their own
  // operands, and exclude each other.
  if (sql + c.check + c.explain + report > 1)
    return refused(std::string(usageline), messagenamed("usageline"));
  // They read no settings of a run: one given with them is refused rather
  // than ignored.
  if ((sql || c.check || c.explain || report) && !runonly.empty())
    return refused(errrunonly(runonly, sql         ? "--sql"
                                       : c.check   ? "--check"
                                       : c.explain ? "--explain"
                                                   : "--profile-html"),
                   messagenamed("errrunonly"));
  if (report) {
    if (operands.size() != 2) return refused(std::string(usagereport), messagenamed("usagereport"));
    c.what = task::report;
    c.database = std::move(operands[0]);
    c.output = std::move(operands[1]);
    return c;
  }
  if (sql) {
    if (operands.size() != 1)
      return refused(std::string(sqlusageline), messagenamed("sqlusageline"));
    c.what = task::sql;
    c.database = std::move(operands[0]);
    return c;
  }
  if (c.check) {
    if (operands.size() != 1) return refused(std::string(usagecheck), messagenamed("usagecheck"));
    c.what = task::check;
    c.database = std::move(operands[0]);
    return c;
  }
  if (c.explain) {
    if (operands.size() != 1)
      return refused(std::string(usageexplain), messagenamed("usageexplain"));
    c.what = task::explain;
    c.database = std::move(operands[0]);
    return c;
  }
  if (operands.size() != 2) return refused(std::string(usageline), messagenamed("usageline"));
  c.database = std::move(operands[0]);
  c.output = std::move(operands[1]);
  return c;
}

}  // namespace relrules
