// Recording fake of the hardware access layer, for unit tests.
//
// Every HAL call is recorded in order with its arguments. Return values and
// data are scripted per operation: a test queues what the next calls return
// (ADC and base readbacks, readout_done sequences, rate counts, readout
// samples, link statuses, identification texts, received messages), or
// installs a source that computes a result from what was written so far;
// when neither gives one the operation's default is returned. A test then
// asserts the exact call sequence and that every scripted value was consumed.
//
// Where the contract in hal/public/hal/*.h fixes a behaviour (readout
// buffers, link statuses, message sizes, DAC widths, counter periods) the
// fake behaves as the contract says; tests/contract runs the same
// checks against this fake and the virtual board.
//
// One thread at a time; state is global to the program and survives until
// reset(), so a fixture calls reset() in SetUp.
#ifndef HAL_FAKE_H
#define HAL_FAKE_H

#include "hal/KEB_MB_fb.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halfake {

// One recorded call: the operation's name and its integer arguments.
// Pointer arguments are recorded as described per operation below.
struct Call {
    std::string op;
    std::vector<int64_t> args;
    bool operator==(const Call &) const = default;
};

// Readable form, e.g. "halWriteDAC(9, 481)".
std::string describe(const Call &call);

// Forgets all calls, scripts, sources, hooks, texts and messages; defaults
// come back.
void reset();

const std::vector<Call> &calls();
// The calls of one operation, in order.
std::vector<Call> callsTo(const std::string &op);
// Number of calls of one operation.
size_t countOf(const std::string &op);
// describe() of every call, optionally leaving out some operations.
std::vector<std::string> trace(const std::vector<std::string> &skipOps = {});

// State written so far, for assertions and for result sources.
// The latest call of `op`, if any.
std::optional<Call> lastCall(const std::string &op);
// The value last written to DAC `channel` by halWriteDAC, if any.
std::optional<int64_t> lastDAC(int channel);
// The count DAC `channel` holds after that write: its low 12 bits on
// channels 0-7, low 10 bits on 8-15 (as the contract says); none before a
// write or for a channel beyond 15.
std::optional<uint32_t> dacCount(int channel);
// The high-voltage set point last written by halWriteActiveBaseDAC, if any.
std::optional<int64_t> lastBaseDAC();
// The rate counters' period in force: 10 ms until hal_FPGA_TEST_set_scalar_period,
// then 10 ms for code 0 and 100 ms for code 1 (the code's low bit).
uint32_t scalarPeriodMs();

// Scalar results. `op` is one of: "halReadADC", "halReadBaseADC",
// "hal_FPGA_TEST_readout_done", "hal_FPGA_TEST_get_spe_rate",
// "hal_FPGA_TEST_get_mpe_rate", "hal_FPGA_TEST_readout" (its status),
// "hal_FPGA_TEST_receive" and "hal_FPGA_TEST_send" (their statuses, see the
// link below), "hal_FPGA_read_register"; any other name throws
// std::invalid_argument. A call takes the next queued value; with none
// queued, the op's source, if set, computes it; otherwise the op's default
// (initially 0, except readout_done which defaults to 1). Values are
// narrowed to the operation's result type (USHORT, BOOLEAN, ...).
void pushReturn(const std::string &op, int64_t value);
void pushReturns(const std::string &op, const std::vector<int64_t> &values);
void setDefault(const std::string &op, int64_t value);
// The source sees the call just recorded (e.g. the ADC channel in its args)
// and may read the state above: a rate that follows the last threshold
// written, `[](const Call &) { return rateAt(*dacCount(9)); }`, or a
// readback that follows the set point. It must not call the HAL. An empty
// function removes it.
void setReturnSource(const std::string &op, std::function<int64_t(const Call &call)> source);
// Scripted values not yet consumed, over all operations: queued returns,
// queued captures and queued messages.
size_t unconsumed();

// Readout data. Each readout that returns 0 takes the next queued capture;
// with an empty queue the capture source, if set, is asked for capture
// number n (counting every readout call since reset, from 0); otherwise the
// buffers are left untouched. A capture fills the non-null buffers of the
// digitizers in the readout's mask only (chip A: buffers 0-3 on mask bit 1,
// chip B: 4-7 on bit 2, FADC on bit 4 or 8): ATWD buffer i (chip * 4 +
// channel) gets up to atwd_count samples of channels[i], or of the common
// `atwd` samples when channels[i] is empty; the FADC buffer up to
// fadc_count samples of `fadc`. A readout whose scripted status is non-zero
// touches no buffer and consumes no capture.
struct Capture {
    std::vector<short> atwd;
    std::vector<short> fadc;
    std::array<std::vector<short>, 8> channels{};
};
void pushCapture(const Capture &capture);
void setCaptureSource(std::function<Capture(uint64_t n)> source);

// What the readouts wrote, one entry per buffer filled, in order: which
// buffer slot got which of the capture's data.
constexpr int kFadcSlot = 8;
struct ReadoutFill {
    uint64_t readout;     // readout number since reset, from 0
    int slot;             // ATWD buffer 0-7 (chip * 4 + channel), or kFadcSlot
    bool common;          // the common samples (atwd or fadc), not channels[slot]
    const short *buffer;  // the buffer written (several slots may share one)
    size_t samples;       // samples written
};
const std::vector<ReadoutFill> &readoutFills();
// Readable form, e.g. "readout 0: atwd0_ch3 <- channel 3, 128 samples" or
// "readout 2: fadc <- common, 512 samples".
std::string describe(const ReadoutFill &fill);

// Identification texts returned by halHVSerial and hal_FB_get_serial
// (initially empty).
void setHVSerial(const std::string &text);
void setFBSerial(const std::string &text);

// The link, with the statuses of the contract (KEB_MB_fpga.h).
// hal_FPGA_TEST_receive delivers the queued messages in order. A null
// argument returns -2 and takes nothing. A non-zero scripted status is
// returned with *length 0 and no message taken. With none queued the
// empty-inbox hook, if set, runs (it may push messages: that receive
// delivers the first); still none: -1 with *length 0. A message whose body
// is longer than 4096 bytes is refused: -3, *length 0, the message dropped.
// hal_FPGA_TEST_send refuses (-2) a length below 0 or above 4096 or a null
// buffer with a length above 0; otherwise it returns its scripted status
// and keeps the message in sentMessages() when that is 0.
struct Message {
    int32_t type;
    std::string body;
};
void pushMessage(const Message &message);
const std::vector<Message> &sentMessages();
// Ends a loop that receives for ever (echo mode): install a hook that
// throws, and catch the exception around the loop:
//   struct InboxDrained {};
//   halfake::setOnEmptyInbox([] { throw InboxDrained{}; });
//   EXPECT_THROW(echoLoop(), InboxDrained);
// The HAL functions here are C++ functions (C linkage only names them)
// built with exceptions, as is every caller in this tree, so the exception
// unwinds through hal_FPGA_TEST_receive; the receive is recorded and no
// message taken. The hook must not call the HAL. An empty function removes it.
void setOnEmptyInbox(std::function<void()> hook);

}  // namespace halfake

// Recorded arguments of the pointer-taking operations:
//   hal_FPGA_TEST_readout: (atwd buffer mask, atwd_count, fadc non-null,
//     fadc_count, mask), where bit i of the buffer mask is set when the i-th
//     of the eight ATWD buffers is non-null;
//   hal_FPGA_TEST_receive: () ; hal_FPGA_TEST_send: (type, length).
// Operations without arguments are recorded with an empty argument list;
// the others with their arguments in declaration order.

#endif
