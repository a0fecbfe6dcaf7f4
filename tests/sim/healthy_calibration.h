// What a healthy virtual board gives: for each board test and output, the
// range of values seen over many seeds with default inputs, a little wider,
// and the verdict limit the output sits against. The one place these
// numbers live: the board's suite test holds every healthy run to them and
// hal/sim/MODEL.md points here. sim_calibrate measures them.
#ifndef HEALTHY_CALIBRATION_H
#define HEALTHY_CALIBRATION_H

#include <cstdint>
#include <string>
#include <vector>

namespace calibration {

// One output's healthy range, both ends included. For an array output every
// element lies in the range.
struct HealthyRange {
    const char *test;
    const char *output;
    uint32_t min, max;
    const char *limit;  // the verdict limit the output sits against, or why none applies
};

// The table, rows grouped by test family.
const std::vector<HealthyRange> &healthyRanges();

// The rows of `test`, in table order.
std::vector<HealthyRange> rangesOf(const std::string &test);

}  // namespace calibration

#endif
