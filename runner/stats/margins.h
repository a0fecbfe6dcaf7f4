// Limit statistics: how far each limit of a test sits from what boards
// measure, and how often it fails a good board (false fail) or passes a
// faulty one (escape); over many virtual boards run side by side, or over
// the stored results of real runs. And a campaign: the whole suite on many
// virtual boards drawn from a mix of fault profiles, with the yield of
// every test under every profile.
#ifndef ZAVRUN_MARGINS_H
#define ZAVRUN_MARGINS_H

#include "history.h"
#include "runs.h"
#include "shards.h"
#include "stats.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavrun {

// Seeds first..last, both included.
struct SeedRange {
    uint64_t first = 1;
    uint64_t last = 1;
    size_t count() const { return static_cast<size_t>(last - first + 1); }
};

// "N" (seeds 1 to N) or "A..B"; BadInput naming `option` otherwise, for an
// empty range and for more than kMaxBoards boards.
SeedRange parseSeedRange(std::string_view option, std::string_view text);
constexpr uint64_t kMaxBoards = 10000000;

// A positive number of worker processes; BadInput otherwise.
unsigned parseJobs(std::string_view text);

// One limit of one board's result: as evaluated, with each comparison's
// operator, bound and margin.
struct LimitObservation {
    std::string output;
    std::string limit;  // its text
    std::optional<std::string> unit;
    double scale = 1;
    bool onOutput = false;
    zavlimits::Held held = zavlimits::Held::Open;
    std::optional<double> measured;
    std::vector<std::string> ops;
    std::vector<double> bounds, margins;
};

// One board's (or one stored result's) verdict and limits.
struct BoardObservation {
    std::string seed;  // "" where unknown
    std::string faults;
    Verdict verdict = Verdict::Fail;
    std::string replay;
    std::vector<LimitObservation> limits;
};

// One comparison of a limit over every observation: its operator, its
// bound where it never varies, and the distribution of its margin (positive
// inside) with how many standard deviations its mean lies inside.
struct BoundMargins {
    std::string op;
    std::optional<double> bound;
    Distribution margin;
    std::optional<double> distanceInSd;
};

// The statistics of one limit over every observation that has it.
struct LimitMargins {
    std::string output, limit;
    std::optional<std::string> unit;
    double scale = 1;
    bool onOutput = false;
    Distribution measured;  // of the finite measured values
    std::vector<BoundMargins> bounds;
    size_t n = 0, failed = 0, open = 0;
};

struct MarginsReport {
    std::string test;
    std::string population;  // "1000 virtual boards (seeds 1..1000)" or "38 stored results in ..."
    std::vector<std::string> faults;
    bool faulty = false;  // the faults must make this test fail: a pass is an escape
    // Faults whose catches the fault table does not declare (universe
    // members that are no profile): unless another fault makes the test
    // faulty, no verdict is judged right or wrong.
    std::vector<std::string> undeclared;
    std::string model;  // the board model's version ("" for stored results)
    unsigned workers = 0;
    std::vector<BoardObservation> boards;
    std::vector<LimitMargins> limits;
    size_t pass = 0, fail = 0, skipped = 0;
    // The boards whose verdict is wrong: false fails of a good board, or
    // escapes of a faulty one.
    std::vector<const BoardObservation *> wrong() const;
    bool judged() const { return faulty || undeclared.empty(); }
};

// The observations of one finished run of a test (its limits with their
// operators from the declaration).
BoardObservation observe(const Record &record);

// The profile whose declared catches stand for `fault`: itself when it is
// a profile, the profile a universe member is the same defect as, or ""
// for a member the fault table declares nothing for.
std::string declaringProfile(const std::string &fault);

// Whether `faults` must make `test` fail (the suite's fault table).
bool faultyFor(const std::string &test, const std::vector<std::string> &faults);

// Runs the board test at `index` with `plan` on a fresh virtual board for
// every seed of `seeds`, `jobs` boards at a time, and gathers its margins.
// `progress`, when given, is told how many boards are done.
// Under a ShardMode of one shard (shards.h) the boards of this shard run
// and are stored, and there is no report.
std::optional<MarginsReport> runMargins(size_t index, const std::vector<InputValue> &plan, const SeedRange &seeds,
                                        const std::vector<std::string> &faults, ShardMode &mode, unsigned jobs,
                                        const std::function<void(size_t)> &progress = {});

// The same over the stored results of `test` that `filter` takes, from
// runs on a board with exactly `faults`.
MarginsReport storedMargins(ResultStore &store, const std::string &test, const std::vector<std::string> &faults,
                            const HistoryFilter &filter, const std::string &shown);

// Statistics of every limit over `report.boards`, and the verdict counts.
void summarise(MarginsReport &report);

std::string marginsText(const MarginsReport &report);
Json marginsJson(const MarginsReport &report);

// A verdict as one letter: 'p', 'f' or 's' (skipped), as workers send
// a board's verdicts.
char verdictLetter(Verdict v);

// A campaign's mix: each profile ("healthy" for no fault) with its weight.
struct MixEntry {
    std::string profile;
    double weight = 1;
};

// "NAME[:WEIGHT],..." with NAME "healthy" or a fault passing `check` (a
// profile or a member of the fault universe) and WEIGHT a positive number
// (1 when left out). BadInput naming what is wrong: a fault `check`
// refuses, a weight that is not a positive number, a name given twice.
std::vector<MixEntry> parseFaultMix(std::string_view text, const FaultCheck &check);

// The mix entry board `seed` draws: a fixed function of the seed, so the
// same seed always gets the same profile whatever range it is run in.
size_t drawProfile(uint64_t seed, const std::vector<MixEntry> &mix);

struct CampaignBoard {
    uint64_t seed = 0;
    size_t profile = 0;             // index into the mix
    std::vector<Verdict> verdicts;  // per test of the suite
};

struct CampaignReport {
    SeedRange seeds;
    std::vector<MixEntry> mix;
    std::string model;
    unsigned workers = 0;
    std::string plan;                 // the plan file run; "" for the default plan
    std::vector<std::string> tests;   // the plan's instances, in order
    std::vector<std::string> testOf;  // the board test of each instance
    std::vector<CampaignBoard> boards;
};

// The plan on a fresh virtual board for every seed, each with the profile
// it draws from `mix`, `jobs` boards at a time (none under a ShardMode of
// one shard, as runMargins).
std::optional<CampaignReport> runCampaign(const SeedRange &seeds, const std::vector<MixEntry> &mix, const Plan &plan,
                                          ShardMode &mode, unsigned jobs,
                                          const std::function<void(size_t)> &progress = {});

// Yield of every test under every profile (tests down, profiles across),
// of every profile over the whole suite, the good boards the suite
// rejects and the faulty ones it ships.
std::string campaignText(const CampaignReport &report);
Json campaignJson(const CampaignReport &report);

// Good boards rejected plus faulty boards passed.
size_t campaignWrongVerdicts(const CampaignReport &report);

}  // namespace zavrun

#endif
