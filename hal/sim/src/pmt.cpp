#include "pmt.h"

#include <cmath>

namespace halsim {

double Pmt::speVolts(double hvVolts) const
{
    return hvVolts <= 0.0 ? 0.0 : kSpeVoltsAt1200 * std::pow(hvVolts / 1200.0, kGainExponent);
}

double Pmt::darkRateHz(double hvVolts) const
{
    return hvVolts > kDarkFromVolts ? kDarkRateHz : 0.0;
}

}  // namespace halsim
