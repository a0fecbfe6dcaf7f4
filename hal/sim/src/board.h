// The virtual main board: owns its peripherals, its clock and its random
// streams, and plays the FPGA's trigger and capture logic between them.
// The HAL functions are a thin layer over the one board in use.
//
// Board time advances only in sleeps, captures, readouts, register polls,
// DAC writes and ADC reads; nothing sleeps for real. Everything random is
// drawn from streams derived from the board's seed, so the same seed and
// the same calls give bit-identical results.
#ifndef HAL_SIM_BOARD_H
#define HAL_SIM_BOARD_H

#include <cstdint>
#include <string>
#include <vector>

#include "analog_mux.h"
#include "atwd.h"
#include "comm_link.h"
#include "dac_bank.h"
#include "discriminator.h"
#include "fadc.h"
#include "hal_sim/board_control.h"
#include "flasher.h"
#include "front_end.h"
#include "leds.h"
#include "local_coincidence.h"
#include "pmt_base.h"
#include "pulse.h"
#include "pulser.h"
#include "rng.h"

namespace halsim {

class Board {
public:
    // Board time each operation takes, ns.
    static constexpr uint64_t kDacWriteNs = 2000;              // serial DAC load
    static constexpr uint64_t kAdcReadNs = 10000;              // slow-control conversion
    static constexpr uint64_t kRegisterAccessNs = 100;         // one FPGA register access
    static constexpr uint64_t kForcedLatencyNs = 100;          // CPU trigger to launch
    static constexpr uint64_t kAtwdConversionNs = 30000;       // Wilkinson conversion of a chip
    static constexpr uint64_t kFadcCaptureNs = 12800;          // 512 samples at 40 MHz
    static constexpr uint64_t kReadoutNsPerSample = 50;        // transfer of one sample
    static constexpr uint64_t kReadoutTimeoutNs = 50'000'000;  // readout gives up
    static constexpr int32_t kReadoutTimeout = -1;             // readout's time-out status
    // Where the pulse that fired a discriminator trigger peaks, after the
    // first sample in time: about the fifth ATWD sample, the seventh FADC one.
    static constexpr double kAtwdTriggerPeakNs = 17.0;
    static constexpr double kFadcTriggerPeakNs = 175.0;
    // ATWD sampling rate against its sampling-speed (trigger-bias) DAC.
    static constexpr double kNominalSampleRateMHz = 300.0;
    static constexpr double kNominalSpeedDac = 850.0;
    static constexpr double kSampleRateMHzPerCount = 0.1;
    static constexpr double kMinSampleRateMHz = 50.0;
    // A time that never comes.
    static constexpr uint64_t kNever = UINT64_MAX;

    Board(uint64_t seed, std::vector<std::string> faults);

    uint64_t seed() const { return seed_; }
    const std::vector<std::string> &faults() const { return faults_; }
    uint64_t nowNs() const { return nowNs_; }
    double timeSeconds() const { return static_cast<double>(nowNs_) * 1e-9; }

    // PLD side.
    void writeDac(uint8_t channel, uint32_t value);
    uint16_t readAdc(uint8_t channel);
    void sleepUs(uint32_t microseconds);
    void selectMux(uint8_t input);
    void basePower(bool on);
    void baseEnableHv();
    void baseSetHv(uint16_t count);
    uint16_t baseReadHv();
    const char *hvSerial() const { return base_.serial(); }
    void ledSupply(bool on) { leds_.supply(on); }

    // FPGA side.
    void triggerForced(uint32_t mask);
    void triggerDisc(uint32_t mask);
    void triggerLed(uint32_t mask);
    bool readoutDone(uint32_t mask);
    int32_t readout(short *const atwd[8], uint32_t atwdCount, short *fadc, uint32_t fadcCount, uint32_t mask);
    void clearTrigger();
    void pulserEnable(bool on);
    void pulserRate(uint32_t code);
    void scalarPeriod(uint32_t code);
    int32_t speRate() const { return spe_.lastCount(); }
    int32_t mpeRate() const { return mpe_.lastCount(); }
    void setDeadtime(uint32_t count);
    void setLedDelay(uint32_t code) { leds_.setDelay(code); }
    void enableLedTrigger() { leds_.connectTrigger(); }
    void flasherTriggering(bool on) { flasher_.triggering(on); }
    int32_t receive(int32_t *type, int32_t *length, char *buffer);
    int32_t send(int32_t type, int32_t length, const char *buffer) { return link_.send(type, length, buffer); }
    void writeRegister(uint32_t address, uint32_t value);
    uint32_t readRegister(uint32_t address);

    // Flasher board.
    void flasherPower(bool on) { flasher_.power(on); }
    void flasherEnableLeds(uint16_t mask) { flasher_.enableLeds(mask); }
    void flasherBrightness(uint8_t level) { flasher_.setBrightness(level); }
    void flasherWidth(uint8_t level) { flasher_.setWidth(level); }
    void flasherMux(uint8_t input) { flasher_.selectMux(input); }
    const char *flasherSerial() const { return flasher_.serial(); }

    // The peripherals, for fault profiles and the board's own tests.
    DacBank &dacs() { return dacs_; }
    FrontEnd &frontEnd() { return frontEnd_; }
    Atwd &atwd() { return atwd_; }
    Discriminator &spe() { return spe_; }
    Discriminator &mpe() { return mpe_; }
    CommLink &link() { return link_; }
    const PmtBase &base() const { return base_; }

    // ATWD sampling period of `chip` (0 A, 1 B) with its present DACs, ns.
    double samplePeriodNs(int chip) const;
    // Level at the front-end signal input that the ATWD channels see, volts
    // from the design level (the pedestal's share, inverted, plus offsets).
    double atwdInputVolts() const;
    // Rising edges per second of discriminator `d` at board time `tNs`.
    double edgeRateHz(const Discriminator &d, uint8_t thresholdDac, uint64_t tNs) const;

private:
    static constexpr int kMaxPulses = 4;
    // The digitizers a trigger mask can start: ATWD A, ATWD B, FADC.
    enum Digitizer { kAtwdA = 0, kAtwdB = 1, kFadc = 2, kDigitizers = 3 };
    enum class CaptureState { Idle, Armed, Done };

    struct Capture {
        CaptureState state = CaptureState::Idle;
        uint64_t fireNs = kNever;
        uint64_t doneNs = kNever;
        uint64_t id = 0;
        // Frozen at the trigger.
        double inputVolts = 0.0;
        double pedestalVolts = 0.0;
        double fadcRefVolts = 0.0;
        double muxBiasVolts = 0.0;
        double samplePeriodNs = 0.0;
        uint32_t rampRateDac = 0;
        uint32_t analogRefDac = 0;
        uint8_t muxInput = 0;
        Pulse pulses[kMaxPulses]{};
        int nPulses = 0;
    };

    // What fires an armed discriminator trigger, and when.
    struct Firing {
        uint64_t atNs = kNever;
        bool withPulse = false;
        Pulse pulse{};
    };

    void advanceNs(uint64_t ns);
    void advanceTo(uint64_t t);
    void countEdges(uint64_t from, uint64_t to);
    // Arms the digitizers of bit set `d` (1 A, 2 B, 4 FADC) to fire as `firing`.
    void arm(uint32_t d, const Firing &firing);
    Firing drawDiscFiring();
    void rearmDisc();
    void complete(Capture &c);
    static uint32_t digitizers(uint32_t mask);
    void renderAtwd(const Capture &c, int chip, int channel, short *out, uint32_t count) const;
    double discLevelVolts(const Discriminator &d, uint64_t tNs) const;

    uint64_t seed_;
    std::vector<std::string> faults_;
    uint64_t nowNs_ = 0;
    uint64_t nextCaptureId_ = 0;
    uint64_t pedestalChangedNs_ = 0;
    Rng rng_;

    DacBank dacs_;
    FrontEnd frontEnd_;
    Atwd atwd_;
    AnalogMux mux_;
    Discriminator spe_{Discriminator::kSpeGain};
    Discriminator mpe_{Discriminator::kMpeGain};
    Pulser pulser_;
    PmtBase base_;
    Leds leds_;
    Flasher flasher_;
    Fadc fadc_;
    LocalCoincidence lc_;
    CommLink link_;

    Capture capture_[kDigitizers];
    bool discArmed_[kDigitizers]{};
};

// The board the HAL drives; powered on with kDefaultSeed on first use.
Board &theBoard();

// Replaces the board in use by a freshly powered one.
void replaceBoard(uint64_t seed, const std::vector<std::string> &faults);

}  // namespace halsim

#endif
