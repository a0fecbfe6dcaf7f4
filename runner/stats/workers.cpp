// Forked workers; see workers.h.
#include "workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <stdexcept>

namespace zavrun {

namespace {

// A message from a worker: its kind, the item and the length of the text
// that follows.
enum : char { kResult = 'R', kFailure = 'E' };
struct Header {
    char kind;
    uint64_t item;
    uint64_t length;
};
constexpr size_t kHeaderBytes = 1 + 2 * sizeof(uint64_t);
constexpr size_t kReadBytes = 1 << 16;
// A worker sends its results when this long has passed since it last sent,
// or when they fill kReadBytes, and at its end: the parent wakes a few
// times a second per worker, not once per item.
constexpr auto kSendEvery = std::chrono::milliseconds(50);

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void append(std::string &out, char kind, size_t item, const std::string &text)
{
    char header[kHeaderBytes];
    uint64_t fields[2] = {item, text.size()};
    header[0] = kind;
    std::memcpy(header + 1, fields, sizeof fields);
    out.append(header, sizeof header);
    out += text;
}

// The queue the workers share: the next item to take. Items are taken one
// at a time, whatever each costs, so that no worker idles while another
// still holds a share of the work.
using ItemQueue = std::atomic<uint64_t>;
static_assert(ItemQueue::is_always_lock_free, "the queue is shared between processes");

// Takes items off the queue until none is left. A failure empties the
// queue: the other workers stop after their current item.
int workerMain(int fd, ItemQueue &queue, size_t count, const std::function<std::string(size_t)> &work)
{
    std::string out;
    auto sendAt = std::chrono::steady_clock::now() + kSendEvery;
    for (size_t i; (i = queue.fetch_add(1)) < count;) {
        try {
            append(out, kResult, i, work(i));
        } catch (const std::exception &e) {
            queue.store(count);
            append(out, kFailure, i, e.what());
            writeAll(fd, out.data(), out.size());
            return 1;
        }
        auto now = std::chrono::steady_clock::now();
        if (out.size() < kReadBytes && now < sendAt) continue;
        if (!writeAll(fd, out.data(), out.size())) return 1;
        out.clear();
        sendAt = now + kSendEvery;
    }
    return writeAll(fd, out.data(), out.size()) ? 0 : 1;
}

// The queue in memory the forked workers share; unmapped when done.
class SharedQueue {
public:
    SharedQueue()
    {
        void *at = ::mmap(nullptr, sizeof(ItemQueue), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED)
            throw std::runtime_error(std::string("cannot share a work queue with the workers: ") +
                                     std::strerror(errno));
        queue_ = new (at) ItemQueue(0);
    }
    ~SharedQueue() { ::munmap(queue_, sizeof(ItemQueue)); }
    SharedQueue(const SharedQueue &) = delete;
    SharedQueue &operator=(const SharedQueue &) = delete;
    ItemQueue &operator*() { return *queue_; }

private:
    ItemQueue *queue_;
};

struct Worker {
    pid_t pid;
    int fd;
    std::string pending;  // bytes read that do not yet make a whole message
};

// Takes every whole message off `pending`.
void takeMessages(std::string &pending, std::vector<std::string> &results, std::vector<bool> &arrived, size_t &count,
                  std::string &failure, const std::function<void(size_t)> &done)
{
    size_t at = 0;
    while (pending.size() - at >= kHeaderBytes) {
        Header h{pending[at], 0, 0};
        uint64_t fields[2];
        std::memcpy(fields, pending.data() + at + 1, sizeof fields);
        h.item = fields[0];
        h.length = fields[1];
        if (pending.size() - at - kHeaderBytes < h.length) break;
        std::string text = pending.substr(at + kHeaderBytes, h.length);
        at += kHeaderBytes + h.length;
        if (h.item >= results.size()) {
            failure = "a worker sent an item that does not exist";
        } else if (h.kind == kFailure) {
            if (failure.empty()) failure = "item " + std::to_string(h.item) + ": " + text;
        } else if (!arrived[h.item]) {
            results[h.item] = std::move(text);
            arrived[h.item] = true;
            ++count;
            if (done) done(count);
        }
    }
    pending.erase(0, at);
}

}  // namespace

unsigned processorsOnline()
{
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

std::function<void(size_t)> boardProgress(size_t count)
{
    if (::isatty(STDERR_FILENO) != 1) return {};
    return [count](size_t done) {
        std::fprintf(stderr, "\r\033[K[%zu/%zu] boards", done, count);
        if (done == count) std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    };
}

std::vector<std::string> runInWorkers(size_t count, unsigned jobs, const std::function<std::string(size_t)> &work,
                                      const std::function<void(size_t)> &done)
{
    std::vector<std::string> results(count);
    if (count == 0) return results;
    size_t workers = std::min<size_t>(std::max(1u, jobs), count);
    // Nothing buffered may be written twice, once by a worker.
    std::cout.flush();
    std::fflush(nullptr);

    SharedQueue queue;
    std::vector<Worker> pool;
    std::string failure;
    for (size_t w = 0; w < workers && failure.empty(); w++) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            failure = std::string("cannot make a pipe for a worker: ") + std::strerror(errno);
            break;
        }
        pid_t pid = ::fork();
        if (pid < 0) {
            failure = std::string("cannot start a worker process: ") + std::strerror(errno);
            ::close(fds[0]);
            ::close(fds[1]);
            break;
        }
        if (pid == 0) {
            ::close(fds[0]);
            for (const Worker &other : pool) ::close(other.fd);
            ::_exit(workerMain(fds[1], *queue, count, work));
        }
        ::close(fds[1]);
        pool.push_back({pid, fds[0], {}});
    }

    std::vector<bool> arrived(count, false);
    size_t arrivedCount = 0;
    std::vector<char> buffer(kReadBytes);
    std::vector<size_t> open;
    for (size_t i = 0; i < pool.size(); i++) open.push_back(i);
    while (!open.empty()) {
        std::vector<pollfd> fds;
        for (size_t i : open) fds.push_back({pool[i].fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            failure = std::string("cannot wait for the workers: ") + std::strerror(errno);
            break;
        }
        std::vector<size_t> still;
        for (size_t k = 0; k < fds.size(); k++) {
            Worker &w = pool[open[k]];
            if (fds[k].revents == 0) {
                still.push_back(open[k]);
                continue;
            }
            ssize_t n = ::read(w.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) {
                still.push_back(open[k]);
                continue;
            }
            if (n <= 0) {
                ::close(w.fd);
                continue;
            }
            w.pending.append(buffer.data(), static_cast<size_t>(n));
            takeMessages(w.pending, results, arrived, arrivedCount, failure, done);
            still.push_back(open[k]);
        }
        open = still;
    }
    for (size_t i : open) ::close(pool[i].fd);

    for (const Worker &w : pool) {
        int status = 0;
        while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!failure.empty()) continue;
        if (WIFSIGNALED(status))
            failure = "a worker process ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                      strsignal(WTERMSIG(status)) + ")";
        else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            failure = "a worker process ended with status " + std::to_string(WEXITSTATUS(status));
    }
    if (failure.empty() && arrivedCount != count) failure = "the workers left items without a result";
    if (!failure.empty()) throw std::runtime_error(failure);
    return results;
}

}  // namespace zavrun
