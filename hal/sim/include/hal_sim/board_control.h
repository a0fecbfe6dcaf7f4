// Control of the virtual board from the host: power-on with a seed and a
// set of fault profiles, board time, and the catalogue of fault profiles.
// Tests never include this; only host programs (the runner, benchmarks,
// the board's own unit tests) do.
#ifndef HAL_SIM_BOARD_CONTROL_H
#define HAL_SIM_BOARD_CONTROL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halsim {

// A named, documented defect the board can be built with: what breaks in
// the hardware. Which tests must then fail is the suite's business.
struct FaultProfile {
    std::string name;
    std::string description;
};

// Every profile the board knows, in a stable order.
const std::vector<FaultProfile> &faultProfiles();

// A member of the fault universe: every fault a main board can have at
// the level the tests see, enumerated from the board's description. A
// member's name is dotted words (`atwd.b.ch2.dead`, `dac.7.bit3.stuck0`);
// a member with a parameter is named with "=" and a number
// (`atwd.b.ch0.gain=0.7`, `fadc.offset=+60`) and listed at a value an
// engineer would reject. MODEL.md, "Fault universe", has the grammar.
struct UniverseFault {
    std::string name;         // as listed: given to powerOn as it is
    std::string description;  // what breaks in the hardware
    std::string parameters;   // its parameter: meaning, range, why the value listed; "" when none
    std::string profile;      // the profile that is this defect, "" when none
};

// Every member, in a stable order (family by family).
const std::vector<UniverseFault> &faultUniverse();

// Whether `name` names a fault: a profile, or a member with its parameter
// (any value in the member's range). False, with `error` naming the fault
// and what is wrong: an unknown name, a parameter missing, needless,
// malformed or out of range.
bool checkFault(const std::string &name, std::string *error);

// Whether `faults` can be built together: each a fault (checkFault), no
// defect named twice (as a profile and its member, or a member with two
// values).
bool checkFaults(const std::vector<std::string> &faults, std::string *error);

// Powers up a fresh board: every peripheral at its power-on reset, board
// time 0, noise drawn from `seed`, then each fault built in, in order (they
// compose). Faults that checkFaults refuses are refused: the board is left
// as it was, `error` says why and false is returned.
bool powerOn(uint64_t seed, const std::vector<std::string> &faults, std::string *error);

// Seed and faults of the board now powered.
uint64_t seed();
std::vector<std::string> activeFaults();

// Board time since power-on, in seconds.
double boardTimeSeconds();

// Version of the physics model; recorded with every result.
const char *modelVersion();

// Identification texts of the board now powered, as its PMT base and its
// flasher board answer with them: a record's board serials. Reading the
// flasher's powers it for the read when it is off and leaves it off again,
// so call it on a board whose flasher is off (as after powerOn).
std::string baseIdText();
std::string flasherIdText();

// Seed of a board that powers itself on at the first HAL call, without
// powerOn.
constexpr uint64_t kDefaultSeed = 1;

// The host end of the board's communications link. linkInject queues a
// message for the board's receive; it is refused (false, nothing queued)
// while 256 messages wait. A payload beyond 4096 bytes is queued as sent:
// the board's receive refuses it (status -3) and drops it, it is never cut.
// linkTakeSent takes the oldest message the board sent, false when none.
bool linkInject(int32_t type, const std::string &bytes);
bool linkTakeSent(int32_t *type, std::string *bytes);

// Runs `hook` whenever the board's receive finds no message queued, before
// it returns -1. The hook may queue messages with linkInject (that receive
// delivers the first), or throw to end a program that receives for ever
// (echo mode): the exception leaves hal_FPGA_TEST_receive with the link
// unchanged. It must not call the HAL itself. An empty function removes
// it; powerOn starts a board without one.
void linkOnEmptyInbox(std::function<void()> hook);

// Runs `hook` at the start of every HAL call of the program but the
// link's receive and send, before the call touches the board: the host end
// of a module watches a running test through it (a cancel, a station
// limit). The hook may throw to stop the program's work: the exception
// leaves the HAL call with the board as it was. It must not call the HAL
// itself. It stays across power-ons; an empty function removes it.
void onHalCall(std::function<void()> hook);

// Powers the board down safely, as a stopped run leaves it: the PMT base's
// high voltage disabled at set point 0 and the base unpowered, the flasher
// board's LEDs off and the board unpowered.
void powerDownSafely();

// The set point the PMT base's high-voltage DAC holds, volts (0 while its
// high voltage is disabled).
double hvSetPointVolts();

}  // namespace halsim

#endif
