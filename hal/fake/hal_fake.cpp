// Recording fake of the hardware access layer: every HAL function records
// its call and answers from the scripts of hal_fake.h.
#include "hal_fake/hal_fake.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>

namespace halfake {
namespace {

// Operations whose result can be scripted, with their initial defaults.
const std::map<std::string, int64_t> kScriptable = {
    {"halReadADC", 0},
    {"halReadBaseADC", 0},
    {"hal_FPGA_TEST_readout_done", 1},
    {"hal_FPGA_TEST_get_spe_rate", 0},
    {"hal_FPGA_TEST_get_mpe_rate", 0},
    {"hal_FPGA_TEST_readout", 0},
    {"hal_FPGA_read_register", 0},
};

struct State {
    std::vector<Call> calls;
    std::map<std::string, std::deque<int64_t>> queued;
    std::map<std::string, int64_t> defaults = kScriptable;
    std::deque<Capture> captures;
    std::function<Capture(uint64_t)> source;
    uint64_t readouts = 0;
    std::string hvSerial;
    std::string fbSerial;
    std::deque<Message> inbox;
    std::vector<Message> sent;
};

State &state()
{
    static State s;
    return s;
}

void record(const char *op, std::vector<int64_t> args = {})
{
    state().calls.push_back(Call{op, std::move(args)});
}

// Throws for a name that has no scripted result, so a typo cannot pass silently.
void checkScriptable(const std::string &op)
{
    if (kScriptable.find(op) == kScriptable.end())
        throw std::invalid_argument("halfake: no scripted result for operation \"" + op + "\"");
}

// The next queued value of `op`, or its default when none is queued.
int64_t nextReturn(const std::string &op)
{
    auto &queue = state().queued[op];
    if (queue.empty()) return state().defaults[op];
    int64_t value = queue.front();
    queue.pop_front();
    return value;
}

// The capture a successful readout delivers, if any.
std::optional<Capture> nextCapture(uint64_t n)
{
    State &s = state();
    if (!s.captures.empty()) {
        Capture c = std::move(s.captures.front());
        s.captures.pop_front();
        return c;
    }
    if (s.source) return s.source(n);
    return std::nullopt;
}

void copySamples(short *dest, ULONG count, const std::vector<short> &from)
{
    if (dest == nullptr) return;
    size_t n = std::min<size_t>(count, from.size());
    std::copy_n(from.begin(), n, dest);
}

}  // namespace

std::string describe(const Call &call)
{
    std::string text = call.op + "(";
    for (size_t i = 0; i < call.args.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(call.args[i]);
    }
    return text + ")";
}

void reset()
{
    state() = State{};
}

const std::vector<Call> &calls()
{
    return state().calls;
}

std::vector<Call> callsTo(const std::string &op)
{
    std::vector<Call> out;
    for (const Call &c : state().calls)
        if (c.op == op) out.push_back(c);
    return out;
}

size_t countOf(const std::string &op)
{
    return static_cast<size_t>(
        std::count_if(state().calls.begin(), state().calls.end(), [&](const Call &c) { return c.op == op; }));
}

std::vector<std::string> trace(const std::vector<std::string> &skipOps)
{
    std::vector<std::string> out;
    for (const Call &c : state().calls)
        if (std::find(skipOps.begin(), skipOps.end(), c.op) == skipOps.end()) out.push_back(describe(c));
    return out;
}

std::optional<int64_t> lastDAC(int channel)
{
    const auto &all = state().calls;
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->op == "halWriteDAC" && it->args[0] == channel) return it->args[1];
    return std::nullopt;
}

void pushReturn(const std::string &op, int64_t value)
{
    checkScriptable(op);
    state().queued[op].push_back(value);
}

void pushReturns(const std::string &op, const std::vector<int64_t> &values)
{
    checkScriptable(op);
    auto &queue = state().queued[op];
    queue.insert(queue.end(), values.begin(), values.end());
}

void setDefault(const std::string &op, int64_t value)
{
    checkScriptable(op);
    state().defaults[op] = value;
}

size_t unconsumed()
{
    const State &s = state();
    size_t n = s.captures.size() + s.inbox.size();
    for (const auto &entry : s.queued) n += entry.second.size();
    return n;
}

void pushCapture(const Capture &capture)
{
    state().captures.push_back(capture);
}

void setCaptureSource(std::function<Capture(uint64_t n)> source)
{
    state().source = std::move(source);
}

void setHVSerial(const std::string &text)
{
    state().hvSerial = text;
}

void setFBSerial(const std::string &text)
{
    state().fbSerial = text;
}

void pushMessage(const Message &message)
{
    state().inbox.push_back(message);
}

const std::vector<Message> &sentMessages()
{
    return state().sent;
}

}  // namespace halfake

using halfake::nextReturn;
using halfake::record;

// ---- KEB_MB_pld.h ----

void halWriteDAC(UBYTE channel, ULONG value)
{
    record("halWriteDAC", {channel, value});
}

USHORT halReadADC(UBYTE channel)
{
    record("halReadADC", {channel});
    return static_cast<USHORT>(nextReturn("halReadADC"));
}

void halUSleep(ULONG microseconds)
{
    record("halUSleep", {microseconds});
}

void halSelectAnalogMuxInput(UBYTE input)
{
    record("halSelectAnalogMuxInput", {input});
}

void halPowerUpBase(void)
{
    record("halPowerUpBase");
}

void halPowerDownBase(void)
{
    record("halPowerDownBase");
}

void halEnableBaseHV(void)
{
    record("halEnableBaseHV");
}

void halWriteActiveBaseDAC(USHORT count)
{
    record("halWriteActiveBaseDAC", {count});
}

USHORT halReadBaseADC(void)
{
    record("halReadBaseADC");
    return static_cast<USHORT>(nextReturn("halReadBaseADC"));
}

const char *halHVSerial(void)
{
    record("halHVSerial");
    return halfake::state().hvSerial.c_str();
}

void halEnableLEDPS(void)
{
    record("halEnableLEDPS");
}

void halDisableLEDPS(void)
{
    record("halDisableLEDPS");
}

// ---- KEB_MB_fpga.h ----

void hal_FPGA_TEST_trigger_forced(ULONG mask)
{
    record("hal_FPGA_TEST_trigger_forced", {mask});
}

void hal_FPGA_TEST_trigger_disc(ULONG mask)
{
    record("hal_FPGA_TEST_trigger_disc", {mask});
}

void hal_FPGA_TEST_trigger_LED(ULONG mask)
{
    record("hal_FPGA_TEST_trigger_LED", {mask});
}

BOOLEAN hal_FPGA_TEST_readout_done(ULONG mask)
{
    record("hal_FPGA_TEST_readout_done", {mask});
    return static_cast<BOOLEAN>(nextReturn("hal_FPGA_TEST_readout_done"));
}

int32_t hal_FPGA_TEST_readout(short *atwd0_ch0, short *atwd0_ch1, short *atwd0_ch2, short *atwd0_ch3, short *atwd1_ch0,
                              short *atwd1_ch1, short *atwd1_ch2, short *atwd1_ch3, ULONG atwd_count, short *fadc,
                              ULONG fadc_count, ULONG mask)
{
    short *atwd[8] = {atwd0_ch0, atwd0_ch1, atwd0_ch2, atwd0_ch3, atwd1_ch0, atwd1_ch1, atwd1_ch2, atwd1_ch3};
    int64_t bufferMask = 0;
    for (int i = 0; i < 8; ++i)
        if (atwd[i] != nullptr) bufferMask |= int64_t{1} << i;
    record("hal_FPGA_TEST_readout", {bufferMask, atwd_count, fadc != nullptr ? 1 : 0, fadc_count, mask});
    uint64_t n = halfake::state().readouts++;
    auto status = static_cast<int32_t>(nextReturn("hal_FPGA_TEST_readout"));
    if (status != 0) return status;
    std::optional<halfake::Capture> capture = halfake::nextCapture(n);
    if (!capture) return 0;
    for (short *buffer : atwd) halfake::copySamples(buffer, atwd_count, capture->atwd);
    halfake::copySamples(fadc, fadc_count, capture->fadc);
    return 0;
}

void hal_FPGA_TEST_clear_trigger(void)
{
    record("hal_FPGA_TEST_clear_trigger");
}

void hal_FPGA_TEST_enable_pulser(void)
{
    record("hal_FPGA_TEST_enable_pulser");
}

void hal_FPGA_TEST_disable_pulser(void)
{
    record("hal_FPGA_TEST_disable_pulser");
}

void hal_FPGA_TEST_set_pulser_rate(ULONG rate_code)
{
    record("hal_FPGA_TEST_set_pulser_rate", {rate_code});
}

void hal_FPGA_TEST_set_scalar_period(ULONG period_code)
{
    record("hal_FPGA_TEST_set_scalar_period", {period_code});
}

int32_t hal_FPGA_TEST_get_spe_rate(void)
{
    record("hal_FPGA_TEST_get_spe_rate");
    return static_cast<int32_t>(nextReturn("hal_FPGA_TEST_get_spe_rate"));
}

int32_t hal_FPGA_TEST_get_mpe_rate(void)
{
    record("hal_FPGA_TEST_get_mpe_rate");
    return static_cast<int32_t>(nextReturn("hal_FPGA_TEST_get_mpe_rate"));
}

void hal_FPGA_TEST_set_deadtime(ULONG count)
{
    record("hal_FPGA_TEST_set_deadtime", {count});
}

void hal_FPGA_TEST_set_atwd_LED_delay(ULONG delay_code)
{
    record("hal_FPGA_TEST_set_atwd_LED_delay", {delay_code});
}

void hal_FPGA_TEST_enable_LED(void)
{
    record("hal_FPGA_TEST_enable_LED");
}

void hal_FPGA_TEST_start_FB_flashing(void)
{
    record("hal_FPGA_TEST_start_FB_flashing");
}

void hal_FPGA_TEST_stop_FB_flashing(void)
{
    record("hal_FPGA_TEST_stop_FB_flashing");
}

int32_t hal_FPGA_TEST_receive(int32_t *type, int32_t *length, char *buffer)
{
    record("hal_FPGA_TEST_receive");
    auto &inbox = halfake::state().inbox;
    if (inbox.empty()) {
        *length = 0;
        return -1;
    }
    halfake::Message m = std::move(inbox.front());
    inbox.pop_front();
    size_t n = std::min<size_t>(m.body.size(), 4096);
    std::memcpy(buffer, m.body.data(), n);
    *type = m.type;
    *length = static_cast<int32_t>(n);
    return 0;
}

int32_t hal_FPGA_TEST_send(int32_t type, int32_t length, const char *buffer)
{
    record("hal_FPGA_TEST_send", {type, length});
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    halfake::state().sent.push_back(halfake::Message{type, std::string(buffer, n)});
    return 0;
}

void hal_FPGA_write_register(ULONG address, ULONG value)
{
    record("hal_FPGA_write_register", {address, value});
}

ULONG hal_FPGA_read_register(ULONG address)
{
    record("hal_FPGA_read_register", {address});
    return static_cast<ULONG>(nextReturn("hal_FPGA_read_register"));
}

// ---- KEB_MB_fb.h ----

void hal_FB_enable(void)
{
    record("hal_FB_enable");
}

void hal_FB_disable(void)
{
    record("hal_FB_disable");
}

void hal_FB_enable_LEDs(USHORT mask)
{
    record("hal_FB_enable_LEDs", {mask});
}

void hal_FB_set_brightness(UBYTE level)
{
    record("hal_FB_set_brightness", {level});
}

void hal_FB_set_pulse_width(UBYTE level)
{
    record("hal_FB_set_pulse_width", {level});
}

void hal_FB_select_mux_input(UBYTE input)
{
    record("hal_FB_select_mux_input", {input});
}

const char *hal_FB_get_serial(void)
{
    record("hal_FB_get_serial");
    return halfake::state().fbSerial.c_str();
}
