// Work too large for one machine, split into shards: `--shard I/N` runs the
// items of a command's work that fall to shard I (the items spread over the
// N shards by a hash of their index) and writes their results
// to the results store under the command's job key; `--merge` reads every
// item back from the store, so the command reports as if one process had
// run them all. An item's result depends only on the item (a board's seed
// and faults), so the merged report equals a one-process run bit for bit.
#ifndef ZAVRUN_SHARDS_H
#define ZAVRUN_SHARDS_H

#include "plan.h"
#include "store.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zavrun {

// Shard `index` (1 to count) of `count`.
struct Shard {
    size_t index = 1;
    size_t count = 1;
};

// A shard's part that the store refused: the work ran, its results are
// not kept (zavrun's status 4).
struct ShardNotStored : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "I/N" with 1 <= I <= N; BadInput naming the text otherwise.
Shard parseShard(std::string_view text);

// How a command runs its items: whole in this process, one shard into the
// store, or merged from the store.
struct ShardMode {
    enum Kind { Whole, Part, Merge } kind = Whole;
    Shard shard;
    std::unique_ptr<ResultStore> store;  // open for Part and Merge
    std::string shown;                   // the store, for messages
};

// The mode from --shard TEXT (null when not given), --merge and the store
// `location` names (null when none is named); the store is opened here,
// before anything runs. BadInput for --shard with --merge, or either of
// them without a store.
ShardMode shardModeOf(const std::string *shard, bool merge, const StoreLocation *location);

// The results of items [0, count) of the job `job`, run by `work` in
// `jobs` worker processes (Whole), read from the store (Merge: BadInput
// naming the missing items when a shard has not stored its part), or, for
// Part, this shard's items run and stored: returns false then, and the
// command has nothing to report but what it stored (ShardNotStored when
// the store refuses them).
bool runItems(ShardMode &mode, const std::string &job, size_t count, unsigned jobs,
              const std::function<std::string(size_t)> &work, const std::function<void(size_t)> &progress,
              std::vector<std::string> *results);

// A text's fingerprint (64-bit FNV-1a, as 16 hex digits).
std::string fingerprint(std::string_view text);

// A plan in a job key: its name and the fingerprint of what its instances
// run, so shards of a plan edited in between never mix.
std::string planKey(const Plan &plan);

}  // namespace zavrun

#endif
