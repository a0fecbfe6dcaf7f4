// What is wired to the board: the pulse sources the rate counters, the
// discriminator-armed trigger and the captures see, in a fixed order (it
// fixes the order of their random draws), and the signal on each input of
// the analog multiplexer. A new source is one class and one line here.
#include "board.h"
#include "hal/KEB_MB_pld.h"
#include "mux/flasher_output.h"
#include "mux/quiet_input.h"
#include "mux/square_clock.h"
#include "sources/external_pulser_source.h"
#include "sources/flasher_source.h"
#include "sources/led_source.h"
#include "sources/noise_source.h"
#include "sources/pmt_source.h"
#include "sources/pulser_source.h"

namespace halsim {

void Board::wire()
{
    sources_.push_back(std::make_unique<NoiseSource>());
    sources_.push_back(std::make_unique<PmtSource>(pmt_, base_));
    sources_.push_back(std::make_unique<PulserSource>(pulser_, dacs_));
    sources_.push_back(std::make_unique<LedSource>(leds_, dacs_, pmt_, base_));
    sources_.push_back(std::make_unique<FlasherSource>(flasher_, leds_));
    sources_.push_back(std::make_unique<ExternalPulserSource>());

    mux_.connect(KEB_HAL_MUX_OSC_OUTPUT, std::make_unique<SquareClock>(SquareClock::kOscillatorHz));
    mux_.connect(KEB_HAL_MUX_40MHZ_SQUARE, std::make_unique<SquareClock>(SquareClock::kFpgaClockHz));
    // The LED's current reaches its input as pulses of the LED's source.
    mux_.connect(KEB_HAL_MUX_PMT_LED_CURRENT, std::make_unique<QuietInput>());
    // The flasher board's output level; its LED pulses come from its source.
    mux_.connect(KEB_HAL_MUX_FLASHER_LED_CURRENT, std::make_unique<FlasherOutput>(flasher_));
    // Not yet modelled: these read the bias only.
    mux_.connect(KEB_HAL_MUX_UPPER_LOCAL_COINCIDENCE, std::make_unique<QuietInput>());
    mux_.connect(KEB_HAL_MUX_LOWER_LOCAL_COINCIDENCE, std::make_unique<QuietInput>());
    mux_.connect(KEB_HAL_MUX_COMM_ADC_INPUT, std::make_unique<QuietInput>());
    mux_.connect(KEB_HAL_MUX_FE_PULSER, std::make_unique<QuietInput>());
}

void Board::addSource(std::unique_ptr<PulseSource> source)
{
    change([&] { sources_.push_back(std::move(source)); });
}

}  // namespace halsim
