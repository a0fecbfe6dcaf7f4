// sim_calibrate: runs the suite on healthy virtual boards over many seeds
// and prints, for every board test and output, the range of values seen
// beside the range the calibration table gives (healthy_calibration.cpp),
// flagging a scalar output without a row (MISSING) and values outside their
// row (OUTSIDE), and counting the seeds on which a test failed (a test its
// init skips is counted apart, not as a failure).
//
//   sim_calibrate [--seeds N] [--first SEED]     (defaults: 300 seeds from 1)
//
// Exit status 0 when every test passed on every seed and every value lay in
// its row, 1 otherwise, 2 on bad input.
#include "healthy_calibration.h"
#include "sim_suite.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Seen {
    uint32_t min = UINT32_MAX;
    uint32_t max = 0;
    void add(uint32_t v)
    {
        min = std::min(min, v);
        max = std::max(max, v);
    }
};

bool parseCount(const char *text, uint64_t *value)
{
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || text[0] == '-') return false;
    *value = v;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    uint64_t seeds = 300;
    uint64_t first = 1;
    for (int i = 1; i < argc; i += 2) {
        std::string option = argv[i];
        uint64_t *target = option == "--seeds" ? &seeds : option == "--first" ? &first : nullptr;
        if (target == nullptr || i + 1 == argc || !parseCount(argv[i + 1], target) || seeds == 0) {
            std::fprintf(stderr, "usage: sim_calibrate [--seeds N] [--first SEED]  (N at least 1)\n");
            return 2;
        }
    }

    // Outputs in the order first seen: test by test, as the suite runs them.
    std::vector<std::pair<std::string, std::string>> order;
    std::map<std::pair<std::string, std::string>, Seen> seen;
    std::set<std::pair<std::string, std::string>> arrays;
    std::map<std::string, uint64_t> failures;
    std::map<std::string, uint64_t> skipped;  // init returned 0: not a failure
    for (uint64_t s = first; s < first + seeds; s++) {
        std::string error;
        for (const simsuite::Outcome &o : simsuite::runSuite(s, {}, &error)) {
            if (!o.ran) skipped[o.test]++;
            if (o.ran && !o.passed) failures[o.test]++;
            auto note = [&](const std::string &output, uint32_t v) {
                auto key = std::make_pair(o.test, output);
                if (!seen.count(key)) order.push_back(key);
                seen[key].add(v);
            };
            for (const auto &[name, value] : o.scalars) note(name, value);
            for (const auto &[name, values] : o.arrays) {
                arrays.insert({o.test, name});
                for (uint32_t v : values) note(name, v);
            }
        }
    }

    bool clean = true;
    std::printf("%-24s %-30s %-22s %-22s\n", "test", "output", "seen", "table");
    for (const auto &key : order) {
        const Seen &s = seen[key];
        // Every scalar output needs a row; an array output has one where
        // a range of its elements means something.
        bool array = arrays.count(key) != 0;
        std::string table = array ? "-" : "no row";
        std::string flag = array ? "" : "  MISSING";
        for (const calibration::HealthyRange &row : calibration::rangesOf(key.first)) {
            if (key.second != row.output) continue;
            table = std::to_string(row.min) + ".." + std::to_string(row.max);
            flag = s.min < row.min || s.max > row.max ? "  OUTSIDE" : "";
        }
        if (!flag.empty()) clean = false;
        std::string range = std::to_string(s.min) + ".." + std::to_string(s.max);
        std::printf("%-24s %-30s %-22s %-22s%s\n", key.first.c_str(), key.second.c_str(), range.c_str(), table.c_str(),
                    flag.c_str());
    }
    std::printf("%llu seeds from %llu\n", static_cast<unsigned long long>(seeds),
                static_cast<unsigned long long>(first));
    for (const auto &[test, count] : skipped)
        std::printf("%s skipped (init returned 0) on %llu seeds\n", test.c_str(),
                    static_cast<unsigned long long>(count));
    for (const auto &[test, count] : failures) {
        std::printf("%s failed on %llu seeds\n", test.c_str(), static_cast<unsigned long long>(count));
        clean = false;
    }
    return clean ? 0 : 1;
}
