// lyndev_sim: a simulated LYN readout device, for sockrelay's users and tests
// without a card. It mounts a small FUSE file system on a directory:
//   lyn0   the device, a loopback: each write is one message, handed back by
//          a later read; a write above the message size fails with EMSGSIZE
//          as the card's "message too big" does; select and poll work.
//   stats  what the device has moved, one "name value" line per counter
//          (polls: each select or poll of the device asks it once).
//   hold   write 1 to stop the device taking messages (it then reports itself
//          not writable, as a busy card does), 0 to let it go on.
//   fail   write an errno number to make every device read and write fail
//          with it (poll then reports an error), as a broken card does; 0
//          to let the device work again.
// Messages wait in the device across closes and reopens, up to the queue size.
//
// With --link or --module the device is no loopback: it carries messages to
// a virtual module (keb_module) and back over the readout link, as link
// packets on a Unix socket (keblink/link_session.h). Its file then carries
// the message stream of keblink/lyn_stream.h: typed messages as frames,
// which may span writes and reads; each write still holds at most the
// message size, and a read takes as many frames as fit.
// Control frames go to the module itself, not its program, as control
// messages. Bytes that are no frame are dropped with a notice frame to the
// reader. A
// lost link drops what was on its way and fails the device's openers of
// before with ENOLINK; new openers wait for the module to attach again.
// When the last opener closes the device, what waits for readers is
// dropped and the module is told its client has gone; what the module sends
// before its answer to that is dropped too, so that nothing meant for one
// client reaches the next.
#define FUSE_USE_VERSION 314
#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "link_session.h"
#include "lyn_stream.h"
#include "module_control.h"
#include "wire.h"
#include "module_programs.h"

enum : fuse_ino_t { INO_ROOT = FUSE_ROOT_ID, INO_DEV, INO_STATS, INO_HOLD, INO_FAIL };

// The largest errno the fail file takes.
constexpr long kMaxErrno = 4095;
// Messages from the module that have not found room in the device's queue
// are held up to this many bytes before their acknowledgements wait, so
// that the module stops sending until the reader makes room.
constexpr size_t kLinkHoldBytes = 2 * (keblink::kMaxBody + keblink::kMessagePrefixBytes);
// The module started by --module is started again this long after it ended.
constexpr int kModuleRestartMs = 1000;
// How long the module started by --module may take to stop at the end.
constexpr int kModuleStopMs = 2000;

struct Node {
    fuse_ino_t ino;
    const char *name;
    mode_t mode;
};

static const Node nodes[] = {
    {INO_DEV, "lyn0", S_IFREG | 0666},
    {INO_STATS, "stats", S_IFREG | 0444},
    {INO_HOLD, "hold", S_IFREG | 0666},
    {INO_FAIL, "fail", S_IFREG | 0666},
};

// A read that found no message, or a write that found no room, on a
// blocking descriptor: it is answered once the device can serve it.
struct Parked {
    fuse_req_t req;
    uint64_t fh;  // the open file
    bool is_write;
    size_t size;      // bytes the reader asked for
    std::string msg;  // the writer's message
    bool interrupted;
};

// An open device file. Attached to a module, it reads the writer's frames
// and belongs to the link it was opened on.
struct OpenFile {
    uint64_t epoch = 0;  // link losses before the open
    keblink::FrameReader reader;
    unsigned long long bad_frames = 0;
};

using Clock = std::chrono::steady_clock;

// A select or poll waiting on an open device file, and the events it was
// last shown: it is woken only when they change.
struct Poller {
    fuse_pollhandle *ph;
    short shown;
};

struct Device {
    size_t msg_size = 500;
    size_t queue_size = 65536;
    std::deque<std::string> queue;  // for readers: messages, or frames with a module
    size_t queued = 0;              // bytes in queue
    size_t front_given = 0;         // bytes of the oldest one already read
    bool hold = false;
    int fail = 0;  // errno every read and write fails with, 0 for none
    unsigned long long writes = 0, refused = 0, reads = 0, failed = 0, polls = 0;
    size_t largest = 0;
    std::list<Parked> parked;
    std::map<uint64_t, Poller> pollers;  // by open file
    std::map<uint64_t, OpenFile> files;  // by open file
    uint64_t next_fh = 0;

    // Attached to a module (--link or --module): the link and its socket.
    bool module_mode = false;
    std::string link_path;
    int listen_fd = -1, link_fd = -1;
    keblink::LinkSession session{"the module", kLinkHoldBytes};
    uint64_t epoch = 0;    // link losses so far
    unsigned resyncs = 0;  // clients gone that the module has not yet answered
    unsigned long long links = 0, link_errors = 0, to_module = 0, from_module = 0, dropped_frames = 0;
    // The module started by --module: its program, process, and when it is
    // to be started again once it has ended.
    std::string module_program;
    std::string module_dir;
    pid_t module_pid = 0;
    Clock::time_point module_restart_at{};
};

static Device dev;

// Reports whether the device takes a write of len bytes now: a loopback
// while its queue has room, a device attached to a module while what waits
// to go to the module does.
static bool can_take(size_t len)
{
    if (dev.hold) return false;
    if (dev.module_mode) return dev.session.pendingBytes() + len <= dev.queue_size;
    return dev.queued + len <= dev.queue_size;
}

// Queues bytes for readers.
static void enqueue(std::string bytes)
{
    dev.queued += bytes.size();
    dev.queue.push_back(std::move(bytes));
}

// Queues a frame for readers.
static void enqueue_frame(const keblink::Frame &frame)
{
    enqueue(keblink::encodeFrame(frame));
}

// Drops what waits for readers.
static void drop_queue(void)
{
    dev.queue.clear();
    dev.queued = 0;
    dev.front_given = 0;
}

static void flush_link(void);

// Drops a writer's bytes that are no message, says so on the standard
// error stream (the first time for each opener) and tells the reader with
// a notice frame while the queue has room.
static void drop_frame(OpenFile &f, const std::string &why)
{
    dev.dropped_frames++;
    std::string text = "lyn0: a frame was dropped: " + why;
    if (f.bad_frames++ == 0)
        fprintf(stderr, "lyndev_sim: %s (further ones from this opener are counted in stats)\n", text.c_str());
    if (dev.queued < dev.queue_size) enqueue_frame({keblink::kKindNotice, 0, text});
}

// Takes one write: a loopback queues it as one message; attached to a
// module, the writer's frames that end in it go to the module.
static void take(uint64_t fh, const char *msg, size_t size)
{
    dev.writes++;
    dev.largest = std::max(dev.largest, size);
    if (!dev.module_mode) {
        enqueue(std::string(msg, size));
        return;
    }
    OpenFile &f = dev.files[fh];
    f.reader.feed(msg, size);
    keblink::FrameReader::Item item;
    while (f.reader.next(&item)) {
        if (!item.ok) {
            drop_frame(f, item.why);
        } else if (item.frame.kind != keblink::kKindMessage && item.frame.kind != keblink::kKindControl) {
            char why[80];
            snprintf(why, sizeof why, "kind 0x%02x is neither a message ('M') nor control ('C')", item.frame.kind);
            drop_frame(f, why);
        } else {
            dev.session.send(item.frame.type, std::move(item.frame.body), item.frame.kind == keblink::kKindControl);
            dev.to_module++;
        }
    }
    flush_link();
}

// Whether an open file belongs to a link that has since been lost.
static bool stale(uint64_t fh)
{
    auto it = dev.files.find(fh);
    return dev.module_mode && it != dev.files.end() && it->second.epoch != dev.epoch;
}

// Answers a read with the oldest message, or as much of it as the reader
// has room for; attached to a module, with as many of the frames waiting as
// fit, the last one maybe in part. What is left stays first in line. The
// queue must not be empty.
static void give(fuse_req_t req, size_t room)
{
    std::vector<struct iovec> pieces;
    size_t total = 0, skip = dev.front_given;
    for (std::string &m : dev.queue) {
        if (total == room || (!dev.module_mode && !pieces.empty())) break;
        size_t len = std::min(m.size() - skip, room - total);
        pieces.push_back({m.data() + skip, len});
        total += len;
        skip = 0;
    }
    fuse_reply_iov(req, pieces.data(), static_cast<int>(pieces.size()));
    dev.queued -= total;
    dev.reads++;
    for (total += dev.front_given; total > 0 && total >= dev.queue.front().size();) {
        total -= dev.queue.front().size();
        dev.queue.pop_front();
    }
    dev.front_given = total;
}

// Returns the poll events the device shows now to an open file.
static short device_events(uint64_t fh)
{
    if (dev.fail || stale(fh)) return POLLERR;
    short ev = 0;
    if (!dev.queue.empty()) ev |= POLLIN | POLLRDNORM;
    if (can_take(dev.msg_size)) ev |= POLLOUT | POLLWRNORM;
    return ev;
}

// Reports whether a write is parked; a new write queues behind it.
static bool write_parked(void)
{
    return std::any_of(dev.parked.begin(), dev.parked.end(), [](const Parked &p) { return p.is_write; });
}

// Fails a device request with the errno the device was set to fail with.
static void fail_request(fuse_req_t req)
{
    dev.failed++;
    fuse_reply_err(req, dev.fail);
}

// Answers the parked requests the device can serve now, oldest first and
// writes in their order, until none can go on. Interrupted ones get EINTR;
// a failing device fails them all. Returns whether any was answered.
static bool serve_parked(void)
{
    bool any = false;
    for (bool again = true; again;) {
        again = false;
        bool writes_blocked = false;
        for (auto it = dev.parked.begin(); it != dev.parked.end();) {
            Parked &p = *it;
            if (p.interrupted) {
                fuse_reply_err(p.req, EINTR);
            } else if (dev.fail) {
                fail_request(p.req);
            } else if (p.is_write && !writes_blocked && can_take(p.msg.size())) {
                fuse_reply_write(p.req, p.msg.size());
                take(p.fh, p.msg.data(), p.msg.size());
                again = true;
            } else if (!p.is_write && !dev.queue.empty()) {
                give(p.req, p.size);
                again = true;
            } else {
                writes_blocked = writes_blocked || p.is_write;
                ++it;
                continue;
            }
            it = dev.parked.erase(it);
            any = true;
        }
    }
    return any;
}

// Wakes each select or poll waiting on the device that would now see other
// events than it was shown; it registers anew. The others wait on: waking
// them would only show them the same.
static void notify_pollers(void)
{
    for (auto it = dev.pollers.begin(); it != dev.pollers.end();) {
        if (device_events(it->first) == it->second.shown) {
            ++it;
            continue;
        }
        fuse_lowlevel_notify_poll(it->second.ph);
        fuse_pollhandle_destroy(it->second.ph);
        it = dev.pollers.erase(it);
    }
}

static void pull_from_module(void);

// Lets waiting readers, writers and pollers see a change of the device.
// Room a read made takes in what the module sent.
static void changed(void)
{
    pull_from_module();
    serve_parked();
    notify_pollers();
}

// Marks a parked request whose caller was interrupted by a signal; it is
// answered with EINTR after the current request.
static void on_interrupt(fuse_req_t, void *data)
{
    static_cast<Parked *>(data)->interrupted = true;
}

// Parks a request until the device can serve it.
static void park(Parked p)
{
    dev.parked.push_back(std::move(p));
    fuse_req_interrupt_func(dev.parked.back().req, on_interrupt, &dev.parked.back());
}

// Fills st with the attributes of inode ino; false when there is none.
static bool fill_attr(fuse_ino_t ino, struct stat *st)
{
    memset(st, 0, sizeof *st);
    st->st_ino = ino;
    st->st_uid = getuid();
    st->st_gid = getgid();
    if (ino == INO_ROOT) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return true;
    }
    for (const Node &n : nodes) {
        if (n.ino == ino) {
            st->st_mode = n.mode;
            st->st_nlink = 1;
            return true;
        }
    }
    return false;
}

// Replies with the part of text that starts at off, at most size bytes.
static void reply_text(fuse_req_t req, const std::string &text, size_t size, off_t off)
{
    size_t start = std::min(text.size(), static_cast<size_t>(off));
    size_t len = std::min(size, text.size() - start);
    fuse_reply_buf(req, text.data() + start, len);
}

// Returns the stats file's text.
static std::string stats_text(void)
{
    char buf[512];
    snprintf(buf, sizeof buf,
             "writes %llu\nlargest %zu\nrefused %llu\nreads %llu\nfailed %llu\nmessages %zu\n"
             "queued %zu\nhold %d\nfail %d\nmsg_size %zu\npolls %llu\n",
             dev.writes, dev.largest, dev.refused, dev.reads, dev.failed, dev.queue.size(), dev.queued,
             dev.hold ? 1 : 0, dev.fail, dev.msg_size, dev.polls);
    std::string text = buf;
    if (dev.module_mode) {
        snprintf(buf, sizeof buf,
                 "link %d\nlinks %llu\nlink_errors %llu\nto_module %llu\nfrom_module %llu\ndropped_frames %llu\n"
                 "module_pid %d\n",
                 dev.link_fd >= 0 ? 1 : 0, dev.links, dev.link_errors, dev.to_module, dev.from_module,
                 dev.dropped_frames, static_cast<int>(std::max<pid_t>(dev.module_pid, 0)));
        text += buf;
    }
    return text;
}

// Finds a name in the root directory.
static void op_lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    for (const Node &n : nodes) {
        if (parent == INO_ROOT && strcmp(n.name, name) == 0) {
            struct fuse_entry_param e;
            memset(&e, 0, sizeof e);
            e.ino = n.ino;
            e.attr_timeout = 3600;
            e.entry_timeout = 3600;
            fill_attr(n.ino, &e.attr);
            fuse_reply_entry(req, &e);
            return;
        }
    }
    fuse_reply_err(req, ENOENT);
}

// Gives an inode's attributes.
static void op_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *)
{
    struct stat st;
    if (fill_attr(ino, &st))
        fuse_reply_attr(req, &st, 3600);
    else
        fuse_reply_err(req, ENOENT);
}

// Accepts and ignores attribute changes (a shell's "echo 1 > hold"
// truncates first); the files have no size to change.
static void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat *, int, struct fuse_file_info *fi)
{
    op_getattr(req, ino, fi);
}

// Lists the root directory.
static void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *)
{
    if (ino != INO_ROOT) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    std::string buf;
    struct stat st;
    auto add = [&](const char *name, fuse_ino_t i) {
        fill_attr(i, &st);
        size_t len = fuse_add_direntry(req, nullptr, 0, name, nullptr, 0);
        size_t at = buf.size();
        buf.resize(at + len);
        fuse_add_direntry(req, buf.data() + at, len, name, &st, static_cast<off_t>(at + len));
    };
    add(".", INO_ROOT);
    add("..", INO_ROOT);
    for (const Node &n : nodes) add(n.name, n.ino);
    reply_text(req, buf, size, off);
}

// Opens a file. The device reads and writes bypass the page cache, so each
// write reaches the device as one message; the stats file is read-only.
static void op_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
    if (ino == INO_ROOT) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    if (ino == INO_STATS && (fi->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(req, EACCES);
        return;
    }
    fi->direct_io = 1;
    if (ino == INO_DEV) {
        fi->nonseekable = 1;
        fi->fh = ++dev.next_fh;
        dev.files[fi->fh].epoch = dev.epoch;
    }
    fuse_reply_open(req, fi);
}

// The device's last opener has closed it: what waits for readers is
// dropped, and the module, told so, stops serving that client.
static void client_gone(void)
{
    drop_queue();
    if (dev.link_fd < 0) return;
    keblink::WireWriter w;
    w.u32(0);
    dev.session.send(keblink::kControlClientGone, w.out, true);
    dev.resyncs++;
    flush_link();
}

// Closes a file; a closed device file stops being polled. A frame its
// writer left unended is dropped.
static void op_release(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
    if (ino == INO_DEV) {
        auto it = dev.pollers.find(fi->fh);
        if (it != dev.pollers.end()) {
            fuse_pollhandle_destroy(it->second.ph);
            dev.pollers.erase(it);
        }
        auto f = dev.files.find(fi->fh);
        if (f != dev.files.end()) {
            size_t left = f->second.reader.partialBytes();
            if (left > 0 && !stale(fi->fh)) {
                dev.dropped_frames++;
                fprintf(stderr, "lyndev_sim: lyn0 was closed in the middle of a frame; its %zu bytes are dropped\n",
                        left);
            }
            if (f->second.bad_frames > 1)
                fprintf(stderr, "lyndev_sim: lyn0: %llu frames from the opener just closed were dropped\n",
                        f->second.bad_frames);
            dev.files.erase(f);
            if (dev.module_mode && dev.files.empty()) client_gone();
        }
    }
    fuse_reply_err(req, 0);
}

// Reads one message from the device (attached to a module, the frames
// waiting as far as they fit; see give); with none waiting, fails with
// EAGAIN when non-blocking, else waits for one. An opener of a lost link gets ENOLINK.
static void device_read(fuse_req_t req, size_t size, struct fuse_file_info *fi)
{
    if (dev.fail) {
        fail_request(req);
    } else if (stale(fi->fh)) {
        fuse_reply_err(req, ENOLINK);
    } else if (!dev.queue.empty()) {
        give(req, size);
        changed();
    } else if (fi->flags & O_NONBLOCK) {
        fuse_reply_err(req, EAGAIN);
    } else {
        park(Parked{req, fi->fh, false, size, {}, false});
    }
}

// Takes one write (see take). Above the message size it fails with
// EMSGSIZE; with no room (or on hold) it fails with EAGAIN when non-blocking,
// else waits for room. An opener of a lost link gets ENOLINK.
static void device_write(fuse_req_t req, const char *buf, size_t size, struct fuse_file_info *fi)
{
    if (dev.fail) {
        fail_request(req);
        return;
    }
    if (stale(fi->fh)) {
        fuse_reply_err(req, ENOLINK);
        return;
    }
    if (size > dev.msg_size) {
        dev.refused++;
        fuse_reply_err(req, EMSGSIZE);
        return;
    }
    if (size == 0) {
        fuse_reply_write(req, 0);
    } else if (can_take(size) && !write_parked()) {
        take(fi->fh, buf, size);
        fuse_reply_write(req, size);
        changed();
    } else if (fi->flags & O_NONBLOCK) {
        fuse_reply_err(req, EAGAIN);
    } else {
        park(Parked{req, fi->fh, true, size, std::string(buf, size), false});
    }
}

// Reads the device, the stats, the hold or the fail setting.
static void op_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *fi)
{
    if (ino == INO_DEV)
        device_read(req, size, fi);
    else if (ino == INO_STATS)
        reply_text(req, stats_text(), size, off);
    else if (ino == INO_HOLD)
        reply_text(req, dev.hold ? "1\n" : "0\n", size, off);
    else
        reply_text(req, std::to_string(dev.fail) + "\n", size, off);
}

// Takes the fail setting from text: an errno number, 0 to 4095, with an
// optional trailing newline. False for anything else.
static bool parse_fail(const char *buf, size_t size, int *out)
{
    std::string text(buf, size);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    char *end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < 0 || v > kMaxErrno) return false;
    *out = static_cast<int>(v);
    return true;
}

// Writes to the device, sets the hold from a leading '0' or '1', or the
// fail setting from an errno number; any other hold or fail value fails
// with EINVAL.
static void op_write(fuse_req_t req, fuse_ino_t ino, const char *buf, size_t size, off_t, struct fuse_file_info *fi)
{
    int fail = 0;
    if (ino == INO_DEV) {
        device_write(req, buf, size, fi);
    } else if (ino == INO_HOLD && size > 0 && (buf[0] == '0' || buf[0] == '1')) {
        dev.hold = buf[0] == '1';
        fuse_reply_write(req, size);
        changed();
    } else if (ino == INO_FAIL && parse_fail(buf, size, &fail)) {
        dev.fail = fail;
        fuse_reply_write(req, size);
        changed();
    } else {
        fuse_reply_err(req, ino == INO_HOLD || ino == INO_FAIL ? EINVAL : EACCES);
    }
}

// Reports readiness; the device keeps the handle to wake the waiter when
// its state changes. The other files are always ready.
static void op_poll(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi, struct fuse_pollhandle *ph)
{
    if (ino != INO_DEV) {
        if (ph) fuse_pollhandle_destroy(ph);
        fuse_reply_poll(req, POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM);
        return;
    }
    dev.polls++;
    short events = device_events(fi->fh);
    if (ph) {
        auto it = dev.pollers.find(fi->fh);
        if (it != dev.pollers.end()) fuse_pollhandle_destroy(it->second.ph);
        dev.pollers[fi->fh] = {ph, events};
    }
    fuse_reply_poll(req, static_cast<unsigned>(events));
}

// ---- The link to the module ----

// Says why the link's socket failed: a module that has gone (its end
// closed with bytes unread, or before a write) is said as such.
static std::string transport_failure(const char *op, int err)
{
    if (err == ECONNRESET || err == EPIPE) return std::string("the module closed the link (") + strerror(err) + ")";
    return std::string(op) + " the module: " + strerror(err);
}

// Drops the link: messages on their way either way are lost, openers of
// before get ENOLINK from now on, and the device waits for a module again.
static void link_lost(const std::string &why)
{
    fprintf(stderr,
            "lyndev_sim: module link lost: %s; messages on their way are dropped and lyn0's present openers get "
            "ENOLINK\n",
            why.c_str());
    close(dev.link_fd);
    dev.link_fd = -1;
    dev.session.clear();
    dev.epoch++;
    dev.resyncs = 0;
    drop_queue();
    for (Parked &p : dev.parked) fuse_reply_err(p.req, ENOLINK);
    dev.parked.clear();
    notify_pollers();
}

// Writes what the link has for the module, as far as the socket takes it.
static void flush_link(void)
{
    while (dev.link_fd >= 0 && !dev.session.output().empty()) {
        const std::string &out = dev.session.output();
        ssize_t n = send(dev.link_fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            dev.session.wrote(static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            link_lost(transport_failure("writing to", errno));
        } else {
            return;
        }
    }
}

// Moves messages from the module into the device's queue while it has
// room; beyond that they wait in the link, whose acknowledgements then
// wait too.
static void pull_from_module(void)
{
    if (!dev.module_mode) return;
    while (dev.session.hasMessage() && dev.queued < dev.queue_size) {
        keblink::LinkMessage m = dev.session.take();
        if (dev.resyncs > 0) {
            if (m.control && m.type == keblink::kControlClientGone + keblink::kControlReply) dev.resyncs--;
            continue;
        }
        enqueue_frame({m.control ? keblink::kKindControl : keblink::kKindMessage, m.type, std::move(m.body)});
        dev.from_module++;
    }
    flush_link();
}

// Reads what the module sent. Returns whether anything came.
static bool link_readable(void)
{
    char buf[65536];
    ssize_t n = recv(dev.link_fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (n == 0) {
        link_lost("the module closed the link");
    } else if (n < 0) {
        link_lost(transport_failure("reading from", errno));
    } else if (!dev.session.receive(buf, static_cast<size_t>(n))) {
        dev.link_errors++;
        link_lost("link: " + dev.session.error());
    } else if (dev.session.peerClosed()) {
        link_lost("the module ended the link");
    }
    return true;
}

// Takes a module that connects. One module at a time is attached.
static void accept_module(void)
{
    int fd = accept4(dev.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (dev.link_fd >= 0) {
        fputs("lyndev_sim: a second module tried to attach while one is; refused\n", stderr);
        close(fd);
        return;
    }
    dev.link_fd = fd;
    dev.session.connect();
    dev.links++;
    fputs("lyndev_sim: the module attached\n", stderr);
    flush_link();
}

// Listens for the module at the link's path. A socket file nobody listens
// on (left by a killed device) is replaced; one in use is not. Exits 1
// when the socket cannot be made.
static void open_link_listener(void)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, dev.link_path.c_str(), dev.link_path.size() + 1);
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        fprintf(stderr, "lyndev_sim: %s: another device listens there\n", dev.link_path.c_str());
        exit(1);
    }
    close(probe);
    struct stat st;
    if (lstat(dev.link_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(dev.link_path.c_str());
    dev.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (bind(dev.listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(dev.listen_fd, 1) != 0) {
        fprintf(stderr, "lyndev_sim: %s: %s\n", dev.link_path.c_str(), strerror(errno));
        exit(1);
    }
}

// Takes the link's socket, and the private directory of --module, away.
static void close_link_listener(void)
{
    if (dev.listen_fd < 0) return;
    close(dev.listen_fd);
    unlink(dev.link_path.c_str());
    if (!dev.module_dir.empty()) rmdir(dev.module_dir.c_str());
}

// ---- The module started by --module ----

// Starts keb_module, from lyndev_sim's own directory, on the link. It ends
// with lyndev_sim, also when lyndev_sim is killed.
static void start_module(void)
{
    char self[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = len > 0 ? std::string(self, static_cast<size_t>(len)) : std::string("lyndev_sim");
    exe = exe.substr(0, exe.rfind('/') + 1) + "keb_module";
    std::string link_arg = "--link=" + dev.link_path, program_arg = "--program=" + dev.module_program;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        close_range(3, ~0U, 0);
        execl(exe.c_str(), "keb_module", link_arg.c_str(), program_arg.c_str(), nullptr);
        fprintf(stderr, "lyndev_sim: cannot start the module %s: %s\n", exe.c_str(), strerror(errno));
        _exit(127);
    }
    if (pid < 0) {
        fprintf(stderr, "lyndev_sim: cannot start the module: %s; trying again in %d ms\n", strerror(errno),
                kModuleRestartMs);
        dev.module_restart_at = Clock::now() + std::chrono::milliseconds(kModuleRestartMs);
        return;
    }
    dev.module_pid = pid;
    fprintf(stderr, "lyndev_sim: started the module (pid %d): keb_module %s\n", static_cast<int>(pid),
            program_arg.c_str());
}

// Notices the module's end. One that ended by a signal or on its own is
// started again after a pause, as a module that resets boots its program
// again; one that could not start (status 1 or 127, its own line says why)
// is not.
static void reap_module(void)
{
    int status = 0;
    if (dev.module_pid <= 0 || waitpid(dev.module_pid, &status, WNOHANG) != dev.module_pid) return;
    char how[96];
    if (WIFSIGNALED(status))
        snprintf(how, sizeof how, "killed by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else
        snprintf(how, sizeof how, "exited with status %d", WEXITSTATUS(status));
    bool again = WIFSIGNALED(status) || (WEXITSTATUS(status) != 1 && WEXITSTATUS(status) != 127);
    fprintf(stderr, "lyndev_sim: the module (pid %d) ended: %s; %s\n", static_cast<int>(dev.module_pid), how,
            again ? "starting it again in 1 s" : "not started again");
    dev.module_pid = again ? 0 : -1;
    dev.module_restart_at = Clock::now() + std::chrono::milliseconds(kModuleRestartMs);
}

// Stops the module at the end: SIGTERM, then SIGKILL when it lingers.
static void stop_module(void)
{
    if (dev.module_pid <= 0) return;
    kill(dev.module_pid, SIGTERM);
    auto deadline = Clock::now() + std::chrono::milliseconds(kModuleStopMs);
    while (waitpid(dev.module_pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(dev.module_pid, SIGKILL);
            waitpid(dev.module_pid, nullptr, 0);
            break;
        }
        poll(nullptr, 0, 10);
    }
    dev.module_pid = 0;
}

// Prints the usage text to f.
static void show_usage(FILE *f)
{
    fputs(
        "usage: lyndev_sim [ options ] <mount-dir>\n"
        "  Mounts a simulated LYN readout device at <mount-dir>/lyn0: a loopback, or\n"
        "  with --link or --module the card's side of a virtual module's link.\n"
        "  --msg-size=<int>     largest message, bytes (default 500)\n"
        "  --queue-size=<int>   bytes the device holds (default 65536)\n"
        "  --link=<socket>      carry messages to the module that attaches at <socket>\n"
        "  --module[=<program>] start the virtual module (keb_module) running <program>\n"
        "                       (default parrot) on the link, a private one without --link\n"
        "  --help               print this help\n",
        f);
}

// Parses a positive size option, or exits with a message naming it.
static size_t parse_size(const char *name, const char *text)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v <= 0 || v > INT_MAX) {
        fprintf(stderr, "lyndev_sim: --%s needs a positive number, not '%s'\n", name, text);
        exit(1);
    }
    return static_cast<size_t>(v);
}

// Takes the options and returns the mount directory; bad input exits 1.
static const char *parse_options(int argc, char **argv)
{
    static const struct option longopts[] = {
        {"msg-size", required_argument, nullptr, 'm'}, {"queue-size", required_argument, nullptr, 'q'},
        {"link", required_argument, nullptr, 'l'},     {"module", optional_argument, nullptr, 'M'},
        {"help", no_argument, nullptr, 'h'},           {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "h", longopts, nullptr)) != -1) {
        if (c == 'm') {
            dev.msg_size = parse_size("msg-size", optarg);
        } else if (c == 'q') {
            dev.queue_size = parse_size("queue-size", optarg);
        } else if (c == 'l') {
            dev.module_mode = true;
            dev.link_path = optarg;
        } else if (c == 'M') {
            dev.module_mode = true;
            dev.module_program = optarg ? optarg : "parrot";
            if (keblink::moduleProgramIndex(dev.module_program.c_str()) < 0) {
                fprintf(stderr, "lyndev_sim: --module: no program '%s' (known: %s)\n", optarg,
                        keblink::moduleProgramNames().c_str());
                exit(1);
            }
        } else {
            show_usage(c == 'h' ? stdout : stderr);
            exit(c == 'h' ? 0 : 1);
        }
    }
    if (optind != argc - 1) {
        show_usage(stderr);
        exit(1);
    }
    if (dev.queue_size < dev.msg_size) {
        fputs("lyndev_sim: --queue-size must hold at least one message\n", stderr);
        exit(1);
    }
    if (dev.module_mode && dev.link_path.empty() && dev.module_program.empty()) {
        fputs("lyndev_sim: --link needs a socket path\n", stderr);
        exit(1);
    }
    if (dev.link_path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        fprintf(stderr, "lyndev_sim: --link: the socket path is too long (at most %zu bytes)\n",
                sizeof(sockaddr_un{}.sun_path) - 1);
        exit(1);
    }
    // FUSE would mount over a regular file too; the device is a directory.
    struct stat st;
    if (stat(argv[optind], &st) != 0) {
        fprintf(stderr, "lyndev_sim: %s: %s\n", argv[optind], strerror(errno));
        exit(1);
    }
    if (!S_ISDIR(st.st_mode)) {
        fprintf(stderr, "lyndev_sim: %s: not a directory\n", argv[optind]);
        exit(1);
    }
    return argv[optind];
}

// Makes a private directory for the link of --module without --link.
// Exits 1 when it cannot.
static void make_module_dir(void)
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lyndev_sim-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        fprintf(stderr, "lyndev_sim: %s: %s\n", tmpl.c_str(), strerror(errno));
        exit(1);
    }
    dev.module_dir = buf.data();
    dev.link_path = dev.module_dir + "/link";
    if (dev.link_path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        fprintf(stderr, "lyndev_sim: %s: the socket path is too long; set TMPDIR shorter\n", dev.link_path.c_str());
        rmdir(dev.module_dir.c_str());
        exit(1);
    }
}

// Set when a child has ended: the module is looked for only then.
static volatile sig_atomic_t child_ended = 0;

// SIGCHLD: wakes the loop, which reaps the module.
static void on_child(int)
{
    child_ended = 1;
}

// Milliseconds until the module is to be started again, or -1 for no wait.
static int restart_timeout_ms(void)
{
    if (dev.module_program.empty() || dev.module_pid != 0) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(dev.module_restart_at - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

// Serves requests one at a time, and the link to the module, until a
// signal or an unmount ends the session. The signals that end it, and the
// end of the module, are taken only while waiting, so that none is missed
// between a check and the wait.
static void serve(struct fuse_session *se)
{
    struct sigaction sa = {};
    sa.sa_handler = on_child;
    sigaction(SIGCHLD, &sa, nullptr);
    sigset_t block, wait_mask;
    sigemptyset(&block);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &wait_mask);

    struct fuse_buf buf;
    memset(&buf, 0, sizeof buf);
    while (!fuse_session_exited(se)) {
        if (child_ended) {
            child_ended = 0;
            reap_module();
        }
        if (restart_timeout_ms() == 0) start_module();
        struct pollfd p[3] = {{fuse_session_fd(se), POLLIN, 0}, {dev.listen_fd, POLLIN, 0}, {dev.link_fd, POLLIN, 0}};
        if (!dev.session.output().empty()) p[2].events |= POLLOUT;
        int timeout = restart_timeout_ms();
        struct timespec ts = {timeout / 1000, (timeout % 1000) * 1000000L};
        if (ppoll(p, 3, timeout < 0 ? nullptr : &ts, &wait_mask) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        bool link_news = false;
        if (p[2].revents & (POLLIN | POLLHUP | POLLERR)) link_news = link_readable();
        if (p[1].revents & POLLIN) accept_module();
        if (p[0].revents) {
            int res = fuse_session_receive_buf(se, &buf);
            if (res == -EINTR) continue;
            if (res <= 0) break;
            fuse_session_process_buf(se, &buf);
        }
        flush_link();
        if (link_news)
            changed();
        else if (serve_parked())
            notify_pollers();
    }
    free(buf.mem);
    for (Parked &p : dev.parked) fuse_reply_err(p.req, EIO);
    dev.parked.clear();
    for (auto &entry : dev.pollers) fuse_pollhandle_destroy(entry.second.ph);
    dev.pollers.clear();
    sigprocmask(SIG_SETMASK, &wait_mask, nullptr);
}

// Mounts the file system, serves it and unmounts on SIGINT or SIGTERM.
// Attached to a module, listens for it first and starts it with --module.
// Exits 2 when the mount is not possible on this machine.
int main(int argc, char **argv)
{
    const char *dir = parse_options(argc, argv);
    struct fuse_lowlevel_ops ops;
    memset(&ops, 0, sizeof ops);
    ops.lookup = op_lookup;
    ops.getattr = op_getattr;
    ops.setattr = op_setattr;
    ops.readdir = op_readdir;
    ops.open = op_open;
    ops.release = op_release;
    ops.read = op_read;
    ops.write = op_write;
    ops.poll = op_poll;

    char prog[] = "lyndev_sim", opt[] = "-o", fsname[] = "fsname=lyndev_sim";
    char *fargv[] = {prog, opt, fsname, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, fargv);
    // The link's socket comes first: a device that cannot listen there
    // leaves no mount behind.
    if (dev.module_mode) {
        if (dev.link_path.empty()) make_module_dir();
        open_link_listener();
    }
    struct fuse_session *se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (!se || fuse_set_signal_handlers(se) != 0 || fuse_session_mount(se, dir) != 0) {
        fprintf(stderr, "lyndev_sim: cannot mount a FUSE file system on %s\n", dir);
        close_link_listener();
        exit(2);
    }
    fprintf(stderr, "lyndev_sim: %s/lyn0 ready, message size %zu%s%s\n", dir, dev.msg_size,
            dev.module_mode ? ", link to the module at " : "", dev.link_path.c_str());
    serve(se);
    stop_module();
    close_link_listener();
    fuse_session_unmount(se);
    fuse_remove_signal_handlers(se);
    fuse_session_destroy(se);
    fuse_opt_free_args(&args);
    return 0;
}
