// The virtual main board: owns its peripherals (one unit each), its clock,
// its random streams, the pulse sources on and around it and the signals on
// the analog multiplexer's inputs. The HAL functions are a thin layer over
// the one board in use. The board's work is split by concern:
//   board.cpp           power-on, the clock
//   board_wiring.cpp    the list of pulse sources, the multiplexer inputs
//   capture_engine.cpp  the FPGA's triggers, captures and readout
//   analog_chain.cpp    front-end and discriminator levels, edge rates, the
//                       rate counters
//   slow_control.cpp    DACs, the slow-control ADC, the PMT base, LED supply,
//                       pulser and flasher controls, FPGA registers, the link
//
// Board time advances only in sleeps, captures, readouts, register polls,
// DAC writes and ADC reads; nothing sleeps for real. Everything random is
// drawn from streams derived from the board's seed, so the same seed and
// the same calls give bit-identical results.
#ifndef HAL_SIM_BOARD_H
#define HAL_SIM_BOARD_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analog_mux.h"
#include "atwd.h"
#include "capture.h"
#include "comm_link.h"
#include "dac_bank.h"
#include "discriminator.h"
#include "fadc.h"
#include "flasher.h"
#include "front_end.h"
#include "hal/KEB_MB_fpga.h"
#include "hal_sim/board_control.h"
#include "hv_base.h"
#include "leds.h"
#include "local_coincidence.h"
#include "mux_signal.h"
#include "pmt.h"
#include "pulse.h"
#include "pulse_source.h"
#include "pulser.h"
#include "rng.h"

namespace halsim {

class Board {
public:
    // Board time each operation takes, ns.
    static constexpr uint64_t kDacWriteNs = 2000;              // serial DAC load
    static constexpr uint64_t kAdcReadNs = 10000;              // slow-control conversion
    static constexpr uint64_t kRegisterAccessNs = 500;         // one FPGA register access, the HAL call around it
    static constexpr uint64_t kForcedLatencyNs = 100;          // CPU trigger to launch
    static constexpr uint64_t kAtwdConversionNs = 30000;       // Wilkinson conversion of a chip
    static constexpr uint64_t kFadcCaptureNs = 12800;          // 512 samples at 40 MHz
    static constexpr uint64_t kReadoutNsPerSample = 50;        // transfer of one sample
    static constexpr uint64_t kReadoutTimeoutNs = 50'000'000;  // readout gives up
    static constexpr int32_t kReadoutTimeout = -1;             // readout's time-out status
    // Period of the FPGA's 40 MHz clock.
    static constexpr uint64_t kFpgaClockNs = 25;
    // Period of the board's 20 MHz (1X) clock, whose rising edges fall on
    // multiples of it from board time 0. The FPGA launches a CPU-forced
    // capture and sends an LED flash on its rising edge, so those captures
    // keep one phase to the clock.
    static constexpr uint64_t kClock1xNs = 50;
    // An ATWD records from its launch. The pulse whose rising edge fires a
    // discriminator trigger (at the launch) peaks 17 ns later, about the
    // fifth ATWD sample; the FADC keeps the samples before the launch so
    // that pulse peaks at its seventh sample.
    static constexpr double kAtwdTriggerPeakNs = 17.0;
    static constexpr double kFadcTriggerPeakNs = 175.0;

    Board(uint64_t seed, std::vector<std::string> faults);
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    uint64_t seed() const { return seed_; }
    const std::vector<std::string> &faults() const { return faults_; }
    uint64_t nowNs() const { return nowNs_; }
    double timeSeconds() const { return static_cast<double>(nowNs_) * 1e-9; }

    // PLD side (slow_control.cpp).
    void writeDac(uint8_t channel, uint32_t value);
    uint16_t readAdc(uint8_t channel);
    void sleepUs(uint32_t microseconds);
    void selectMux(uint8_t input) { mux_.select(input); }
    void basePower(bool on);
    void baseEnableHv();
    void baseSetHv(uint16_t count);
    uint16_t baseReadHv();
    const char *hvSerial() const { return base_.serial(); }
    void ledSupply(bool on);

    // FPGA side: triggers and captures (capture_engine.cpp).
    void triggerForced(uint32_t mask);
    void triggerDisc(uint32_t mask);
    void triggerLed(uint32_t mask);
    // A completion poll; inline, as tests poll millions of times while
    // they wait. Until dueNs_ nothing but the clock changes, so the answer
    // to the last mask polled holds.
    bool readoutDone(uint32_t mask)
    {
        const uint64_t t = nowNs_ + kRegisterAccessNs;
        if (t < dueNs_ && mask == pollMask_) {
            nowNs_ = t;
            return pollDone_;
        }
        return pollAfresh(t, mask);
    }
    int32_t readout(short *const atwd[8], uint32_t atwdCount, short *fadc, uint32_t fadcCount, uint32_t mask);
    void clearTrigger();

    // FPGA side: rate counters (analog_chain.cpp).
    void scalarPeriod(uint32_t code);
    int32_t speRate();
    int32_t mpeRate();
    void setDeadtime(uint32_t count);

    // FPGA side: pulser, LED and flasher controls, registers, link
    // (slow_control.cpp).
    void pulserEnable(bool on);
    void pulserRate(uint32_t code);
    void setLedDelay(uint32_t code) { leds_.setDelay(code); }
    void enableLedTrigger() { leds_.connectTrigger(); }
    void flasherTriggering(bool on);
    int32_t receive(int32_t *type, int32_t *length, char *buffer);
    int32_t send(int32_t type, int32_t length, const char *buffer) { return link_.send(type, length, buffer); }
    void writeRegister(uint32_t address, uint32_t value);
    uint32_t readRegister(uint32_t address);

    // Flasher board (slow_control.cpp).
    void flasherPower(bool on);
    void flasherEnableLeds(uint16_t mask);
    void flasherBrightness(uint8_t level);
    void flasherWidth(uint8_t level);
    void flasherMux(uint8_t input);
    const char *flasherSerial() const { return flasher_.serial(); }

    // Pulse sources and multiplexer signals: the board's own are wired in
    // board_wiring.cpp; the board's tests add their own here. A source
    // added counts and fires from now on.
    void addSource(std::unique_ptr<PulseSource> source);
    const std::vector<std::unique_ptr<PulseSource>> &sources() const { return sources_; }
    void connectMux(uint8_t input, std::unique_ptr<MuxSignal> signal)
    {
        renderPendingMux(MuxRecords::All);
        mux_.connect(input, std::move(signal));
    }

    // The peripherals, for fault profiles and the board's own tests.
    DacBank &dacs() { return dacs_; }
    FrontEnd &frontEnd() { return frontEnd_; }
    Atwd &atwd() { return atwd_; }
    Discriminator &spe() { return spe_; }
    Discriminator &mpe() { return mpe_; }
    Pulser &pulser() { return pulser_; }
    Fadc &fadc() { return fadc_; }
    CommLink &link() { return link_; }
    const HvBase &base() const { return base_; }
    HvBase &base() { return base_; }
    Flasher &flasher() { return flasher_; }
    Leds &leds() { return leds_; }
    LocalCoincidence &localCoincidence() { return lc_; }
    const Pmt &pmt() const { return pmt_; }
    Pmt &pmt() { return pmt_; }
    // The capture of ATWD chip A (0), chip B (1) or the FADC (2).
    const Capture &capture(int digitizer) const { return capture_[digitizer]; }

    // Analog chain (analog_chain.cpp).
    // ATWD sampling period of `chip` (0 A, 1 B) with its present DACs, ns.
    double samplePeriodNs(int chip) const;
    // Level at the front-end signal input that the ATWD channels see, volts
    // from the design level (the pedestal's share, inverted, plus offsets).
    double atwdInputVolts() const;
    // Discriminator `d` with its threshold DAC `thresholdDac`, at `tNs`.
    Comparator comparator(const Discriminator &d, uint8_t thresholdDac, uint64_t tNs) const;
    // Rising edges per second the sources make on `c` at `tNs`.
    EdgeRates edgeRates(const Comparator &c, uint64_t tNs) const;

private:
    // The digitizers a trigger mask can start: ATWD A, ATWD B, FADC.
    enum Digitizer { kAtwdA = 0, kAtwdB = 1, kFadc = 2, kDigitizers = 3 };

    // When an armed trigger launches its captures, and on what.
    struct Firing {
        uint64_t atNs = kNever;
        const PulseSource *source = nullptr;  // discriminator: the source whose edge fires it
        std::optional<Pulse> pulse;           // the pulse behind that edge
    };

    // board_wiring.cpp
    void wire();

    // board.cpp: moves the clock to `t`, launching every armed capture
    // whose launch comes on the way. Inline: a completion poll is a call
    // into the board and a comparison.
    void advanceNs(uint64_t ns) { advanceTo(nowNs_ + ns); }
    void advanceTo(uint64_t t)
    {
        if (t < dueNs_)
            nowNs_ = std::max(nowNs_, t);
        else
            advanceThrough(t);
    }
    void advanceThrough(uint64_t t);
    // A completion poll at `t` that cannot take the last one's answer.
    bool pollAfresh(uint64_t t, uint32_t mask);

    // analog_chain.cpp
    double discLevelVolts(const Discriminator &d, uint64_t tNs) const;
    // Brings the rate counters up to now. Every change of what the sources
    // do and every draw from the board's sequential stream comes after it.
    void syncCounters();
    uint64_t countStepNs(uint64_t t) const;
    void countEdges(uint64_t from, uint64_t to);
    // Pulses a trigger fired into the front end now (the pulser on a forced
    // trigger with bit 8): each counted once, with its chance of an edge.
    void countFiredPulses(const std::vector<Pulse> &fired);

    // A change of the analog state: the counters run up to it under the old
    // state, and armed discriminator triggers are drawn again under the new.
    template <class Mutation>
    void change(Mutation &&mutate)
    {
        syncCounters();
        renderPendingMux(MuxRecords::FollowingBoard);
        mutate();
        rearmDisc();
    }

    // capture_engine.cpp
    static uint32_t digitizers(uint32_t mask)
    {
        uint32_t d = 0;
        if (mask & KEB_HAL_TRIGGER_ATWD_A) d |= 1u << kAtwdA;
        if (mask & KEB_HAL_TRIGGER_ATWD_B) d |= 1u << kAtwdB;
        if (mask & (KEB_HAL_TRIGGER_FADC | KEB_HAL_TRIGGER_FADC_ALSO)) d |= 1u << kFadc;
        return d;
    }
    // The first rising edge of the 1X clock at or after `t`.
    static uint64_t clock1xEdgeNs(uint64_t t);
    static uint64_t conversionNs(int digitizer);
    // Board time a launched digitizer's record spans.
    double recordNs(int digitizer) const;
    // Arms the digitizers of bit set `d` (1 A, 2 B, 4 FADC) to launch as `firing`.
    void arm(uint32_t d, TriggerKind trigger, uint32_t mask, uint64_t triggerNs, const Firing &firing);
    Firing drawDiscFiring();
    void rearmDisc();
    // Launches the armed captures due at `t` (now).
    void launchDue(uint64_t t);
    void freeze(int digitizer);
    void collectPulses(uint32_t group);
    // The multiplexer's record of an ATWD capture is rendered when channel 3
    // is first read, or before anything its signal shows changes (change()
    // for an input whose signal is not fixed, connectMux for every input):
    // only the records someone reads cost their rendering.
    void renderMux(Capture &c);
    enum class MuxRecords { All, FollowingBoard };
    void renderPendingMux(MuxRecords which);
    void renderAtwd(const Capture &c, int chip, int channel, short *out, uint32_t count) const;

    uint64_t seed_;
    std::vector<std::string> faults_;
    uint64_t nowNs_ = 0;
    // Before this board time no capture launches or finishes converting, so
    // advancing the clock only moves it (0: not known, look again).
    uint64_t dueNs_ = 0;
    // The last completion poll's mask and answer, until the next
    // advanceThrough (kNoPoll: none).
    static constexpr uint32_t kNoPoll = UINT32_MAX;
    uint32_t pollMask_ = kNoPoll;
    bool pollDone_ = false;
    uint64_t countedToNs_ = 0;  // the rate counters have run up to here
    uint64_t nextCaptureId_ = 0;
    uint64_t nextArmSerial_ = 0;
    uint64_t pedestalChangedNs_ = 0;
    Rng rng_;
    uint64_t captureSeed_;

    DacBank dacs_;
    FrontEnd frontEnd_;
    Atwd atwd_;
    AnalogMux mux_;
    Discriminator spe_{Discriminator::kSpeGain};
    Discriminator mpe_{Discriminator::kMpeGain};
    Pulser pulser_;
    Pmt pmt_;
    HvBase base_;
    Leds leds_;
    Flasher flasher_;
    Fadc fadc_;
    LocalCoincidence lc_;
    CommLink link_;

    std::vector<std::unique_ptr<PulseSource>> sources_;
    // collectPulses: the key of each source's stream (sources_'s order),
    // and the pulses of a launch and those its trigger fired, kept to
    // spare their allocation at every launch.
    std::vector<uint64_t> sourceKeys_;
    std::vector<Pulse> launchPulses_;
    std::vector<Pulse> firedPulses_;
    Capture capture_[kDigitizers];
    bool discArmed_[kDigitizers]{};
};

// The board the HAL drives; powered on with kDefaultSeed on first use.
extern std::unique_ptr<Board> g_board;
Board &powerOnDefaultBoard();
inline Board &theBoard()
{
    return g_board ? *g_board : powerOnDefaultBoard();
}

// Replaces the board in use by a freshly powered one.
void replaceBoard(uint64_t seed, const std::vector<std::string> &faults);

// The board a HAL call of the program drives: the host's HAL-call hook
// (onHalCall) runs first and may stop the call by throwing.
extern std::function<void()> g_halCallHook;
inline Board &halBoard()
{
    if (g_halCallHook) g_halCallHook();
    return theBoard();
}

}  // namespace halsim

#endif
