// A client of the device's message stream (lyn_stream.h) over TCP, as
// sockrelay serves it, and the echo check that talks to echo mode through
// it: used by lynecho, the chain's tests and its benchmark.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lyn_stream.h"

namespace keblink {

using Clock = std::chrono::steady_clock;

class StreamClient {
public:
    StreamClient() = default;
    ~StreamClient();
    StreamClient(const StreamClient &) = delete;
    StreamClient &operator=(const StreamClient &) = delete;

    // Connects to host:port and sends a 0 byte, so that a frame an earlier
    // client left half written ends before the first of ours. False, with
    // the reason, when it cannot connect.
    bool connect(const std::string &host, int port, std::string *why);
    void close();
    int fd() const { return fd_; }

    // Sends bytes (encoded frames) until all are gone; false, with the
    // reason, on failure or when the deadline passes first.
    bool sendBytes(const std::string &bytes, Clock::time_point deadline, std::string *why);
    bool send(const Frame &frame, Clock::time_point deadline, std::string *why);
    // Receives the next frame. Bytes that are no frame (a piece left by an
    // earlier connection) are skipped and counted. False, with the reason,
    // when the connection ends or the deadline passes first.
    bool receive(Frame *frame, Clock::time_point deadline, std::string *why);
    // Whether a whole frame has come and waits to be taken.
    bool frameWaiting();
    size_t skippedBytes() const { return skipped_; }

private:
    int fd_ = -1;
    FrameReader reader_;
    size_t skipped_ = 0;
};

// Sends a sync message (a type and a token of its own) and drops whatever
// comes back before its echo: replies and notices meant for an earlier
// client. Echo mode answers it like any message. dropped, when given,
// counts the frames dropped.
bool syncEcho(StreamClient &client, Clock::time_point deadline, std::string *why, size_t *dropped = nullptr);

// Sends the messages to echo mode and checks that each comes back unchanged
// and in order, with at most inFlightBytes of encoded frames not yet
// echoed at any time (the chain's buffers must hold them, so that sending
// never waits on a reply not yet read). A notice from the device, a reply
// that differs, or a send or an echo that takes longer than patience is an
// error naming the message.
bool echoAll(StreamClient &client, const std::vector<Frame> &messages, size_t inFlightBytes,
             std::chrono::milliseconds patience, std::string *why);

// Messages of random types and body lengths from 0 to maxBody, with random
// bytes, the same for the same seed.
std::vector<Frame> randomMessages(size_t count, size_t maxBody, uint32_t seed);

// Names a message for error texts: "message 17 (type -5, 1000 bytes)".
std::string describeMessage(size_t index, const Frame &frame);

}  // namespace keblink
