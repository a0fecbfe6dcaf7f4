// A client of the device's message stream over TCP, and the echo check; see stream_client.h.
#include "stream_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <random>

namespace keblink {

namespace {

// The sync message's type; its body is a token of its own.
constexpr int32_t kSyncType = 0x53594E43;  // "SYNC"

// Milliseconds until the deadline, at least 0.
int msLeft(Clock::time_point deadline)
{
    // Rounded up: a wait said to end at the deadline does not end before it.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already past gives a negative count; 0 makes poll look once and return, where a
    // negative timeout would make it wait without end.
    return ms > 0 ? static_cast<int>(ms) : 0;
}

// Waits until fd is ready for events or the deadline passes; false on the
// latter.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    // Each round asks msLeft again, so a signal that interrupts poll does not lengthen the total
    // wait.
    for (;;) {
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, msLeft(deadline));
        // An error or hang-up on the socket also counts as ready here; the caller learns of it
        // from its next call on the socket.
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

// Reads errno, so it has to run before any other call that may change it.
std::string errnoText(const char *what)
{
    return std::string(what) + ": " + strerror(errno);
}

}  // namespace

StreamClient::~StreamClient()
{
    close();
}

bool StreamClient::connect(const std::string &host, int port, std::string *why)
{
    // Besides dropping an earlier connection, this sets fd_ to -1, which the loop over the
    // addresses needs in order to start.
    close();
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    int r = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (r != 0) {
        *why = host + ": " + gai_strerror(r);
        return false;
    }
    std::string last = "no address";
    for (struct addrinfo *a = found; a && fd_ < 0; a = a->ai_next) {
        // Non-blocking from the start, so that connect, send and recv return at once and the
        // waiting is left to waitFor, which knows the deadline.
        fd_ = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd_ < 0) continue;
        if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
            int err = 0;
            socklen_t len = sizeof err;
            // Writable means the attempt is over, not that it succeeded; SO_ERROR tells which.
            // Each address gets its own 10 seconds, so a host with three silent addresses can take
            // 30.
            if (waitFor(fd_, POLLOUT, Clock::now() + std::chrono::seconds(10)) &&
                getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                break;
            // With err still 0 the usual cause is that the wait ran out, which sets no errno of
            // its own.
            errno = err ? err : ETIMEDOUT;
        }
        // The text is made before the socket is closed, since close may overwrite errno.
        last = errnoText("connect");
        ::close(fd_);
        fd_ = -1;
    }
    freeaddrinfo(found);
    if (fd_ < 0) {
        *why = host + ":" + std::to_string(port) + ": " + last;
        return false;
    }
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A fresh reader, so that half a frame from the previous connection is not joined to the first
    // bytes of this one.
    reader_ = FrameReader();
    skipped_ = 0;
    // The length is given explicitly because a string built from the literal alone would end at
    // the 0 byte and be empty.
    return sendBytes(std::string(1, '\0'), Clock::now() + std::chrono::seconds(10), why);
}

// May be called repeatedly. The reader and the skipped count stay as they are until the next
// successful connect, so skippedBytes can still be read after closing.
void StreamClient::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool StreamClient::sendBytes(const std::string &bytes, Clock::time_point deadline, std::string *why)
{
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            // The kernel may take just part of the bytes; the next round goes on from there.
            at += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            *why = errnoText("send");
            return false;
        }
        if (!waitFor(fd_, POLLOUT, deadline)) {
            *why = "could not send within the time allowed";
            return false;
        }
    }
    return true;
}

bool StreamClient::send(const Frame &frame, Clock::time_point deadline, std::string *why)
{
    return sendBytes(encodeFrame(frame), deadline, why);
}

// Moves what the socket already holds into the reader without waiting. An ended connection is not
// reported here; receive meets it again and gives the reason.
bool StreamClient::frameWaiting()
{
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        reader_.feed(buf, static_cast<size_t>(n));
    }
    return reader_.hasItem();
}

bool StreamClient::receive(Frame *frame, Clock::time_point deadline, std::string *why)
{
    char buf[65536];
    for (;;) {
        FrameReader::Item item;
        // Buffered items go first, since one recv can bring several frames. Frames that came
        // before the connection ended are therefore still handed out, and one already buffered is
        // returned even after the deadline.
        while (reader_.next(&item)) {
            if (item.ok) {
                *frame = std::move(item.frame);
                return true;
            }
            skipped_ += item.bytes + 1;
        }
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            reader_.feed(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            *why = "the connection ended";
            return false;
        }
        if (errno != EAGAIN && errno != EINTR) {
            *why = errnoText("recv");
            return false;
        }
        if (!waitFor(fd_, POLLIN, deadline)) {
            *why = "nothing came within the time allowed";
            return false;
        }
    }
}

std::string describeMessage(size_t index, const Frame &frame)
{
    return "message " + std::to_string(index) + " (type " + std::to_string(frame.type) + ", " +
           std::to_string(frame.body.size()) + " bytes)";
}

bool syncEcho(StreamClient &client, Clock::time_point deadline, std::string *why, size_t *dropped)
{
    std::random_device rd;
    // The random token keeps an echo of some earlier client's sync message from passing for this
    // one.
    Frame sync{kKindMessage, kSyncType, "sync " + std::to_string(rd()) + "-" + std::to_string(rd())};
    if (!client.send(sync, deadline, why)) return false;
    size_t n = 0;
    // One deadline covers the whole loop, however many old frames come first. The count n goes up
    // after each frame that is not the echo, so dropped excludes the echo itself and is set on
    // success alone.
    for (Frame got; client.receive(&got, deadline, why); n++) {
        if (got == sync) {
            if (dropped) *dropped = n;
            return true;
        }
    }
    *why = "no echo of the sync message: " + *why;
    return false;
}

namespace {

// Checks one reply against the message it answers.
bool checkEcho(size_t index, const Frame &sent, const Frame &got, std::string *why)
{
    // Looked at before the comparison, so that the device's own words reach the user instead of a
    // plain mismatch.
    if (got.kind == kKindNotice) {
        *why = "the device says, before the echo of " + describeMessage(index, sent) + ": " + got.body;
        return false;
    }
    if (got == sent) return true;
    *why = describeMessage(index, sent) + " came back as type " + std::to_string(got.type) + ", " +
           std::to_string(got.body.size()) + " bytes";
    size_t common = std::min(sent.body.size(), got.body.size());
    size_t at = 0;
    while (at < common && sent.body[at] == got.body[at]) at++;
    // When one body is just the start of the other, as with 7 bytes back out of 10, no position is
    // given: the two sizes already tell it.
    if (at < common || sent.body.size() == got.body.size()) *why += ", first different byte at " + std::to_string(at);
    return false;
}

}  // namespace

bool echoAll(StreamClient &client, const std::vector<Frame> &messages, size_t inFlightBytes,
             std::chrono::milliseconds patience, std::string *why)
{
    // Oldest first. The sizes add up to inFlight, and echoes come in the order of sending, so the
    // front belongs to the next echo.
    std::deque<size_t> waiting;  // encoded size of each message sent and not yet echoed
    size_t inFlight = 0, sent = 0, echoed = 0;
    std::string batch;
    while (echoed < messages.size()) {
        // Sends what the allowance takes, in one go.
        batch.clear();
        while (sent < messages.size()) {
            size_t before = batch.size();
            encodeFrame(messages[sent], &batch);
            size_t size = batch.size() - before;
            // With 1000 bytes allowed and frames of 400, two go out (800) and the third waits, as
            // it would make 1200; after one echo it fits. A frame of 1500 goes out alone once
            // nothing is in flight; without the first condition the loop would never send it.
            if (inFlight > 0 && inFlight + size > inFlightBytes) {
                // The size is known only after encoding, so the frame that does not fit is cut off
                // again and encoded anew in a later round.
                batch.resize(before);
                break;
            }
            inFlight += size;
            waiting.push_back(size);
            sent++;
        }
        if (!batch.empty() && !client.sendBytes(batch, Clock::now() + patience, why)) return false;
        // Takes every echo that has come, at least one.
        do {
            // At least one message is unanswered here, because the loop above always sends when
            // nothing is in flight. Patience starts afresh for each echo.
            Frame got;
            if (!client.receive(&got, Clock::now() + patience, why)) {
                *why = "waiting for the echo of " + describeMessage(echoed, messages[echoed]) + ": " + *why;
                return false;
            }
            if (!checkEcho(echoed, messages[echoed], got, why)) return false;
            inFlight -= waiting.front();
            waiting.pop_front();
            echoed++;
        } while (echoed < sent && client.frameWaiting());
    }
    return true;
}

std::vector<Frame> randomMessages(size_t count, size_t maxBody, uint32_t seed)
{
    // The standard fixes this generator's numbers for a seed, but not how the distribution uses
    // them, so another standard library may give other lengths. Changing the order of the draws
    // below changes the messages too.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<size_t> length(0, maxBody);
    std::vector<Frame> out(count);
    for (Frame &f : out) {
        f.type = static_cast<int32_t>(gen());
        f.body.resize(length(gen));
        for (char &c : f.body) c = static_cast<char>(gen() & 0xFF);
    }
    return out;
}

}  // namespace keblink
