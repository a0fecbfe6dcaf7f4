// Recording fake of the hardware access layer, for unit tests.
//
// Every HAL call is recorded in order with its arguments. Return values and
// data are scripted per operation: a test queues what the next calls return
// (ADC and base readbacks, readout_done sequences, rate counts, readout
// samples, identification texts, received messages); when a queue is empty
// the operation's default is returned. A test then asserts the exact call
// sequence and that every scripted value was consumed.
//
// One thread at a time; state is global to the program and survives until
// reset(), so a fixture calls reset() in SetUp.
#ifndef HAL_FAKE_H
#define HAL_FAKE_H

#include "hal/KEB_MB_fb.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"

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

// Forgets all calls, scripts, texts and messages; defaults come back.
void reset();

const std::vector<Call> &calls();
// The calls of one operation, in order.
std::vector<Call> callsTo(const std::string &op);
// Number of calls of one operation.
size_t countOf(const std::string &op);
// describe() of every call, optionally leaving out some operations.
std::vector<std::string> trace(const std::vector<std::string> &skipOps = {});
// The value last written to DAC `channel` by halWriteDAC, if any.
std::optional<int64_t> lastDAC(int channel);

// Scalar results. `op` is one of: "halReadADC", "halReadBaseADC",
// "hal_FPGA_TEST_readout_done", "hal_FPGA_TEST_get_spe_rate",
// "hal_FPGA_TEST_get_mpe_rate", "hal_FPGA_TEST_readout" (its status),
// "hal_FPGA_read_register"; any other name throws std::invalid_argument.
// pushReturn queues one value for the next call; setDefault sets what an
// empty queue returns (initially 0, except readout_done which defaults to 1).
// Values are narrowed to the operation's result type (USHORT, BOOLEAN, ...).
void pushReturn(const std::string &op, int64_t value);
void pushReturns(const std::string &op, const std::vector<int64_t> &values);
void setDefault(const std::string &op, int64_t value);
// Scripted values not yet consumed, over all operations: queued returns,
// queued captures and queued messages.
size_t unconsumed();

// Readout data. Each readout that returns 0 takes the next queued capture
// and copies it into every non-null ATWD buffer (up to atwd_count samples)
// and into the FADC buffer (up to fadc_count). With an empty queue the
// source function, if set, is asked for capture number n (counting every
// readout call since reset, from 0); otherwise the buffers are left
// untouched. A readout whose scripted status is non-zero touches no buffer
// and consumes no capture.
struct Capture {
    std::vector<short> atwd;
    std::vector<short> fadc;
};
void pushCapture(const Capture &capture);
void setCaptureSource(std::function<Capture(uint64_t n)> source);

// Identification texts returned by halHVSerial and hal_FB_get_serial
// (initially empty).
void setHVSerial(const std::string &text);
void setFBSerial(const std::string &text);

// Messages that hal_FPGA_TEST_receive delivers, in order (at most 4096 bytes
// of a body are delivered, and *length says how many); with none queued it
// returns -1 with length 0. Messages passed to hal_FPGA_TEST_send are kept.
struct Message {
    int32_t type;
    std::string body;
};
void pushMessage(const Message &message);
const std::vector<Message> &sentMessages();

}  // namespace halfake

// Recorded arguments of the pointer-taking operations:
//   hal_FPGA_TEST_readout: (atwd buffer mask, atwd_count, fadc non-null,
//     fadc_count, mask), where bit i of the buffer mask is set when the i-th
//     of the eight ATWD buffers is non-null;
//   hal_FPGA_TEST_receive: () ; hal_FPGA_TEST_send: (type, length).
// Operations without arguments are recorded with an empty argument list;
// the others with their arguments in declaration order.

#endif
