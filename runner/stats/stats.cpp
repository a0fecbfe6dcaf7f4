// Distributions and rates; see stats.h.
#include "stats.h"

#include <algorithm>
#include <cmath>

namespace zavrun {

namespace {

// The two-sided 95% normal quantile.
constexpr double kZ95 = 1.959963984540054;

}  // namespace

Distribution distributionOf(std::vector<double> values)
{
    // Must come before the sort: a NaN has no place in the order std::sort relies on.
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
                 values.end());
    Distribution d;
    d.n = values.size();
    if (values.empty()) return d;
    std::sort(values.begin(), values.end());
    d.min = values.front();
    d.max = values.back();
    size_t mid = values.size() / 2;
    // An even count has two middle values and takes their mean: 1, 2, 4, 9 gives 3.
    d.median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    double sum = 0;
    for (double v : values) sum += v;
    d.mean = sum / static_cast<double>(d.n);
    // One value has no spread; the division by n - 1 below would be by zero.
    if (d.n < 2) return d;
    double squares = 0;
    for (double v : values) squares += (v - d.mean) * (v - d.mean);
    d.sd = std::sqrt(squares / static_cast<double>(d.n - 1));
    return d;
}

std::optional<double> distanceInSd(const std::vector<double> &margins)
{
    Distribution d = distributionOf(margins);
    if (d.n < 2 || d.sd == 0) return std::nullopt;
    return d.mean / d.sd;
}

double rateUpper95(size_t k, size_t n)
{
    // Without trials nothing bounds the rate, so it may be as high as 1.
    if (n == 0) return 1;
    double nn = static_cast<double>(n);
    double p = static_cast<double>(k) / nn;
    double z2 = kZ95 * kZ95;
    double centre = p + z2 / (2 * nn);
    double spread = kZ95 * std::sqrt(p * (1 - p) / nn + z2 / (4 * nn * nn));
    return std::min(1.0, (centre + spread) / (1 + z2 / nn));
}

}  // namespace zavrun
