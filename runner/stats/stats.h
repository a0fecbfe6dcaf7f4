// Small statistics for the history of an output and the margins of a
// limit: a sample's distribution, a rate with its upper confidence bound.
#ifndef ZAVRUN_STATS_H
#define ZAVRUN_STATS_H

#include <cstddef>
#include <optional>
#include <vector>

namespace zavrun {

struct Distribution {
    size_t n = 0;
    double min = 0, median = 0, max = 0, mean = 0;
    double sd = 0;  // sample standard deviation (n - 1); 0 below two values
};

// The distribution of `values`; values that are not finite are left out.
Distribution distributionOf(std::vector<double> values);

// How many standard deviations the mean of `margins` lies inside its bound
// (a margin is positive inside, negative beyond): mean / sd. None when the
// margins do not spread (sd 0) or fewer than two are finite.
std::optional<double> distanceInSd(const std::vector<double> &margins);

// The upper end of the 95% Wilson score interval of `k` events in `n`
// trials: how large the rate may be given what was seen (3.8/n at k = 0).
double rateUpper95(size_t k, size_t n);

}  // namespace zavrun

#endif
