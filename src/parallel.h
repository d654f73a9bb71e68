// The run's worker threads, for work that divides into independent tasks.
//
// Every call is given the number of threads that may work at once, the
// calling thread included (a run's options.threads). With 1 nothing runs on
// another thread. Work below a size threshold stays on the calling thread
// whatever the count, so small relations pay nothing for it.
#pragma once

#include <functional>

#include "idx.h"

namespace relrules {

// More threads than this are taken as this many.
inline constexpr unsigned kmaxthreads = 256;

// The number of CPUs this process may run on (its affinity mask), at least 1.
unsigned availablecpus();

// Runs task(k) for every k in [0, tasks), each exactly once, spread over up
// to `threads` threads (at least 1, at most kmaxthreads) (the calling thread works too; tasks are
// handed out in ascending order as threads become free). Returns when all are done. If a task
// throws, the first exception is rethrown here after the others have finished; tasks not yet
// started are skipped. The threads besides the caller come from a pool kept for the process; a
// parallelfor called while another one runs (from inside a task, say) runs its tasks on its caller.
void parallelfor(unsigned threads, idx tasks, const std::function<void(idx)>& task);

// How many chunks to cut `n` items into so that each of `threads` threads
// gets work and no chunk is smaller than `minchunk` items; 1 when threads
// are not worth it.
idx chunksfor(unsigned threads, idx n, idx minchunk);

}  // namespace relrules
