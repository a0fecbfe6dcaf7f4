// Work spread over worker processes. The virtual board is one object per
// process, so boards run side by side each in a process of its own: forked
// workers take the items one at a time off a queue they share, so that a
// costly item holds up only the worker that runs it, and send each item's
// result back over a pipe.
#ifndef ZAVRUN_WORKERS_H
#define ZAVRUN_WORKERS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zavrun {

// The number of processors online (at least 1): the default worker count.
unsigned processorsOnline();

// On a terminal, a progress callback that shows on standard error how
// many of `count` boards are done ("[412/1000] boards"), rewritten in
// place; none elsewhere.
std::function<void(size_t)> boardProgress(size_t count);

// Runs `work(i)` for i in [0, count) in `jobs` forked worker processes
// (at most `count`) and returns the results in item order. A worker's
// exception, or a worker that dies, ends the call with std::runtime_error
// naming the item. `done`, when given, is called in this process after
// each result arrives, with the number arrived so far.
std::vector<std::string> runInWorkers(size_t count, unsigned jobs, const std::function<std::string(size_t)> &work,
                                      const std::function<void(size_t)> &done = {});

}  // namespace zavrun

#endif
