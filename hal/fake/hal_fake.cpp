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
    {"hal_FPGA_TEST_receive", 0},
    {"hal_FPGA_TEST_send", 0},
    {"hal_FPGA_read_register", 0},
};

// Largest message body the link carries, bytes, and the link statuses of
// the contract.
constexpr size_t kMaxMessageBytes = 4096;
// These statuses come from the fake's own checks. A scripted non-zero status is passed on
// unchanged and may equal one of them.
constexpr int32_t kNothingArrived = -1;
constexpr int32_t kBadLinkArgs = -2;
constexpr int32_t kMessageTooLong = -3;

// DACs: channels 0-7 are 12 bits wide, 8-15 10 bits.
constexpr int kDacChannels = 16;
constexpr int kWideDacChannels = 8;
constexpr int kWideDacBits = 12;
constexpr int kNarrowDacBits = 10;

// Rate-counter periods by the period code's low bit, and before any is set.
constexpr uint32_t kPeriodMsByCode[2] = {10, 100};
constexpr uint32_t kPowerOnPeriodMs = 10;

// Readout mask bits of the digitizers: ATWD chips A and B, the FADC.
constexpr ULONG kChipMaskBits[2] = {KEB_HAL_TRIGGER_ATWD_A, KEB_HAL_TRIGGER_ATWD_B};
// Either bit is enough to select the FADC, since the readout tests for a non-zero overlap with the
// mask.
constexpr ULONG kFadcMaskBits = KEB_HAL_TRIGGER_FADC | KEB_HAL_TRIGGER_FADC_ALSO;

// The HAL's names of the readout buffers, by slot.
const char *const kSlotNames[kFadcSlot + 1] = {"atwd0_ch0", "atwd0_ch1", "atwd0_ch2", "atwd0_ch3", "atwd1_ch0",
                                               "atwd1_ch1", "atwd1_ch2", "atwd1_ch3", "fadc"};

// Everything the fake remembers lives here, and reset() replaces it as a whole, so a field added
// here is cleared between tests without further code.
struct State {
    std::vector<Call> calls;
    std::map<std::string, std::deque<int64_t>> queued;
    // Starts as a copy of the table, so each scriptable operation has an entry from the beginning.
    std::map<std::string, int64_t> defaults = kScriptable;
    std::map<std::string, std::function<int64_t(const Call &)>> sources;
    std::deque<Capture> captures;
    std::function<Capture(uint64_t)> source;
    // Number of the next readout, from 0. Failed readouts advance it too.
    uint64_t readouts = 0;
    std::vector<ReadoutFill> fills;
    std::string hvSerial;
    std::string fbSerial;
    std::deque<Message> inbox;
    std::vector<Message> sent;
    std::function<void()> onEmptyInbox;
};

// The single State of the process, made on first use. reset() assigns into the same object, so a
// reference to it stays usable, though pointers to its contents do not. Nothing here locks.
State &state()
{
    static State s;
    return s;
}

void record(const char *op, std::vector<int64_t> args = {})
{
    // Runs before the HAL function checks its arguments or picks an answer, so refused calls
    // appear in the record as well. Growing the vector may move the calls already stored.
    state().calls.push_back(Call{op, std::move(args)});
}

// Throws for a name that has no scripted result, so a typo cannot pass silently.
void checkScriptable(const std::string &op)
{
    // Only the scripting functions call this. nextReturn() trusts its callers to pass a name from
    // kScriptable.
    if (kScriptable.find(op) == kScriptable.end())
        throw std::invalid_argument("halfake: no scripted result for operation \"" + op + "\"");
}

// The result of the call of `op` just recorded: the next queued value, else
// what its source computes, else its default.
int64_t nextReturn(const std::string &op)
{
    // With 5 queued for halReadADC and nothing else set, the first call gives 5 and the second
    // falls through to the default 0.
    State &s = state();
    auto &queue = s.queued[op];
    if (!queue.empty()) {
        int64_t value = queue.front();
        queue.pop_front();
        return value;
    }
    auto source = s.sources.find(op);
    if (source != s.sources.end()) {
        // Copies: the source may script further and so move what they refer to.
        const auto compute = source->second;
        // The last recorded call is taken to be the one being answered, so record() has to come
        // right before nextReturn().
        const Call call = s.calls.back();
        return compute(call);
    }
    return s.defaults[op];
}

// The capture a successful readout delivers, if any.
std::optional<Capture> nextCapture(uint64_t n)
{
    // Queued captures go first, in order, then the source is asked with the readout's number. With
    // neither, the readout succeeds but delivers nothing.
    State &s = state();
    if (!s.captures.empty()) {
        Capture c = std::move(s.captures.front());
        s.captures.pop_front();
        return c;
    }
    if (s.source) return s.source(n);
    return std::nullopt;
}

// Copies up to `count` samples of `from` into buffer `slot` of readout `n`
// and notes the fill.
void fill(uint64_t n, int slot, short *dest, ULONG count, const std::vector<short> &from, bool common)
{
    // A capture shorter than the request leaves the rest of the buffer as it was: 100 samples for
    // a count of 128 don't touch the last 28. An empty one leaves no fill on record.
    size_t samples = std::min<size_t>(count, from.size());
    if (samples == 0) return;
    std::copy_n(from.begin(), samples, dest);
    state().fills.push_back(ReadoutFill{n, slot, common, dest, samples});
}

}  // namespace

std::string describe(const Call &call)
{
    // Gives text such as "halWriteDAC(3, 512)", or "halPowerUpBase()" for a call without
    // arguments.
    std::string text = call.op + "(";
    for (size_t i = 0; i < call.args.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(call.args[i]);
    }
    return text + ")";
}

void reset()
{
    // Also drops sources and the empty-inbox hook, so they have to be set after the reset. Strings
    // handed out by the serial functions become invalid.
    state() = State{};
}

const std::vector<Call> &calls()
{
    // This is the live list, not a snapshot: later HAL calls extend it and may invalidate
    // iterators and references into it.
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

std::optional<Call> lastCall(const std::string &op)
{
    const auto &all = state().calls;
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->op == op) return *it;
    return std::nullopt;
}

std::optional<int64_t> lastDAC(int channel)
{
    const auto &all = state().calls;
    // Relies on halWriteDAC recording the channel first and the value second. The value comes back
    // as written, before any cut to the DAC's width.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->op == "halWriteDAC" && it->args[0] == channel) return it->args[1];
    return std::nullopt;
}

std::optional<uint32_t> dacCount(int channel)
{
    std::optional<int64_t> written = lastDAC(channel);
    // A write to channel 16 or above is recorded but belongs to no DAC, so it has no count.
    if (!written || channel >= kDacChannels) return std::nullopt;
    const int bits = channel < kWideDacChannels ? kWideDacBits : kNarrowDacBits;
    // Keeps just the bits the DAC has: 4097 on channel 0 becomes 1 (12 bits), and 1024 on channel
    // 8 becomes 0 (10 bits).
    return static_cast<uint32_t>(*written) & ((1u << bits) - 1u);
}

std::optional<int64_t> lastBaseDAC()
{
    std::optional<Call> call = lastCall("halWriteActiveBaseDAC");
    if (!call) return std::nullopt;
    return call->args[0];
}

uint32_t scalarPeriodMs()
{
    std::optional<Call> call = lastCall("hal_FPGA_TEST_set_scalar_period");
    // Only the lowest bit of the code matters, so code 3 means 100 ms and code 2 means 10 ms.
    return call ? kPeriodMsByCode[call->args[0] & 1] : kPowerOnPeriodMs;
}

void pushReturn(const std::string &op, int64_t value)
{
    // Checked before the queue is touched, so an unknown name throws without leaving an entry
    // behind.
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
    // Has no visible effect while queued values remain or a source is set, as both take
    // precedence.
    state().defaults[op] = value;
}

void setReturnSource(const std::string &op, std::function<int64_t(const Call &call)> source)
{
    // Passing an empty function removes the source, and the operation goes back to its default
    // once its queue is empty.
    checkScriptable(op);
    if (source)
        state().sources[op] = std::move(source);
    else
        state().sources.erase(op);
}

size_t unconsumed()
{
    // Counts only things used up one by one: two queued returns, a capture and a message make 4.
    // Defaults, sources and the hook don't count.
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

const std::vector<ReadoutFill> &readoutFills()
{
    return state().fills;
}

std::string describe(const ReadoutFill &fill)
{
    // Slots 0-3 and 4-7 are the four channels of the two chips, so slot 5 prints as atwd1_ch1 and
    // its own samples as "channel 1". FADC fills are always noted as common.
    std::string from = fill.common ? "common" : "channel " + std::to_string(fill.slot % 4);
    return "readout " + std::to_string(fill.readout) + ": " + kSlotNames[fill.slot] + " <- " + from + ", " +
           std::to_string(fill.samples) + " samples";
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
    // The body's size isn't checked here; one over the limit is reported by the receive that
    // reaches it.
    state().inbox.push_back(message);
}

const std::vector<Message> &sentMessages()
{
    return state().sent;
}

void setOnEmptyInbox(std::function<void()> hook)
{
    state().onEmptyInbox = std::move(hook);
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
    // Only notes the request and returns at once, so tests don't spend the time.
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
    // The pointer goes into the fake's own string and holds until the serial is set again or the
    // fake is reset.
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
    // The default of 1 ends a polling loop on its first check. Queueing 0, 0 makes it see two
    // unfinished polls first.
    return static_cast<BOOLEAN>(nextReturn("hal_FPGA_TEST_readout_done"));
}

int32_t hal_FPGA_TEST_readout(short *atwd0_ch0, short *atwd0_ch1, short *atwd0_ch2, short *atwd0_ch3, short *atwd1_ch0,
                              short *atwd1_ch1, short *atwd1_ch2, short *atwd1_ch3, ULONG atwd_count, short *fadc,
                              ULONG fadc_count, ULONG mask)
{
    // The order gives each buffer its slot number, chip times 4 plus channel, which the masks,
    // fills and names below rely on.
    short *atwd[8] = {atwd0_ch0, atwd0_ch1, atwd0_ch2, atwd0_ch3, atwd1_ch0, atwd1_ch1, atwd1_ch2, atwd1_ch3};
    int64_t bufferMask = 0;
    for (int i = 0; i < 8; ++i)
        if (atwd[i] != nullptr) bufferMask |= int64_t{1} << i;
    // Buffers are recorded by presence, not address, so traces are the same from run to run.
    // Passing just atwd0_ch0 and atwd1_ch1 sets bits 0 and 5, giving 33.
    record("hal_FPGA_TEST_readout", {bufferMask, atwd_count, fadc != nullptr ? 1 : 0, fadc_count, mask});
    uint64_t n = halfake::state().readouts++;
    auto status = static_cast<int32_t>(nextReturn("hal_FPGA_TEST_readout"));
    // A scripted failure returns before a capture is taken, so the queued one waits for the next
    // successful readout and the buffers stay untouched.
    if (status != 0) return status;
    std::optional<halfake::Capture> capture = halfake::nextCapture(n);
    if (!capture) return 0;
    for (int slot = 0; slot < 8; ++slot) {
        // A buffer is filled only if the caller passed one and the mask selects its chip; slots
        // 0-3 test the first entry, 4-7 the second.
        if (atwd[slot] == nullptr || !(mask & halfake::kChipMaskBits[slot / 4])) continue;
        // A channel without samples of its own gets the capture's shared ATWD waveform, and the
        // fill is marked as common.
        const bool common = capture->channels[slot].empty();
        halfake::fill(n, slot, atwd[slot], atwd_count, common ? capture->atwd : capture->channels[slot], common);
    }
    if (fadc != nullptr && (mask & halfake::kFadcMaskBits))
        halfake::fill(n, halfake::kFadcSlot, fadc, fadc_count, capture->fadc, true);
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
    // scalarPeriodMs() finds the current period by looking up this recorded call, so the name must
    // be the same in both places.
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
    // Returns before a scripted status is taken, so a call with a null pointer uses up nothing
    // from the queue.
    if (type == nullptr || length == nullptr || buffer == nullptr) return halfake::kBadLinkArgs;
    auto status = static_cast<int32_t>(nextReturn("hal_FPGA_TEST_receive"));
    // A scripted failure leaves the inbox alone, and the waiting message can still be received by
    // a later call.
    if (status != 0) {
        *length = 0;
        return status;
    }
    halfake::State &s = halfake::state();
    if (s.inbox.empty() && s.onEmptyInbox) {
        const auto hook = s.onEmptyInbox;  // it may replace itself
        // The hook may push a message, which this same call then delivers, or throw to break out
        // of a loop that never returns, as the agent fuzz target does.
        hook();
    }
    if (s.inbox.empty()) {
        *length = 0;
        return halfake::kNothingArrived;
    }
    halfake::Message m = std::move(s.inbox.front());
    // The message is removed before its size is checked, so an oversized one is dropped and the
    // next call moves on. A body of 4096 bytes passes, 4097 does not.
    s.inbox.pop_front();
    if (m.body.size() > halfake::kMaxMessageBytes) {
        *length = 0;
        return halfake::kMessageTooLong;
    }
    // No capacity is passed in, so the caller's buffer must have room for the largest body, 4096
    // bytes.
    std::memcpy(buffer, m.body.data(), m.body.size());
    *type = m.type;
    *length = static_cast<int32_t>(m.body.size());
    return 0;
}

int32_t hal_FPGA_TEST_send(int32_t type, int32_t length, const char *buffer)
{
    record("hal_FPGA_TEST_send", {type, length});
    // Refused arguments don't use up a scripted status. A null buffer is accepted when the length
    // is 0.
    if (length < 0 || static_cast<size_t>(length) > halfake::kMaxMessageBytes || (length > 0 && buffer == nullptr))
        return halfake::kBadLinkArgs;
    auto status = static_cast<int32_t>(nextReturn("hal_FPGA_TEST_send"));
    // A send scripted to fail stays in the call record but doesn't show up in sentMessages().
    if (status != 0) return status;
    std::string body = length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
    halfake::state().sent.push_back(halfake::Message{type, std::move(body)});
    return 0;
}

void hal_FPGA_write_register(ULONG address, ULONG value)
{
    // Written values aren't kept as register contents, so a later read doesn't see them.
    record("hal_FPGA_write_register", {address, value});
}

ULONG hal_FPGA_read_register(ULONG address)
{
    record("hal_FPGA_read_register", {address});
    // The answer comes from the script whatever the address. A return source can tell registers
    // apart by the call's first argument.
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
    // Same lifetime as the HV serial: valid until the flasher-side text is set again or the fake
    // is reset.
    return halfake::state().fbSerial.c_str();
}
