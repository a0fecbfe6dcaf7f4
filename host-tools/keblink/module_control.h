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
// Reply (type of the request + kControlReply): request number, then a byte
// 1 and the board's state, or 0 and the reason the request was refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keblink {

enum ControlType : int32_t { kControlPower = 1, kControlBoard = 2, kControlReply = 0x80 };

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
