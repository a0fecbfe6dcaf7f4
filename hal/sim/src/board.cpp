#include "board.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "faults.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"

namespace halsim {

namespace {
std::unique_ptr<Board> g_board;

// Stream key of the board's sequential random numbers (trigger times,
// counter readings, read-back noise).
constexpr uint64_t kMainSalt = 0xB0A2'D001;
// Longest step of the rate counters' integration, and the shortest while
// the pedestal is settling (steps grow with the time since the change).
constexpr uint64_t kMaxCountStepNs = 10'000'000;
constexpr uint64_t kMinCountStepNs = 1000;
// Slow-control ADC: 12 bits over 5 V.
constexpr double kSlowAdcCountsPerVolt = 4096.0 / 5.0;
}  // namespace

Board &theBoard()
{
    if (!g_board) g_board = std::make_unique<Board>(kDefaultSeed, std::vector<std::string>{});
    return *g_board;
}

void replaceBoard(uint64_t seed, const std::vector<std::string> &faults)
{
    g_board = std::make_unique<Board>(seed, faults);
}

Board::Board(uint64_t seed, std::vector<std::string> faults)
    : seed_(seed), faults_(std::move(faults)), rng_(deriveSeed(seed, kMainSalt))
{
    dacs_.reset();
    frontEnd_.reset(dacs_.volts(KEB_HAL_DAC_PMT_FE_PEDESTAL));
    atwd_.reset(seed);
    mux_.reset();
    spe_.reset(0);
    mpe_.reset(0);
    pulser_.reset();
    base_.reset(seed);
    leds_.reset();
    flasher_.reset(seed);
    fadc_.reset(seed);
    lc_.reset();
    link_.reset();
    for (const auto &name : faults_) applyFault(name, *this);
}

// --- the clock ---------------------------------------------------------

void Board::advanceNs(uint64_t ns)
{
    advanceTo(nowNs_ + ns);
}

// Moves the clock to `t`, completing every armed capture whose trigger
// comes on the way and running the rate counters.
void Board::advanceTo(uint64_t t)
{
    while (true) {
        uint64_t next = kNever;
        for (const auto &c : capture_)
            if (c.state == CaptureState::Armed && c.fireNs <= t) next = std::min(next, c.fireNs);
        if (next == kNever) break;
        countEdges(nowNs_, next);
        nowNs_ = next;
        for (auto &c : capture_)
            if (c.state == CaptureState::Armed && c.fireNs == next) complete(c);
    }
    countEdges(nowNs_, t);
    nowNs_ = std::max(nowNs_, t);
}

// Runs both rate counters from `from` to `to`, in steps short enough to
// follow the settling pedestal.
void Board::countEdges(uint64_t from, uint64_t to)
{
    while (from < to) {
        const uint64_t since = from - pedestalChangedNs_;
        const uint64_t step = std::min({to - from, std::max(kMinCountStepNs, since), kMaxCountStepNs});
        const uint64_t mid = from + step / 2;  // rates at the middle of the step
        const double speHz = edgeRateHz(spe_, KEB_HAL_DAC_SINGLE_SPE_THRESH, mid);
        const double mpeHz = edgeRateHz(mpe_, KEB_HAL_DAC_MULTIPLE_SPE_THRESH, mid);
        spe_.accumulate(from, from + step, speHz, rng_);
        mpe_.accumulate(from, from + step, mpeHz, rng_);
        from += step;
    }
}

// --- analog levels -----------------------------------------------------

double Board::atwdInputVolts() const
{
    return FrontEnd::kPedestalDivider * (FrontEnd::kDesignPedestalVolts - frontEnd_.pedestalVolts(nowNs_)) +
           frontEnd_.inputOffsetVolts(nowNs_);
}

double Board::discLevelVolts(const Discriminator &d, uint64_t tNs) const
{
    return frontEnd_.pedestalVolts(tNs) + d.gain() * frontEnd_.inputOffsetVolts(tNs);
}

double Board::edgeRateHz(const Discriminator &d, uint8_t thresholdDac, uint64_t tNs) const
{
    const double level = discLevelVolts(d, tNs);
    const double th = dacs_.volts(thresholdDac);
    double hz = d.noiseEdgeHz(th, level);
    if (pulser_.on()) {
        const double peak = d.gain() * Pulser::amplitudeVolts(dacs_.count(KEB_HAL_DAC_INTERNAL_PULSER));
        hz += pulser_.rateHz() * d.pulseEdgeProbability(th, level, peak, 0.0);
    }
    const double darkHz = base_.darkRateHz(tNs);
    if (darkHz > 0.0) {
        const double spe = d.gain() * base_.speVolts(tNs);
        hz += darkHz * d.pulseEdgeProbability(th, level, spe, PmtBase::kSpeSpread * spe);
    }
    return hz;
}

double Board::samplePeriodNs(int chip) const
{
    const double dac = dacs_.count(static_cast<uint8_t>(chip * 4 + KEB_HAL_DAC_ATWD0_TRIGGER_BIAS));
    const double mhz =
        std::max(kMinSampleRateMHz, kNominalSampleRateMHz + kSampleRateMHzPerCount * (dac - kNominalSpeedDac));
    return 1000.0 / mhz;
}

// --- PLD side ----------------------------------------------------------

void Board::writeDac(uint8_t channel, uint32_t value)
{
    advanceNs(kDacWriteNs);
    dacs_.write(channel, value);
    if (channel == KEB_HAL_DAC_PMT_FE_PEDESTAL) {
        frontEnd_.setPedestal(dacs_.volts(channel), nowNs_);
        pedestalChangedNs_ = nowNs_;
    }
    rearmDisc();
}

uint16_t Board::readAdc(uint8_t channel)
{
    advanceNs(kAdcReadNs);
    double volts = 0.0;
    switch (channel) {
        case KEB_HAL_ADC_VOLTAGE_SUM: volts = 2.5; break;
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
        case KEB_HAL_ADC_SINGLELED_HV: return leds_.supplyAdcCount();
        case KEB_HAL_ADC_ATWDA_TRIGGER_BIAS_CURRENT: volts = dacs_.volts(KEB_HAL_DAC_ATWD0_TRIGGER_BIAS); break;
        case KEB_HAL_ADC_ATWDA_RAMP_TOP_VOLTAGE: volts = dacs_.volts(KEB_HAL_DAC_ATWD0_RAMP_TOP); break;
        case KEB_HAL_ADC_ATWDA_RAMP_BIAS_CURRENT: volts = dacs_.volts(KEB_HAL_DAC_ATWD0_RAMP_RATE); break;
        case KEB_HAL_ADC_ANALOG_REF: volts = dacs_.volts(KEB_HAL_DAC_ATWD_ANALOG_REF); break;
        case KEB_HAL_ADC_ATWDB_TRIGGER_BIAS_CURRENT: volts = dacs_.volts(KEB_HAL_DAC_ATWD1_TRIGGER_BIAS); break;
        case KEB_HAL_ADC_ATWDB_RAMP_TOP_VOLTAGE: volts = dacs_.volts(KEB_HAL_DAC_ATWD1_RAMP_TOP); break;
        case KEB_HAL_ADC_ATWDB_RAMP_BIAS_CURRENT: volts = dacs_.volts(KEB_HAL_DAC_ATWD1_RAMP_RATE); break;
        case KEB_HAL_ADC_PEDESTAL: volts = frontEnd_.pedestalVolts(nowNs_); break;
        case KEB_HAL_ADC_FE_TEST_PULSE_AMPL: volts = dacs_.volts(KEB_HAL_DAC_INTERNAL_PULSER); break;
        default: return 0;
    }
    return static_cast<uint16_t>(std::clamp(std::floor(volts * kSlowAdcCountsPerVolt + 0.5), 0.0, 4095.0));
}

void Board::sleepUs(uint32_t microseconds)
{
    advanceNs(uint64_t{microseconds} * 1000);
}

void Board::selectMux(uint8_t input)
{
    mux_.select(input);
}

void Board::basePower(bool on)
{
    base_.power(on, nowNs_);
    rearmDisc();
}

void Board::baseEnableHv()
{
    base_.enableHv(nowNs_);
    rearmDisc();
}

void Board::baseSetHv(uint16_t count)
{
    base_.setCount(count, nowNs_);
    rearmDisc();
}

uint16_t Board::baseReadHv()
{
    advanceNs(kAdcReadNs);
    return base_.readCount(nowNs_, rng_);
}

// --- triggers and captures ---------------------------------------------

uint32_t Board::digitizers(uint32_t mask)
{
    uint32_t d = 0;
    if (mask & KEB_HAL_TRIGGER_ATWD_A) d |= 1u << kAtwdA;
    if (mask & KEB_HAL_TRIGGER_ATWD_B) d |= 1u << kAtwdB;
    if (mask & (KEB_HAL_TRIGGER_FADC | KEB_HAL_TRIGGER_FADC_ALSO)) d |= 1u << kFadc;
    return d;
}

void Board::arm(uint32_t d, const Firing &firing)
{
    for (int i = 0; i < kDigitizers; ++i) {
        if (!((d >> i) & 1u)) continue;
        Capture &c = capture_[i];
        c = Capture{};
        c.state = CaptureState::Armed;
        c.fireNs = firing.atNs;
        if (firing.withPulse) {
            c.pulses[0] = firing.pulse;
            c.pulses[0].peakNs = i == kFadc ? kFadcTriggerPeakNs : kAtwdTriggerPeakNs;
            c.nPulses = 1;
        }
        if (c.fireNs <= nowNs_) complete(c);
    }
}

// Freezes what capture `c` sees at its trigger, now.
void Board::complete(Capture &c)
{
    const int index = static_cast<int>(&c - capture_);
    const int chip = index == kAtwdB ? 1 : 0;
    c.state = CaptureState::Done;
    c.id = nextCaptureId_++;
    c.doneNs = nowNs_ + (index == kFadc ? kFadcCaptureNs : kAtwdConversionNs);
    c.inputVolts = atwdInputVolts();
    c.pedestalVolts = frontEnd_.pedestalVolts(nowNs_);
    c.fadcRefVolts = dacs_.volts(KEB_HAL_DAC_FAST_ADC_REF);
    c.muxBiasVolts = dacs_.volts(KEB_HAL_DAC_MUX_BIAS);
    c.samplePeriodNs = samplePeriodNs(chip);
    c.rampRateDac = dacs_.count(static_cast<uint8_t>(chip * 4 + KEB_HAL_DAC_ATWD0_RAMP_RATE));
    c.analogRefDac = dacs_.count(KEB_HAL_DAC_ATWD_ANALOG_REF);
    c.muxInput = mux_.input();
}

// When an armed discriminator trigger fires from now, and on what: the
// comparator already high, a noise crossing, a dark pulse or a pulser pulse.
Board::Firing Board::drawDiscFiring()
{
    Firing f;
    const double level = discLevelVolts(spe_, nowNs_);
    const double th = dacs_.volts(KEB_HAL_DAC_SINGLE_SPE_THRESH);
    if (spe_.dead()) return f;
    if (rng_.uniform() < spe_.highProbability(th, level)) {
        f.atNs = nowNs_;
        return f;
    }
    auto after = [this](double hz) {
        if (!(hz > 0.0)) return kNever;
        const double ns = rng_.exponential(1e9 / hz);
        return ns > 1e17 ? kNever : nowNs_ + static_cast<uint64_t>(ns);
    };
    f.atNs = after(spe_.noiseEdgeHz(th, level));
    const double spe = spe_.gain() * base_.speVolts(nowNs_);
    const double darkHz =
        base_.darkRateHz(nowNs_) * spe_.pulseEdgeProbability(th, level, spe, PmtBase::kSpeSpread * spe);
    const uint64_t dark = after(darkHz);
    if (dark < f.atNs) {
        f.atNs = dark;
        f.withPulse = true;
        // An amplitude from the tube's spread that clears the threshold.
        double a = base_.speVolts(nowNs_);
        for (int tries = 0; tries < 64; ++tries) {
            a = base_.speVolts(nowNs_) * (1.0 + PmtBase::kSpeSpread * rng_.gaussian());
            if (level + spe_.gain() * a > th) break;
        }
        f.pulse = Pulse{0.0, a, PmtBase::kFwhmNs};
    }
    if (pulser_.on()) {
        const double amp = Pulser::amplitudeVolts(dacs_.count(KEB_HAL_DAC_INTERNAL_PULSER));
        const double p = spe_.pulseEdgeProbability(th, level, spe_.gain() * amp, 0.0);
        if (p > 0.0) {
            const double skipped = p >= 1.0 ? 0.0 : std::floor(std::log(rng_.uniformOpen()) / std::log1p(-p));
            const double at = static_cast<double>(pulser_.nextPulseNs(nowNs_)) + skipped * 1e9 / pulser_.rateHz();
            if (at < 1e18 && static_cast<uint64_t>(at) < f.atNs) {
                f.atNs = static_cast<uint64_t>(at);
                f.withPulse = true;
                f.pulse = Pulse{0.0, amp, Pulser::kFwhmNs};
            }
        }
    }
    return f;
}

// Conditions changed: armed discriminator triggers that have not fired
// draw their firing again (every source is memoryless or periodic).
void Board::rearmDisc()
{
    uint32_t mask = 0;
    for (int i = 0; i < kDigitizers; ++i)
        if (discArmed_[i] && capture_[i].state == CaptureState::Armed) mask |= 1u << i;
    if (!mask) return;
    arm(mask, drawDiscFiring());
}

void Board::triggerForced(uint32_t mask)
{
    advanceNs(kRegisterAccessNs);
    for (int i = 0; i < kDigitizers; ++i)
        if ((digitizers(mask) >> i) & 1u) discArmed_[i] = false;
    Firing f;
    f.atNs = nowNs_ + kForcedLatencyNs;
    arm(digitizers(mask), f);
}

void Board::triggerDisc(uint32_t mask)
{
    advanceNs(kRegisterAccessNs);
    for (int i = 0; i < kDigitizers; ++i)
        if ((digitizers(mask) >> i) & 1u) discArmed_[i] = true;
    arm(digitizers(mask), drawDiscFiring());
}

// The LED flashes at once and the capture follows after the programmed
// delay; the light in the PMT is not yet modelled.
void Board::triggerLed(uint32_t mask)
{
    advanceNs(kRegisterAccessNs);
    for (int i = 0; i < kDigitizers; ++i)
        if ((digitizers(mask) >> i) & 1u) discArmed_[i] = false;
    Firing f;
    f.atNs = nowNs_ + kForcedLatencyNs + static_cast<uint64_t>(leds_.delayNs());
    arm(digitizers(mask), f);
}

bool Board::readoutDone(uint32_t mask)
{
    advanceNs(kRegisterAccessNs);
    const uint32_t d = digitizers(mask);
    if (!d) return false;
    for (int i = 0; i < kDigitizers; ++i)
        if ((d >> i) & 1u && !(capture_[i].state == CaptureState::Done && capture_[i].doneNs <= nowNs_)) return false;
    return true;
}

int32_t Board::readout(short *const atwd[8], uint32_t atwdCount, short *fadc, uint32_t fadcCount, uint32_t mask)
{
    const uint32_t d = digitizers(mask);
    if (!d) return kReadoutTimeout;
    uint64_t ready = nowNs_;
    for (int i = 0; i < kDigitizers; ++i) {
        if (!((d >> i) & 1u)) continue;
        const Capture &c = capture_[i];
        uint64_t at = kNever;
        if (c.state == CaptureState::Done) at = c.doneNs;
        if (c.state == CaptureState::Armed && c.fireNs != kNever)
            at = c.fireNs + (i == kFadc ? kFadcCaptureNs : kAtwdConversionNs);
        ready = std::max(ready, at);
    }
    if (ready == kNever || ready > nowNs_ + kReadoutTimeoutNs) {
        advanceNs(kReadoutTimeoutNs);
        return kReadoutTimeout;
    }
    advanceTo(ready);
    uint64_t samples = 0;
    for (int chip = 0; chip < 2; ++chip) {
        if (!((d >> chip) & 1u)) continue;
        for (int ch = 0; ch < 4; ++ch) {
            if (!atwd[chip * 4 + ch]) continue;
            renderAtwd(capture_[chip], chip, ch, atwd[chip * 4 + ch], atwdCount);
            samples += std::min<uint32_t>(atwdCount, Atwd::kSamples);
        }
    }
    if ((d >> kFadc) & 1u && fadc) {
        const Capture &c = capture_[kFadc];
        fadc_.render(c.id, c.fadcRefVolts, c.pedestalVolts, c.pulses, c.nPulses, fadc, fadcCount);
        samples += std::min<uint32_t>(fadcCount, Fadc::kSamples);
    }
    advanceNs(samples * kReadoutNsPerSample);
    return 0;
}

void Board::renderAtwd(const Capture &c, int chip, int channel, short *out, uint32_t count) const
{
    double signal[Atwd::kSamples];
    double mux[Atwd::kSamples];
    AtwdSnapshot s;
    s.id = c.id;
    s.frontEndVolts = c.inputVolts;
    s.rampRateDac = c.rampRateDac;
    s.analogRefDac = c.analogRefDac;
    if (c.nPulses > 0 && channel < 3) {
        for (int i = 0; i < Atwd::kSamples; ++i) {
            signal[i] = 0.0;
            for (int p = 0; p < c.nPulses; ++p) signal[i] += pulseVolts(c.pulses[p], i * c.samplePeriodNs);
        }
        s.signalVolts = signal;
    }
    if (channel == 3) {
        AnalogMux m;
        m.select(c.muxInput);
        m.render(static_cast<double>(c.fireNs), c.samplePeriodNs, c.muxBiasVolts, mux);
        s.muxVolts = mux;
    }
    atwd_.render(s, chip, channel, out, count);
}

void Board::clearTrigger()
{
    advanceNs(kRegisterAccessNs);
    for (auto &c : capture_)
        if (c.state == CaptureState::Armed) c = Capture{};
}

// --- pulser, counters, link, registers ---------------------------------

void Board::pulserEnable(bool on)
{
    pulser_.enable(on);
    rearmDisc();
}

void Board::pulserRate(uint32_t code)
{
    pulser_.setRate(code);
    rearmDisc();
}

void Board::scalarPeriod(uint32_t code)
{
    advanceNs(kRegisterAccessNs);
    spe_.setPeriod(code, nowNs_);
    mpe_.setPeriod(code, nowNs_);
}

void Board::setDeadtime(uint32_t count)
{
    spe_.setDeadtime(count);
    mpe_.setDeadtime(count);
}

int32_t Board::receive(int32_t *type, int32_t *length, char *buffer)
{
    const int32_t r = link_.receive(type, length, buffer);
    if (r == CommLink::kNothing) advanceNs(CommLink::kReceivePollNs);
    return r;
}

void Board::writeRegister(uint32_t address, uint32_t value)
{
    advanceNs(kRegisterAccessNs);
    if (address == KEB_HAL_LC_CONTROL_REG) lc_.writeControl(value, nowNs_);
}

uint32_t Board::readRegister(uint32_t address)
{
    advanceNs(kRegisterAccessNs);
    if (address == KEB_HAL_LC_STATUS_REG) return lc_.status(nowNs_);
    if (address == KEB_HAL_LC_CONTROL_REG) return lc_.control();
    return 0;
}

}  // namespace halsim
