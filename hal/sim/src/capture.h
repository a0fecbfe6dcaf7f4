// One digitizer's capture (ATWD chip A, chip B or the FADC) and the states
// it goes through. The trigger logic (capture_engine.cpp) moves a capture
// from state to state only as this table says:
//
//   state       event                               next        action
//   Idle        trigger call                        Armed       set the launch time (forced, LED) or draw it
//                                                               from the pulse sources (discriminator)
//   Armed       launch time reached                 Converting  freeze what the capture sees, number it,
//                                                               collect its pulses from the sources
//   Armed       conditions change, discriminator-   Armed       draw the launch time again
//               armed
//   Armed       clear trigger                       Idle        -
//   Armed       trigger call                        Armed       re-arm for the new trigger
//   Armed       readout                             Armed       wait for launch and conversion, or time
//                                                               out (then Converting if it launched)
//   Converting  conversion time over                Ready       -
//   Converting  readout                             Ready       wait for the conversion, then as Ready
//   Converting  trigger call                        Armed       the capture is lost
//   Ready       readout                             Ready       render and transfer the record (again)
//   Ready       trigger call                        Armed       the record is lost
//   Idle        readout                             Idle        time out
//
// Clearing the trigger leaves a capture that launched as it is.
#ifndef HAL_SIM_CAPTURE_H
#define HAL_SIM_CAPTURE_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "atwd.h"
#include "mux_signal.h"
#include "pulse.h"
#include "pulse_source.h"

namespace halsim {

enum class CaptureState : uint8_t { Idle, Armed, Converting, Ready };

struct Capture {
    CaptureState state = CaptureState::Idle;
    // Set by the trigger call: the captures one call arms launch together.
    uint64_t armSerial = 0;
    TriggerKind trigger = TriggerKind::Forced;
    uint32_t mask = 0;
    uint64_t triggerNs = 0;
    uint64_t launchNs = kNever;
    // A discriminator-armed capture: the source whose edge launches it and
    // the pulse behind that edge, if any.
    const PulseSource *firedBy = nullptr;
    std::optional<Pulse> edgePulse;

    // Set at the launch.
    uint64_t doneNs = kNever;  // conversion over
    uint64_t id = 0;           // capture number: keys the digitizers' noise
    double firstSampleNs = 0.0;
    double inputVolts = 0.0;  // ATWD signal-input level
    double pedestalVolts = 0.0;
    double fadcRefVolts = 0.0;
    double samplePeriodNs = 0.0;
    uint32_t rampRateDac = 0;
    uint32_t analogRefDac = 0;
    std::vector<Pulse> pulses;  // peaks counted from the first sample
    // ATWD: the multiplexer's output, volts, rendered when first read (or
    // before its signal changes) from what it showed at the launch.
    uint8_t muxInput = 0;
    double muxBiasVolts = 0.0;
    MuxWindow muxWindow;
    bool muxPending = false;
    std::array<double, Atwd::kSamples> mux{};
};

}  // namespace halsim

#endif
