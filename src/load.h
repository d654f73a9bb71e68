// Loading a database file: how its bytes come into memory. A regular file
// within a quarter of the budget is read whole; a larger one is mapped, so
// that its pages can be let go as it is read; a pipe or a terminal is read
// in chunks and, past a quarter of the budget, goes on into a temporary
// file, which is then mapped. The file is opened once, so that the writer
// of a FIFO meets one reader.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "options.h"
#include "reader.h"

namespace relrules {

struct loaded {
  std::unique_ptr<database> db;
  struct stat info {};  // the file as opened
};

// Loads the database at `path` under `settings` (its budget, temporary
// directory and threads, which read a large file in parts). Throws failure with the read error when
// the file cannot be read, and tempfileerror when the temporary file fails.
loaded loaddatabase(const std::string& path, const options& settings);

// The whole file at `path` in memory, whatever its size (for --sql and
// --check, which keep every byte). Throws failure with the read error.
std::shared_ptr<std::string> readwhole(const std::string& path);

}  // namespace relrules
