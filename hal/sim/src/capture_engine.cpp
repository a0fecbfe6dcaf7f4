// The FPGA's trigger and capture logic: arming, the launch of the armed
// digitizers (the capture state machine of capture.h), the discriminator-
// armed trigger's firing, the pulses a launch collects from the sources,
// and the readout.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

#include "board.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"

namespace halsim {

namespace {
// A pulse further than this many widths (as the FADC's shaping widens it)
// from a record leaves no trace in it: exp(-4 ln 2 x 25) is 1e-30.
constexpr double kPulseReachWidths = 5.0;

// The key of a source's random stream inside a launch: FNV-1a of its name.
uint64_t sourceKey(const char *name)
{
    uint64_t h = 0xCBF2'9CE4'8422'2325ull;
    for (const char *p = name; *p; ++p) {
        h ^= static_cast<unsigned char>(*p);
        h *= 0x0000'0100'0000'01B3ull;
    }
    return h;
}
}  // namespace

uint64_t Board::clock1xEdgeNs(uint64_t t)
{
    return (t + kClock1xNs - 1) / kClock1xNs * kClock1xNs;
}

uint64_t Board::conversionNs(int digitizer)
{
    return digitizer == kFadc ? kFadcCaptureNs : kAtwdConversionNs;
}

double Board::recordNs(int digitizer) const
{
    if (digitizer == kFadc) return Fadc::kSamples * Fadc::kSamplePeriodNs;
    return Atwd::kSamples * capture_[digitizer].samplePeriodNs;
}

// --- arming --------------------------------------------------------------

void Board::arm(uint32_t d, TriggerKind trigger, uint32_t mask, uint64_t triggerNs, const Firing &firing)
{
    const uint64_t serial = nextArmSerial_++;
    dueNs_ = 0;
    for (int i = 0; i < kDigitizers; ++i) {
        if (!((d >> i) & 1u)) continue;
        Capture &c = capture_[i];
        c = Capture{};
        c.state = CaptureState::Armed;
        c.armSerial = serial;
        c.trigger = trigger;
        c.mask = mask;
        c.triggerNs = triggerNs;
        c.launchNs = firing.atNs;
        c.firedBy = firing.source;
        c.edgePulse = firing.pulse;
    }
    if (firing.atNs <= nowNs_) launchDue(nowNs_);
}

// When an armed discriminator trigger fires from now, and on what: the
// comparator already high, or the first edge any source makes.
Board::Firing Board::drawDiscFiring()
{
    syncCounters();
    Firing f;
    if (spe_.dead()) return f;
    const Comparator c = comparator(spe_, KEB_HAL_DAC_SINGLE_SPE_THRESH, nowNs_);
    if (rng_.uniform() < c.highProbability()) {
        f.atNs = nowNs_;
        return f;
    }
    for (const auto &s : sources_) {
        const uint64_t at = s->nextEdgeNs(c, nowNs_, rng_);
        if (at < f.atNs) {
            f.atNs = at;
            f.source = s.get();
            f.pulse = s->drawEdgePulse(c, nowNs_, rng_);
        }
    }
    return f;
}

// Conditions changed: armed discriminator triggers that have not fired
// draw their firing again (every source is memoryless or periodic).
void Board::rearmDisc()
{
    uint32_t d = 0;
    uint32_t mask = 0;
    uint64_t triggerNs = nowNs_;
    for (int i = 0; i < kDigitizers; ++i) {
        const Capture &c = capture_[i];
        if (!discArmed_[i] || c.state != CaptureState::Armed) continue;
        d |= 1u << i;
        mask |= c.mask;
        triggerNs = std::min(triggerNs, c.triggerNs);
    }
    if (!d) return;
    arm(d, TriggerKind::Discriminator, mask, triggerNs, drawDiscFiring());
}

void Board::triggerForced(uint32_t mask)
{
    advanceNs(kRegisterAccessNs);
    const uint32_t d = digitizers(mask);
    for (int i = 0; i < kDigitizers; ++i)
        if ((d >> i) & 1u) discArmed_[i] = false;
    Firing f;
    f.atNs = clock1xEdgeNs(nowNs_ + kForcedLatencyNs);
    arm(d, TriggerKind::Forced, mask, nowNs_, f);
}

void Board::triggerDisc(uint32_t mask)
{
    advanceNs(kRegisterAccessNs);
    const uint32_t d = digitizers(mask);
    for (int i = 0; i < kDigitizers; ++i)
        if ((d >> i) & 1u) discArmed_[i] = true;
    arm(d, TriggerKind::Discriminator, mask, nowNs_, drawDiscFiring());
}

// The FPGA sends the flash on the next 1X clock edge, as it launches a
// forced capture; the capture follows after the programmed delay.
void Board::triggerLed(uint32_t mask)
{
    advanceNs(kRegisterAccessNs);
    const uint32_t d = digitizers(mask);
    for (int i = 0; i < kDigitizers; ++i)
        if ((d >> i) & 1u) discArmed_[i] = false;
    Firing f;
    f.atNs = clock1xEdgeNs(nowNs_ + kForcedLatencyNs) + static_cast<uint64_t>(leds_.flashToLaunchNs());
    arm(d, TriggerKind::Led, mask, nowNs_, f);
}

void Board::clearTrigger()
{
    advanceNs(kRegisterAccessNs);
    dueNs_ = 0;
    for (auto &c : capture_)
        if (c.state == CaptureState::Armed) c = Capture{};
}

// --- launch ----------------------------------------------------------------

void Board::launchDue(uint64_t t)
{
    uint32_t launched = 0;
    for (int i = 0; i < kDigitizers; ++i) {
        if (capture_[i].state != CaptureState::Armed || capture_[i].launchNs != t) continue;
        freeze(i);
        launched |= 1u << i;
    }
    // The captures one trigger call armed see the same pulses.
    while (launched) {
        const int first = std::countr_zero(launched);
        uint32_t group = 0;
        for (int i = first; i < kDigitizers; ++i)
            if ((launched >> i) & 1u && capture_[i].armSerial == capture_[first].armSerial) group |= 1u << i;
        collectPulses(group);
        launched &= ~group;
    }
}

// Freezes what capture `digitizer` sees at its launch, now.
void Board::freeze(int digitizer)
{
    Capture &c = capture_[digitizer];
    const int chip = digitizer == kAtwdB ? 1 : 0;
    c.state = CaptureState::Converting;
    dueNs_ = 0;
    c.id = nextCaptureId_++;
    c.doneNs = nowNs_ + conversionNs(digitizer);
    c.firstSampleNs = static_cast<double>(nowNs_);
    if (digitizer == kFadc) c.firstSampleNs += kAtwdTriggerPeakNs - kFadcTriggerPeakNs;
    c.inputVolts = atwdInputVolts();
    c.pedestalVolts = frontEnd_.pedestalVolts(nowNs_);
    c.fadcRefVolts = dacs_.volts(KEB_HAL_DAC_FAST_ADC_REF);
    c.samplePeriodNs = samplePeriodNs(chip);
    c.rampRateDac = dacs_.count(static_cast<uint8_t>(chip * 4 + KEB_HAL_DAC_ATWD0_RAMP_RATE));
    c.analogRefDac = dacs_.count(KEB_HAL_DAC_ATWD_ANALOG_REF);
}

// The pulses of the launch of the captures in `group`: the pulse that fired
// a discriminator trigger, then what each source puts in, each source
// drawing from its own stream of this launch. Each capture keeps them on its
// own time axis; an ATWD records the multiplexer with them.
void Board::collectPulses(uint32_t group)
{
    const Capture &lead = capture_[std::countr_zero(group)];
    Launch launch;
    launch.trigger = lead.trigger;
    launch.mask = lead.mask;
    launch.triggerNs = lead.triggerNs;
    launch.launchNs = lead.launchNs;
    launch.firedBy = lead.firedBy;
    launch.edgeToPeakNs = kAtwdTriggerPeakNs;
    launch.fromNs = static_cast<double>(kNever);
    launch.toNs = 0.0;
    for (int i = 0; i < kDigitizers; ++i) {
        if (!((group >> i) & 1u)) continue;
        launch.fromNs = std::min(launch.fromNs, capture_[i].firstSampleNs);
        launch.toNs = std::max(launch.toNs, capture_[i].firstSampleNs + recordNs(i));
    }

    std::vector<Pulse> &pulses = launchPulses_;
    pulses.clear();
    if (lead.edgePulse) {
        Pulse p = *lead.edgePulse;
        p.peakNs = static_cast<double>(launch.launchNs) + kAtwdTriggerPeakNs;
        pulses.push_back(p);
    }
    const uint64_t launchSeed = deriveSeed(captureSeed_, lead.id);
    std::vector<Pulse> &fired = firedPulses_;
    fired.clear();
    // A source's name, and so its key, never changes.
    for (size_t k = sourceKeys_.size(); k < sources_.size(); ++k) sourceKeys_.push_back(sourceKey(sources_[k]->name()));
    for (size_t k = 0; k < sources_.size(); ++k) {
        PulseSource *s = sources_[k].get();
        Rng rng(deriveSeed(launchSeed, sourceKeys_[k]));
        const size_t before = pulses.size();
        s->triggerPulses(launch, pulses, rng);
        fired.insert(fired.end(), pulses.begin() + static_cast<std::ptrdiff_t>(before), pulses.end());
        s->windowPulses(launch, pulses, rng);
    }
    countFiredPulses(fired);

    for (int i = 0; i < kDigitizers; ++i) {
        if (!((group >> i) & 1u)) continue;
        Capture &c = capture_[i];
        for (const Pulse &p : pulses) {
            const double reach = 0.5 * p.flatNs + kPulseReachWidths * std::hypot(p.fwhmNs, fadc_.shapingFwhmNs());
            if (p.peakNs + reach < c.firstSampleNs || p.peakNs - reach > c.firstSampleNs + recordNs(i)) continue;
            c.pulses.push_back(p);
            c.pulses.back().peakNs -= c.firstSampleNs;
            if (i == kFadc && p.input == PulseInput::Signal) c.pulses.back().peakNs += fadc_.phaseNs();
        }
        if (i == kFadc) continue;
        MuxWindow &w = c.muxWindow;
        w.launchNs = launch.launchNs;
        w.clockEdgeNs = (launch.launchNs + kFpgaClockNs - 1) / kFpgaClockNs * kFpgaClockNs;
        w.firstSampleNs = c.firstSampleNs;
        w.samplePeriodNs = c.samplePeriodNs;
        w.samples = Atwd::kSamples;
        c.muxInput = mux_.input();
        c.muxBiasVolts = dacs_.volts(KEB_HAL_DAC_MUX_BIAS);
        c.muxPending = true;
    }
}

void Board::renderMux(Capture &c)
{
    if (!c.muxPending) return;
    mux_.render(c.muxInput, c.muxWindow, c.muxBiasVolts, c.pulses, c.mux.data());
    c.muxPending = false;
}

void Board::renderPendingMux(MuxRecords which)
{
    for (int chip : {kAtwdA, kAtwdB}) {
        Capture &c = capture_[chip];
        if (which == MuxRecords::All || !mux_.fixed(c.muxInput)) renderMux(c);
    }
}

// --- readout -----------------------------------------------------------------

bool Board::pollAfresh(uint64_t t, uint32_t mask)
{
    advanceTo(t);
    const uint32_t d = digitizers(mask);
    pollMask_ = mask;
    pollDone_ = d != 0;
    for (int i = 0; i < kDigitizers; ++i)
        if ((d >> i) & 1u && capture_[i].state != CaptureState::Ready) pollDone_ = false;
    return pollDone_;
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
        if (c.state == CaptureState::Converting || c.state == CaptureState::Ready) at = c.doneNs;
        if (c.state == CaptureState::Armed && c.launchNs != kNever) at = c.launchNs + conversionNs(i);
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
        for (int ch = 0; ch < Atwd::kChannels; ++ch) {
            if (!atwd[chip * 4 + ch]) continue;
            if (ch == 3) renderMux(capture_[chip]);
            renderAtwd(capture_[chip], chip, ch, atwd[chip * 4 + ch], atwdCount);
            samples += std::min<uint32_t>(atwdCount, Atwd::kSamples);
        }
    }
    if ((d >> kFadc) & 1u && fadc) {
        const Capture &c = capture_[kFadc];
        fadc_.render(c.id, c.fadcRefVolts, c.pedestalVolts, c.pulses, fadc, fadcCount);
        samples += std::min<uint32_t>(fadcCount, Fadc::kSamples);
    }
    advanceNs(samples * kReadoutNsPerSample);
    return 0;
}

void Board::renderAtwd(const Capture &c, int chip, int channel, short *out, uint32_t count) const
{
    double signal[Atwd::kSamples];
    AtwdSnapshot s;
    s.id = c.id;
    s.frontEndVolts = c.inputVolts;
    s.rampRateDac = c.rampRateDac;
    s.analogRefDac = c.analogRefDac;
    if (channel == 3) {
        s.muxVolts = c.mux.data();
    } else {
        bool any = false;
        for (const Pulse &p : c.pulses) {
            if (p.input != PulseInput::Signal) continue;
            if (!any) std::fill(signal, signal + Atwd::kSamples, 0.0);
            any = true;
            addPulseVolts(p, c.samplePeriodNs, Atwd::kSamples, signal);
        }
        if (any) s.signalVolts = signal;
    }
    atwd_.render(s, chip, channel, out, count);
}

}  // namespace halsim
