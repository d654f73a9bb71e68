/*
 * Works out how much memory and temporary space a run may take, from the machine's own limits or
 * from a size given as text. Default values come from system calls and cgroup files, and a source
 * that can't be read drops out instead of failing the run. The share functions at the end all
 * start from one clamped budget, so their proportions hold for any settings.
 */
#include "budget.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <utility>
#include <vector>

namespace relrules {
namespace {

// The limit in a cgroup file ("max" or a byte count); 0 when none.
uint64_t cgrouplimit(const char* path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text == "max") return 0;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    // Tested before the multiplication, so that n * 10 + 9 can't wrap; a count too long for 64
    // bits is taken as no limit.
    if (n > (std::numeric_limits<uint64_t>::max() - 9) / 10) return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

std::optional<uint64_t> parsesize(std::string_view text) {
  uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        unit = uint64_t{1} << 10;
        break;
      case 'm':
      case 'M':
        unit = uint64_t{1} << 20;
        break;
      case 'g':
      case 'G':
        unit = uint64_t{1} << 30;
        break;
      default:
        break;
    }
    // Only a suffix changes unit, so a bare "K" is empty from here on and is refused below.
    if (unit != 1) text.remove_suffix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (std::numeric_limits<uint64_t>::max() - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > std::numeric_limits<uint64_t>::max() / unit) return std::nullopt;
  n *= unit;
  // The minimum applies to the scaled value: "64K" gives 65536 and passes, "63K" gives 64512 and
  // is refused.
  if (n < kminbudget) return std::nullopt;
  return n;
}

uint64_t defaultbudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pagesize = ::sysconf(_SC_PAGESIZE);
  uint64_t physical = pages > 0 && pagesize > 0
                          ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pagesize)
                          : uint64_t{1} << 32;
  // The process's own cgroup (v2: "0::/path" in /proc/self/cgroup), then the
  // root of the hierarchy as seen from a container, then cgroup v1.
  std::vector<std::string> paths;
  std::ifstream self("/proc/self/cgroup");
  // substr(3) keeps the slash, so "0::/a" becomes /sys/fs/cgroup/a/memory.max.
  for (std::string line; std::getline(self, line);)
    if (line.starts_with("0::/"))
      paths.push_back("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
  paths.emplace_back("/sys/fs/cgroup/memory.max");
  paths.emplace_back("/sys/fs/cgroup/memory/memory.limit_in_bytes");
  for (const std::string& path : paths) {
    const uint64_t limit = cgrouplimit(path.c_str());
    // Limits only ever lower the figure, so the order of the paths doesn't matter: 16 GB of memory
    // under a 4 GB limit gives a 2 GB budget.
    if (limit > 0 && limit < physical) physical = limit;
  }
  return std::max(physical / 2, kminbudget);
}

std::string defaulttmpdir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

uint64_t defaulttemplimit(const std::string& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return std::numeric_limits<uint64_t>::max();
  const uint64_t freebytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  // Dividing first keeps the product from overflowing, at the cost of rounding down: 105 bytes
  // give 90.
  return freebytes / 10 * 9;
}

options withtemplimit(options settings) {
  // Zero stands for a cap that was not given.
  if (settings.templimit == 0) settings.templimit = defaulttemplimit(settings.tmpdir);
  return settings;
}

std::string sizetext(uint64_t bytes) {
  static constexpr std::pair<uint64_t, char> units[] = {
      {uint64_t{1} << 30, 'G'}, {uint64_t{1} << 20, 'M'}, {uint64_t{1} << 10, 'K'}};
  // Units run from largest to smallest, so the first exact divisor wins: 1572864 is "1536K", while
  // 1536 stays "1536". Zero divides by every unit and is kept out, or it would read "0G".
  for (const auto& [unit, suffix] : units)
    if (bytes != 0 && bytes % unit == 0) return std::to_string(bytes / unit) + suffix;
  return std::to_string(bytes);
}

namespace {
uint64_t budgetof(const options& settings) {
  return std::max(settings.memory, kminbudget);
}
}  // namespace

uint64_t residentlimit(const options& settings) {
  return budgetof(settings) / 8;
}
uint64_t cataloguelimit(const options& settings) {
  return budgetof(settings) / 2;
}
uint64_t blocklimit(const options& settings) {
  return budgetof(settings) / 4;
}

}  // namespace relrules
