// The virtual main board: owns its peripherals, its clock and its random
// streams. The HAL functions are a thin layer over the one board in use.
#ifndef KEBSIM_BOARD_H
#define KEBSIM_BOARD_H

#include <cstdint>
#include <string>
#include <vector>

namespace kebsim {

class Board {
public:
    Board(uint64_t seed, std::vector<std::string> faults);

    uint64_t seed() const { return seed_; }
    const std::vector<std::string> &faults() const { return faults_; }
    double timeSeconds() const { return static_cast<double>(nowNs_) * 1e-9; }

    // PLD side.
    void writeDac(uint8_t channel, uint32_t value);
    uint16_t readAdc(uint8_t channel);
    void sleepUs(uint32_t microseconds);
    void selectMux(uint8_t input);
    void basePower(bool on);
    void baseEnableHv();
    void baseSetHv(uint16_t count);
    uint16_t baseReadHv();
    const char *hvSerial();
    void ledSupply(bool on);

    // FPGA side.
    void triggerForced(uint32_t mask);
    void triggerDisc(uint32_t mask);
    void triggerLed(uint32_t mask);
    bool readoutDone(uint32_t mask);
    int32_t readout(short *const atwd[8], uint32_t atwdCount, short *fadc, uint32_t fadcCount,
                    uint32_t mask);
    void clearTrigger();
    void pulserEnable(bool on);
    void pulserRate(uint32_t code);
    void scalarPeriod(uint32_t code);
    int32_t speRate();
    int32_t mpeRate();
    void setDeadtime(uint32_t count);
    void setLedDelay(uint32_t code);
    void enableLedTrigger();
    void flasherTriggering(bool on);
    int32_t receive(int32_t *type, int32_t *length, char *buffer);
    int32_t send(int32_t type, int32_t length, const char *buffer);
    void writeRegister(uint32_t address, uint32_t value);
    uint32_t readRegister(uint32_t address);

    // Flasher board.
    void flasherPower(bool on);
    void flasherEnableLeds(uint16_t mask);
    void flasherBrightness(uint8_t level);
    void flasherWidth(uint8_t level);
    void flasherMux(uint8_t input);
    const char *flasherSerial();

private:
    void advanceNs(uint64_t ns);

    uint64_t seed_;
    std::vector<std::string> faults_;
    uint64_t nowNs_ = 0;
    uint32_t dac_[16]{};
    uint32_t pending_ = 0;
    uint32_t done_ = 0;
    std::string text_;
};

// The board the HAL drives; powered on with the default seed on first use.
Board &theBoard();

// Replaces the board in use by a freshly powered one.
void replaceBoard(uint64_t seed, const std::vector<std::string> &faults);

// Seed of a board that powered itself on, without powerOn.
constexpr uint64_t kDefaultSeed = 1;

}  // namespace kebsim

#endif
