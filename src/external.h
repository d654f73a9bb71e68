// Relations past the memory budget: keeping a relation's rows in memory
// within its share (writing the rest out as sorted runs), and printing,
// selecting, projecting and joining relations whose rows lie partly in runs.
//
// Every operation here reads runs a block at a time and writes results past
// the budget out again, so memory stays near the shares of budget.h whatever
// the size of the relations; the price is temporary-file traffic. Errors of
// temporary files throw tempfileerror (tempfile.h). Each takes the run's
// settings: its budget, temporary directory and threads.
#pragma once

#include <string_view>
#include <vector>

#include "options.h"
#include "table.h"
#include "writer.h"

namespace relrules {

// About how many bytes of memory `rows` take: cells, row overhead and the
// value bytes they point to (estimated from a sample of rows, and of the
// values of a wide row).
uint64_t residentbytes(const rowstore& rows);

// Writes `t`'s rows held in memory out as a sorted run when they pass
// residentlimit (spillrows: whenever there are any).
void fitbudget(table& t, const options& settings);
void spillrows(table& t, const options& settings);

// table::print for a relation with runs: the rows held in memory and every
// run merged in byte order, repeats dropped.
void printspilled(table& t, writer& out, const options& settings);

// The rows printspilled would print, counted instead.
idx countspilled(table& t, const options& settings);

// project and selectproject (relops.h) over every row of a relation with
// runs, a batch at a time.
table projectspilled(const table& t, const std::vector<idx>& positions, const options& settings);
table selectspilled(const table& t, char op, std::string_view constant, idx col,
                    const std::vector<idx>& positions, const options& settings);

// Whether join() (naturaljoin.h) should take joinexternal: a side has runs, or the sides
// (or their product) would not fit in the budget.
bool joinsexternally(const table& left, const table& right, const joinshape& shape,
                     const options& settings);
// join() in pieces: the smaller side loaded whole when it fits, else both
// sides partitioned by key hash into temporary files and joined a partition
// at a time (a partition still too large is partitioned again); a partition
// of one heavy key, or a join with no matched column, is joined block by
// block (nested loops).
table joinexternal(const table& left, const table& right, const joinshape& shape,
                   const columns& result, const options& settings);

}  // namespace relrules
