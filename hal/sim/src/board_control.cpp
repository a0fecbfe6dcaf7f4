// Host control of the virtual board: power-on, seed, faults, board time.
#include "hal_sim/board_control.h"

#include "board.h"
#include "faults.h"
#include "faults/universe.h"

#include <utility>

namespace halsim {

const std::vector<FaultProfile> &faultProfiles()
{
    return faultCatalogue();
}

bool checkFault(const std::string &name, std::string *error)
{
    return readFault(name, nullptr, error);
}

// Duplicates are found by the member a fault resolves to, not by its text, so two different names
// for one defect are refused too. An empty list passes.
bool checkFaults(const std::vector<std::string> &faults, std::string *error)
{
    std::vector<ResolvedFault> seen;
    for (size_t i = 0; i < faults.size(); ++i) {
        ResolvedFault f;
        if (!readFault(faults[i], &f, error)) return false;
        for (size_t j = 0; j < seen.size(); ++j) {
            if (seen[j].member != f.member) continue;
            // Each earlier pass pushed exactly one entry, so seen[j] came from faults[j] and the
            // message can quote its name.
            if (error) *error = "fault \"" + faults[i] + "\": the same defect as \"" + faults[j] + "\" before it";
            return false;
        }
        seen.push_back(f);
    }
    return true;
}

bool powerOn(uint64_t seed, const std::vector<std::string> &faults, std::string *error)
{
    // Checked before the board is replaced, so a refused list leaves the current board as it was.
    if (!checkFaults(faults, error)) return false;
    replaceBoard(seed, faults);
    return true;
}

uint64_t seed()
{
    return theBoard().seed();
}
std::vector<std::string> activeFaults()
{
    return theBoard().faults();
}
double boardTimeSeconds()
{
    return theBoard().timeSeconds();
}
const char *modelVersion()
{
    return kModelVersion;
}

std::string baseIdText()
{
    return theBoard().hvSerial();
}

std::string flasherIdText()
{
    Board &board = theBoard();
    std::string text = board.flasherSerial();
    if (!text.empty()) return text;
    // With no serial to read, the flasher is powered just for a second try and switched off again;
    // the result may still be empty.
    board.flasherPower(true);
    text = board.flasherSerial();
    board.flasherPower(false);
    return text;
}

bool linkInject(int32_t type, const std::string &bytes)
{
    return theBoard().link().inject({type, bytes});
}

bool linkTakeSent(int32_t *type, std::string *bytes)
{
    LinkMessage m;
    if (!theBoard().link().takeSent(&m)) return false;
    if (type) *type = m.type;
    // The message has left the outbox even when the caller passes null pointers.
    if (bytes) *bytes = std::move(m.bytes);
    return true;
}

std::function<void()> g_halCallHook;

void onHalCall(std::function<void()> hook)
{
    g_halCallHook = std::move(hook);
}

void powerDownSafely()
{
    Board &board = theBoard();
    // The order matters: the LEDs are disabled while the flasher still has power, and the high
    // voltage is set to zero before the base loses its power.
    board.flasherEnableLeds(0);
    board.flasherPower(false);
    board.baseSetHv(0);
    board.basePower(false);
}

double hvSetPointVolts()
{
    return theBoard().base().hvSetPointVolts();
}

void linkOnEmptyInbox(std::function<void()> hook)
{
    theBoard().link().onEmptyInbox(std::move(hook));
}

}  // namespace halsim
