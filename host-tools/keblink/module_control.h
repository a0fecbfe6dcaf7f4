// Control messages for the module itself rather than its program, as the
// card's control of a module: power it on afresh (the virtual module with
// a seed and fault profiles) and ask its board's state. They travel as
// control messages on the link (control frames on the device's stream) and
// never reach the program; the virtual module's host end (keb_module)
// answers them.
//
// Every request starts with a request number of the client's, which the
// reply repeats:
//   kControlPower  request number, seed (64 bits), fault profiles (text,
//                  names separated by commas, "" for none)
//   kControlBoard  request number
//   kControlCancel request number: stop the run going on at its next HAL
//                  call, the board powered down safely first
// Reply (type of the request + kControlReply): request number, then a byte
// 1 and the board's state, or 0 and the reason the request was refused (cut
// to fit one message).
//
// From the card: kControlClientGone (request number 0) when the device's
// last opener (the relay's client) has closed it. The module ends that
// client's session, stops its run, drops what the program still sends for
// it and replies: the card drops what the module sends before that reply,
// so that nothing meant for one client reaches the next. While a run goes
// on the module says kControlRunning every 250 ms (request number 0, the
// board time since the run started in seconds as an f64), so that a client
// and the relay see it alive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keblink {

enum ControlType : int32_t {
    kControlPower = 1,
    kControlBoard = 2,
    kControlCancel = 3,
    kControlClientGone = 4,
    kControlRunning = 5,
    kControlReply = 0x80
};

// A board as its module's host end knows it.
struct BoardState {
    std::string board;  // "sim", the virtual board
    uint64_t seed = 0;
    std::vector<std::string> faults;
    std::string model;  // the virtual board's model version
    std::string baseSerial, flasherSerial;
    double boardSeconds = 0;  // board time since power-on
    bool operator==(const BoardState &) const = default;
};

// A power-on request's fields after its number; a board request has none.
std::string encodePowerRequest(uint64_t seed, const std::vector<std::string> &faults);
// A reply: the state, or (when why is not empty) the refusal.
std::string encodeControlReply(uint32_t id, const BoardState &state, const std::string &why = {});

// A request as the host end reads it; false, with the reason, when it is
// cut short or has bytes left over.
struct ControlRequest {
    uint32_t id = 0;
    uint64_t seed = 0;
    std::vector<std::string> faults;
};
bool decodeControlRequest(int32_t type, const std::string &body, ControlRequest *request, std::string *why);

// A reply as the client reads it: false, with the reason, when it is cut
// short; refused (with the reason in *why) when the module refused.
struct ControlReply {
    uint32_t id = 0;
    bool refused = false;
    BoardState state;
};
bool decodeControlReply(const std::string &body, ControlReply *reply, std::string *why);

}  // namespace keblink
