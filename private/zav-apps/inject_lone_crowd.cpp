/*
 * Pulser SPE/MPE discriminator test. The front-end pulser runs at the table
 * rate nearest the requested one, well above the chosen discriminator's
 * threshold; one reading of that discriminator's rate counter over 100 ms
 * must match the pulser's rate within 10 %.
 *
 * The counter is read as counts per 100 ms, so the test sets the 100 ms
 * period itself before it starts the pulser, instead of reading whatever
 * period an earlier test left (10 ms after a threshold search, which would
 * read 90 % low). It stops the pulser again before it returns.
 */
#include "inject_lone_crowd_entry.h"
#include "waveKit.h"

namespace {

/* Pulser DAC counts per 5000 uV. */
const double kPulserDACPer5000UVolt = 30.0;
/* Counts per 100 ms to hertz. */
const uint32_t kHzPerCount = 10;
/* Largest deviation of the measured from the actual rate, percent (truncated). */
const int32_t kMaxDeviationPercent = 10;

}  // namespace

BOOLEAN inject_lone_crowdInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

BOOLEAN inject_lone_crowdEntry(ZAV_DESCRIPTOR *, uint32_t pulse_height, uint32_t discriminator_level,
                               BOOLEAN mpe_discriminator, uint32_t pedestal_dac, uint32_t repetition_rate,
                               uint32_t *measured_rate, uint32_t *actual_rate, uint32_t *discriminator_dac)
{
    const auto pedestal = static_cast<int32_t>(pedestal_dac);
    halWriteDAC(KEB_HAL_DAC_INTERNAL_PULSER, static_cast<ULONG>(pulse_height * kPulserDACPer5000UVolt / 5000.0));
    halWriteDAC(KEB_HAL_DAC_PMT_FE_PEDESTAL, pedestal_dac);
    const auto level = static_cast<float>(discriminator_level);
    int32_t dac = mpe_discriminator ? mpeUVoltToDAC(level, pedestal) : speUVoltToDAC(level, pedestal);
    *discriminator_dac = static_cast<uint32_t>(dac);
    halWriteDAC(mpe_discriminator ? KEB_HAL_DAC_MULTIPLE_SPE_THRESH : KEB_HAL_DAC_SINGLE_SPE_THRESH,
                static_cast<ULONG>(dac));
    KEB_HAL_FPGA_PULSER_RATES code = KEB_HAL_FPGA_PULSER_RATE_78k;
    lookupPulserRate(static_cast<int32_t>(repetition_rate), &code, actual_rate);
    halUSleep(100000);
    hal_FPGA_TEST_set_pulser_rate(code);
    hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_100MS);
    hal_FPGA_TEST_enable_pulser();
    halUSleep(200000);
    int32_t count = mpe_discriminator ? hal_FPGA_TEST_get_mpe_rate() : hal_FPGA_TEST_get_spe_rate();
    *measured_rate = kHzPerCount * static_cast<uint32_t>(count);
    hal_FPGA_TEST_disable_pulser();

    double difference = static_cast<double>(*measured_rate) - static_cast<double>(*actual_rate);
    auto deviation = static_cast<int32_t>(difference * 100 / *actual_rate);
    return deviation >= -kMaxDeviationPercent && deviation <= kMaxDeviationPercent ? 1 : 0;
}
