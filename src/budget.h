// The run's memory budget and where data past it goes.
//
// The budget is a run's options.memory: how many bytes its rows may hold in
// memory; options.tmpdir holds its temporary files. Relations
// whose rows pass their share of the budget are written out as sorted runs
// (spill.h); operations on them work in pieces that fit (external.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "options.h"

namespace relrules {

// The smallest budget accepted.
inline constexpr uint64_t kminbudget = uint64_t{64} << 10;

// SIZE as given to --memory: a number of bytes, or a number with a K, M or G
// suffix (either case, powers of 1024). Empty when it is not one, overflows,
// or is below kminbudget.
std::optional<uint64_t> parsesize(std::string_view text);

// Half of the smaller of physical memory and the cgroup memory limit (where
// one is set).
uint64_t defaultbudget();

// $TMPDIR when set and not empty, else "/tmp".
std::string defaulttmpdir();

// 90% of the space free in `dir`'s file system now; no cap (the largest
// count) when that cannot be known.
uint64_t defaulttemplimit(const std::string& dir);
// `settings` with its cap on temporary space filled in: as given, else
// defaulttemplimit of its temporary directory. A run starts with these.
options withtemplimit(options settings);

// `bytes` in the syntax that parsesize reads: with the largest of the G, M
// and K suffixes that divides it exactly.
std::string sizetext(uint64_t bytes);

// The shares of the budget (at least kminbudget) that the external
// algorithms plan with: rows one relation keeps in memory before writing
// them out (an eighth), rows of all the relations read or derived together
// (a half), and a block or join side loaded at once (a quarter).
uint64_t residentlimit(const options& settings);
uint64_t cataloguelimit(const options& settings);
uint64_t blocklimit(const options& settings);

}  // namespace relrules
