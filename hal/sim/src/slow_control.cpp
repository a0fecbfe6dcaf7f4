// Slow control: the DACs, the slow-control ADC's table of read-backs, the
// PMT base, the LED supply, the pulser, LED and flasher controls, the FPGA
// registers and the link.
#include <algorithm>
#include <cmath>

#include "board.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"

namespace halsim {

namespace {
// Slow-control ADC: 12 bits over 5 V.
constexpr double kSlowAdcCountsPerVolt = 4096.0 / 5.0;
}  // namespace

void Board::writeDac(uint8_t channel, uint32_t value)
{
    // The access time passes first, so the pedestal change below is stamped with the time at the
    // end of the write.
    advanceNs(kDacWriteNs);
    change([&] {
        dacs_.write(channel, value);
        // The pedestal is the one DAC handed on with a time. The others stay in dacs_, where
        // readAdc looks up their voltage when asked. The lookup here must follow the write, or the
        // front end would get the old voltage.
        if (channel == KEB_HAL_DAC_PMT_FE_PEDESTAL) {
            frontEnd_.setPedestal(dacs_.volts(channel), nowNs_);
            pedestalChangedNs_ = nowNs_;
        }
    });
}

// The switch finds the voltage at the converter's input, and the last line turns it into a count.
// Supplies, currents and pressure are fixed values, while DAC channels read back their present
// setting. An unlisted channel gives 0 but still costs the conversion time.
uint16_t Board::readAdc(uint8_t channel)
{
    advanceNs(kAdcReadNs);
    double volts = 0.0;
    switch (channel) {
        case KEB_HAL_ADC_VOLTAGE_SUM: volts = 2.5; break;
        // Halved, 5 V reads as 2.5 x 819.2 = 2048 counts; undivided it would come to 4096, one
        // above the top code.
        case KEB_HAL_ADC_5V_POWER_SUPPLY: volts = 5.0 / 2.0; break;  // through a 1:2 divider
        case KEB_HAL_ADC_PRESSURE: volts = 2.0; break;               // one atmosphere
        case KEB_HAL_ADC_5V_CURRENT: volts = 0.30; break;            // 1 V per A
        case KEB_HAL_ADC_3_3V_CURRENT: volts = 0.25; break;
        case KEB_HAL_ADC_2_5V_CURRENT: volts = 0.20; break;
        case KEB_HAL_ADC_1_8V_CURRENT: volts = 0.15; break;
        case KEB_HAL_ADC_MINUS_5V_CURRENT: volts = 0.10; break;
        case KEB_HAL_ADC_DISC_ONESPE: volts = dacs_.volts(KEB_HAL_DAC_SINGLE_SPE_THRESH); break;
        case KEB_HAL_ADC_1_8V_POWER_SUPPLY: volts = 1.8; break;
        case KEB_HAL_ADC_2_5V_POWER_SUPPLY: volts = 2.5; break;
        case KEB_HAL_ADC_3_3V_POWER_SUPPLY: volts = 3.3 / 2.0; break;
        case KEB_HAL_ADC_DISC_MULTISPE: volts = dacs_.volts(KEB_HAL_DAC_MULTIPLE_SPE_THRESH); break;
        case KEB_HAL_ADC_FADC_0_REF: volts = dacs_.volts(KEB_HAL_DAC_FAST_ADC_REF); break;
        // Already a count, so it leaves here rather than being scaled as volts below.
        case KEB_HAL_ADC_SINGLELED_HV: return leds_.supplyAdcCount();
        case KEB_HAL_ADC_ATWDA_TRIGGER_BIAS_CURRENT: volts = dacs_.volts(KEB_HAL_DAC_ATWD0_TRIGGER_BIAS); break;
        case KEB_HAL_ADC_ATWDA_RAMP_TOP_VOLTAGE: volts = dacs_.volts(KEB_HAL_DAC_ATWD0_RAMP_TOP); break;
        case KEB_HAL_ADC_ATWDA_RAMP_BIAS_CURRENT: volts = dacs_.volts(KEB_HAL_DAC_ATWD0_RAMP_RATE); break;
        case KEB_HAL_ADC_ANALOG_REF: volts = dacs_.volts(KEB_HAL_DAC_ATWD_ANALOG_REF); break;
        case KEB_HAL_ADC_ATWDB_TRIGGER_BIAS_CURRENT: volts = dacs_.volts(KEB_HAL_DAC_ATWD1_TRIGGER_BIAS); break;
        case KEB_HAL_ADC_ATWDB_RAMP_TOP_VOLTAGE: volts = dacs_.volts(KEB_HAL_DAC_ATWD1_RAMP_TOP); break;
        case KEB_HAL_ADC_ATWDB_RAMP_BIAS_CURRENT: volts = dacs_.volts(KEB_HAL_DAC_ATWD1_RAMP_RATE); break;
        // Asked of the front end at the present time, not of the DAC, because writeDac gives the
        // front end the time of each change.
        case KEB_HAL_ADC_PEDESTAL: volts = frontEnd_.pedestalVolts(nowNs_); break;
        case KEB_HAL_ADC_FE_TEST_PULSE_AMPL: volts = dacs_.volts(KEB_HAL_DAC_INTERNAL_PULSER); break;
        default: return 0;
    }
    // Rounds to the nearest count, so 1.8 V is 1474.56 and reads 1475. The clamp comes before the
    // cast because a value outside 16 bits could not be converted.
    return static_cast<uint16_t>(std::clamp(std::floor(volts * kSlowAdcCountsPerVolt + 0.5), 0.0, 4095.0));
}

void Board::sleepUs(uint32_t microseconds)
{
    // Widened before multiplying: in 32 bits the product would wrap for sleeps beyond about 4.29
    // s.
    advanceNs(uint64_t{microseconds} * 1000);
}

// --- PMT base, LED supply ----------------------------------------------

void Board::basePower(bool on)
{
    // The base's commands carry the time because its voltage is asked for by time, as the pulse
    // sources do at a launch.
    change([&] { base_.power(on, nowNs_); });
}

void Board::baseEnableHv()
{
    change([&] { base_.enableHv(nowNs_); });
}

void Board::baseSetHv(uint16_t count)
{
    change([&] { base_.setCount(count, nowNs_); });
}

uint16_t Board::baseReadHv()
{
    advanceNs(kAdcReadNs);
    syncCounters();
    // The read is handed the board's generator, so an added or dropped read can shift the random
    // numbers drawn after it.
    return base_.readCount(nowNs_, rng_);
}

void Board::ledSupply(bool on)
{
    change([&] { leds_.supply(on); });
}

// --- pulser, flasher board -----------------------------------------------

void Board::pulserEnable(bool on)
{
    // Enabling does not restart the pulse grid: pulses stay on multiples of the period from
    // power-on, so the first may come up to one period later.
    change([&] { pulser_.enable(on); });
}

void Board::pulserRate(uint32_t code)
{
    // Codes above 7 wrap rather than fail: 9 acts as 1, which is 39062.5 Hz.
    change([&] { pulser_.setRate(code); });
}

void Board::flasherTriggering(bool on)
{
    // The flasher's settings carry no time; its pulse source asks for the routed LED and pulse
    // shape at each LED trigger.
    change([&] { flasher_.triggering(on); });
}

void Board::flasherPower(bool on)
{
    change([&] { flasher_.power(on); });
}

void Board::flasherEnableLeds(uint16_t mask)
{
    change([&] { flasher_.enableLeds(mask); });
}

void Board::flasherBrightness(uint8_t level)
{
    change([&] { flasher_.setBrightness(level); });
}

void Board::flasherWidth(uint8_t level)
{
    change([&] { flasher_.setWidth(level); });
}

void Board::flasherMux(uint8_t input)
{
    change([&] { flasher_.selectMux(input); });
}

// --- registers, link -----------------------------------------------------

int32_t Board::receive(int32_t *type, int32_t *length, char *buffer)
{
    const int32_t r = link_.receive(type, length, buffer);
    // An empty poll costs board time, so a program that polls until a board-time limit gets there.
    // A received message adds none here.
    if (r == CommLink::kNothing) advanceNs(CommLink::kReceivePollNs);
    return r;
}

void Board::writeRegister(uint32_t address, uint32_t value)
{
    advanceNs(kRegisterAccessNs);
    // Writes to other addresses take their access time and are otherwise ignored; readRegister
    // gives 0 for addresses it does not know.
    if (address == KEB_HAL_LC_CONTROL_REG) lc_.writeControl(value, nowNs_);
}

uint32_t Board::readRegister(uint32_t address)
{
    advanceNs(kRegisterAccessNs);
    // The status is taken at the time after the access, so repeated reads see it move on with the
    // board's clock.
    if (address == KEB_HAL_LC_STATUS_REG) return lc_.status(nowNs_);
    if (address == KEB_HAL_LC_CONTROL_REG) return lc_.control();
    return 0;
}

}  // namespace halsim
