#include "board.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kebsim {

namespace {
std::unique_ptr<Board> g_board;
}  // namespace

Board &theBoard() {
    if (!g_board) g_board = std::make_unique<Board>(kDefaultSeed, std::vector<std::string>{});
    return *g_board;
}

void replaceBoard(uint64_t seed, const std::vector<std::string> &faults) {
    g_board = std::make_unique<Board>(seed, faults);
}

Board::Board(uint64_t seed, std::vector<std::string> faults) : seed_(seed), faults_(std::move(faults)) {}

void Board::advanceNs(uint64_t ns) { nowNs_ += ns; }

void Board::writeDac(uint8_t channel, uint32_t value) {
    if (channel < 16) dac_[channel] = value;
}
uint16_t Board::readAdc(uint8_t) { return 0; }
void Board::sleepUs(uint32_t microseconds) { advanceNs(uint64_t{microseconds} * 1000); }
void Board::selectMux(uint8_t) {}
void Board::basePower(bool) {}
void Board::baseEnableHv() {}
void Board::baseSetHv(uint16_t) {}
uint16_t Board::baseReadHv() { return 0; }
const char *Board::hvSerial() {
    text_ = "HV-SIM";
    return text_.c_str();
}
void Board::ledSupply(bool) {}

void Board::triggerForced(uint32_t mask) {
    pending_ = mask;
    done_ = mask;
    advanceNs(1000);
}
void Board::triggerDisc(uint32_t mask) { pending_ = mask; }
void Board::triggerLed(uint32_t mask) { triggerForced(mask); }
bool Board::readoutDone(uint32_t mask) {
    advanceNs(100);
    return (done_ & mask) == mask && mask != 0;
}
int32_t Board::readout(short *const atwd[8], uint32_t atwdCount, short *fadc, uint32_t fadcCount,
                       uint32_t mask) {
    if ((done_ & mask) != mask || mask == 0) return 1;
    for (int i = 0; i < 8; ++i)
        if (atwd[i]) std::fill(atwd[i], atwd[i] + atwdCount, short{150});
    if (fadc) std::fill(fadc, fadc + fadcCount, short{128});
    return 0;
}
void Board::clearTrigger() { pending_ = 0; }
void Board::pulserEnable(bool) {}
void Board::pulserRate(uint32_t) {}
void Board::scalarPeriod(uint32_t) {}
int32_t Board::speRate() { return 0; }
int32_t Board::mpeRate() { return 0; }
void Board::setDeadtime(uint32_t) {}
void Board::setLedDelay(uint32_t) {}
void Board::enableLedTrigger() {}
void Board::flasherTriggering(bool) {}
int32_t Board::receive(int32_t *, int32_t *, char *) { return -1; }
int32_t Board::send(int32_t, int32_t, const char *) { return 0; }
void Board::writeRegister(uint32_t, uint32_t) {}
uint32_t Board::readRegister(uint32_t) { return 0; }
void Board::flasherPower(bool) {}
void Board::flasherEnableLeds(uint16_t) {}
void Board::flasherBrightness(uint8_t) {}
void Board::flasherWidth(uint8_t) {}
void Board::flasherMux(uint8_t) {}
const char *Board::flasherSerial() {
    text_ = "FB-SIM";
    return text_.c_str();
}

}  // namespace kebsim
