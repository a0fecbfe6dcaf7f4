// Shards of a command's work in the results store; see shards.h.
#include "shards.h"

#include "params.h"
#include "workers.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace zavrun {

namespace {

// Items named in a refusal before it says how many more are missing.
constexpr size_t kMissingShown = 5;

// Which shard owns an item: the item's index times the golden ratio's
// 32-bit multiplier, modulo 2^32, scaled to 0..N-1. The items then fall
// on the shards as evenly as the golden ratio spreads its multiples,
// whatever the count, and each seed's items (one per fault) over all
// shards: i % N would give a shard every N-th seed of each fault, and
// with them the seeds that cost most. `kOwnerSql` computes the same in
// the store.
constexpr uint64_t kSpreadMultiplier = 2654435761u;
constexpr uint64_t kTwoTo32 = 4294967296u;
// With N at most 2^31 - 1 and the hash below 2^32, hash times N stays under 2^63, so it fits
// uint64_t in owns() and also a signed 64-bit integer in the store's SQL.
constexpr size_t kMaxShards = 2147483647;
// Integer arithmetic in the order owns() uses, multiplying by the count before dividing. $2 is the
// shard count and $3 the shard's index counted from 0; $1 is left to the query this is appended
// to. Change it only together with owns(), or a shard would delete rows other than those it
// writes.
const std::string kOwnerSql = "((item * " + std::to_string(kSpreadMultiplier) + ") % " + std::to_string(kTwoTo32) +
                              ") * $2 / " + std::to_string(kTwoTo32) + " = $3";

// The scaled hash is always in 0..count-1, so each item has exactly one owner; `index` counts from
// 1, hence the - 1. With 4 shards, item 0 hashes to 0 and goes to shard 1, item 1 hashes to
// 2654435761, scales to 2 and goes to shard 3, and item 2 wraps round to 1013904226, scales to 0
// and goes to shard 1.
bool owns(const Shard &s, size_t item)
{
    return (static_cast<uint64_t>(item) * kSpreadMultiplier) % kTwoTo32 * s.count / kTwoTo32 == s.index - 1;
}

// In the order in which storePart fills its rows. The shard column only records which "I/N" wrote
// a row; neither deleting nor loading looks at it.
const std::vector<sql::Column> kShardItemColumns = {{"job", sql::ColumnType::Text},
                                                    {"item", sql::ColumnType::Int},
                                                    {"shard", sql::ColumnType::Text},
                                                    {"result", sql::ColumnType::Text}};

// Reads one side of "I/N"; `text` is the whole argument, kept for the message. Zero gets through
// here and is refused by parseShard.
size_t shardNumber(std::string_view part, std::string_view text)
{
    size_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars stops at the first character that is no digit, so "3x" would read as 3 without
    // the check on `end`. A number too large for size_t is caught through `ec`.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size())
        throw BadInput("--shard " + printable(std::string(text)) + ": give I/N, shard I (1 to N) of N");
    return n;
}

std::string shardText(const Shard &s)
{
    return std::to_string(s.index) + "/" + std::to_string(s.count);
}

// Replaces this shard's part of the job in one transaction, so a failure before the commit does
// not leave the old rows deleted and the new ones half written. results[k] belongs to items[k], so
// both vectors must have the same length.
void storePart(ShardMode &mode, const std::string &job, const std::vector<size_t> &items,
               const std::vector<std::string> &results)
{
    sql::Connection &db = mode.store->db();
    sql::Transaction t(db);
    // Rows are deleted by who owns the item now, not by the shard text stored with them. Running a
    // shard again, or the job again with another N, therefore replaces earlier rows for these
    // items instead of adding second ones.
    db.query("DELETE FROM shard_items WHERE job = $1 AND " + kOwnerSql,
             {job, static_cast<int64_t>(mode.shard.count), static_cast<int64_t>(mode.shard.index - 1)});
    std::vector<sql::Row> rows;
    for (size_t k = 0; k < items.size(); k++)
        rows.push_back({job, static_cast<int64_t>(items[k]), shardText(mode.shard), results[k]});
    sql::insertRows(db, "shard_items", kShardItemColumns, rows);
    t.commit();
}

// Puts each stored result at the position of its item number, which gives the same order as a run
// in one process.
std::vector<std::string> loadAll(ShardMode &mode, const std::string &job, size_t count)
{
    std::vector<sql::Row> rows =
        mode.store->db().query("SELECT item, result FROM shard_items WHERE job = $1 ORDER BY item", {job});
    std::vector<std::string> results(count);
    // Kept apart from `results` because an empty string could be a stored result and must not
    // count as missing.
    std::vector<bool> found(count, false);
    for (const sql::Row &row : rows) {
        int64_t item = sql::asInt(row[0]);
        // An item number outside 0..count-1 has no slot in `results`, so the row is passed over.
        if (item < 0 || static_cast<size_t>(item) >= count) continue;
        results[static_cast<size_t>(item)] = sql::asText(row[1]);
        found[static_cast<size_t>(item)] = true;
    }
    std::string missing;
    size_t nMissing = 0;
    for (size_t i = 0; i < count; i++) {
        if (found[i]) continue;
        // Every gap is counted but only the first five are named: with 8 missing the message lists
        // five and adds "and 3 more".
        if (nMissing++ < kMissingShown) missing += (missing.empty() ? "" : ", ") + std::to_string(i);
    }
    if (nMissing > 0)
        throw BadInput(printable(mode.shown) + " holds " + std::to_string(count - nMissing) + " of the " +
                       std::to_string(count) + " items of this run (job \"" + printable(job) + "\"); missing: item " +
                       missing +
                       (nMissing > kMissingShown ? " and " + std::to_string(nMissing - kMissingShown) + " more" : "") +
                       ": run every shard of it first");
    return results;
}

}  // namespace

Shard parseShard(std::string_view text)
{
    // Splits at the first slash; in "1/2/3" the second part is "2/3", which shardNumber refuses.
    size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        throw BadInput("--shard " + printable(std::string(text)) + ": give I/N, shard I (1 to N) of N");
    Shard s{shardNumber(text.substr(0, slash), text), shardNumber(text.substr(slash + 1), text)};
    if (s.count == 0 || s.index == 0 || s.index > s.count)
        throw BadInput("--shard " + printable(std::string(text)) + ": shard I of N needs 1 <= I <= N");
    // The owner's arithmetic scales a 32-bit hash by N in 64 bits.
    if (s.count > kMaxShards)
        throw BadInput("--shard " + printable(std::string(text)) + ": at most " + std::to_string(kMaxShards) +
                       " shards");
    return s;
}

ShardMode shardModeOf(const std::string *shard, bool merge, const StoreLocation *location)
{
    ShardMode mode;
    // An ordinary run needs no store, so a null `location` is an error only past this point.
    if (!shard && !merge) return mode;
    if (shard && merge) throw BadInput("--shard runs one part and --merge puts the parts together: give one");
    const char *option = shard ? "--shard" : "--merge";
    if (!location)
        throw BadInput(std::string(option) +
                       " needs the results database the shards share: give --db or set ZAVRUN_DB");
    if (shard) mode.shard = parseShard(*shard);
    mode.kind = shard ? ShardMode::Part : ShardMode::Merge;
    // Opened with true for a shard, which writes its part, and with false for a merge, which only
    // reads.
    mode.store = ResultStore::open(*location, shard != nullptr);
    mode.shown = location->shown;
    return mode;
}

// `results` is filled only when this returns true. `work` gets the item's index in the whole job
// in either mode that runs it, so a shard computes the same item as a whole run would.
bool runItems(ShardMode &mode, const std::string &job, size_t count, unsigned jobs,
              const std::function<std::string(size_t)> &work, const std::function<void(size_t)> &progress,
              std::vector<std::string> *results)
{
    if (mode.kind == ShardMode::Whole) {
        *results = runInWorkers(count, jobs, work, progress);
        return true;
    }
    if (mode.kind == ShardMode::Merge) {
        *results = loadAll(mode, job, count);
        return true;
    }
    std::vector<size_t> items;
    for (size_t i = 0; i < count; i++)
        if (owns(mode.shard, i)) items.push_back(i);
    // The workers count 0..items.size()-1 within this shard, so k is translated back to the job's
    // item number. `progress` counts this shard's items, not those of the whole job.
    std::vector<std::string> part = runInWorkers(
        items.size(), jobs, [&](size_t k) { return work(items[k]); }, progress);
    // Only the storing is guarded: an error raised while the items run keeps its own type and is
    // not reported as ShardNotStored.
    try {
        storePart(mode, job, items, part);
    } catch (const sql::Error &e) {
        throw ShardNotStored("cannot store shard " + shardText(mode.shard) + " in " + printable(mode.shown) + ": " +
                             e.what());
    }
    std::fprintf(stderr, "zavrun: shard %s: %zu of %zu items stored in %s\n", shardText(mode.shard).c_str(),
                 items.size(), count, printable(mode.shown).c_str());
    return false;
}

// Job keys contain this value, so any change to it makes parts already stored under the old keys
// impossible to find.
std::string fingerprint(std::string_view text)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    // Read as unsigned char so that bytes from 0x80 up are not sign-extended before the XOR.
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    // 16 digits and the terminating zero; %016 keeps leading zeros, so the length is fixed.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, h);
    return hex;
}

std::string planKey(const Plan &plan)
{
    // Instances are joined in plan order, so reordering them changes the key just as editing one
    // does.
    std::string instances;
    for (const PlanInstance &i : plan.instances) instances += i.name + ": " + instanceText(i) + "\n";
    return plan.name + " " + fingerprint(instances);
}

}  // namespace zavrun
