// lyndev_sim: a simulated LYN readout device, for sockrelay's users and tests
// without a card. It mounts a small FUSE file system on a directory:
//   lyn0   the device, a loopback: each write is one message, handed back by
//          a later read; a write above the message size fails with EMSGSIZE
//          as the card's "message too big" does; select and poll work.
//   stats  what the device has moved, one "name value" line per counter.
//   hold   write 1 to stop the device taking messages (it then reports itself
//          not writable, as a busy card does), 0 to let it go on.
//   fail   write an errno number to make every device read and write fail
//          with it (poll then reports an error), as a broken card does; 0
//          to let the device work again.
// Messages wait in the device across closes and reopens, up to the queue size.
#define FUSE_USE_VERSION 314
#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

enum : fuse_ino_t { INO_ROOT = FUSE_ROOT_ID, INO_DEV, INO_STATS, INO_HOLD, INO_FAIL };

// The largest errno the fail file takes.
constexpr long kMaxErrno = 4095;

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
    bool is_write;
    size_t size;                     // bytes the reader asked for
    std::vector<unsigned char> msg;  // the writer's message
    bool interrupted;
};

struct Device {
    size_t msg_size = 500;
    size_t queue_size = 65536;
    std::deque<std::vector<unsigned char>> queue;
    size_t queued = 0;  // bytes in queue
    bool hold = false;
    int fail = 0;  // errno every read and write fails with, 0 for none
    unsigned long long writes = 0, refused = 0, reads = 0, failed = 0;
    size_t largest = 0;
    std::list<Parked> parked;
    std::map<uint64_t, fuse_pollhandle *> pollers;  // by open file
    uint64_t next_fh = 0;
};

static Device dev;

// Reports whether the device takes a message of len bytes now.
static bool can_take(size_t len)
{
    return !dev.hold && dev.queued + len <= dev.queue_size;
}

// Queues one message.
static void take(std::vector<unsigned char> msg)
{
    dev.writes++;
    dev.largest = std::max(dev.largest, msg.size());
    dev.queued += msg.size();
    dev.queue.push_back(std::move(msg));
}

// Hands out the oldest message, or as much of it as the reader has room for;
// the rest stays first in line. The queue must not be empty.
static std::vector<unsigned char> give(size_t room)
{
    std::vector<unsigned char> &front = dev.queue.front();
    std::vector<unsigned char> out;
    if (front.size() <= room) {
        out = std::move(front);
        dev.queue.pop_front();
    } else {
        out.assign(front.begin(), front.begin() + static_cast<long>(room));
        front.erase(front.begin(), front.begin() + static_cast<long>(room));
    }
    dev.queued -= out.size();
    dev.reads++;
    return out;
}

// Returns the poll events the device shows now.
static short device_events(void)
{
    if (dev.fail) return POLLERR;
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
                size_t len = p.msg.size();
                take(std::move(p.msg));
                fuse_reply_write(p.req, len);
                again = true;
            } else if (!p.is_write && !dev.queue.empty()) {
                std::vector<unsigned char> out = give(p.size);
                fuse_reply_buf(p.req, reinterpret_cast<const char *>(out.data()), out.size());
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

// Wakes every select or poll waiting on the device; each registers anew.
static void notify_pollers(void)
{
    for (auto &entry : dev.pollers) {
        fuse_lowlevel_notify_poll(entry.second);
        fuse_pollhandle_destroy(entry.second);
    }
    dev.pollers.clear();
}

// Lets waiting readers, writers and pollers see a change of the device.
static void changed(void)
{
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
             "queued %zu\nhold %d\nfail %d\nmsg_size %zu\n",
             dev.writes, dev.largest, dev.refused, dev.reads, dev.failed, dev.queue.size(), dev.queued,
             dev.hold ? 1 : 0, dev.fail, dev.msg_size);
    return buf;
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
    }
    fuse_reply_open(req, fi);
}

// Closes a file; a closed device file stops being polled.
static void op_release(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
    if (ino == INO_DEV) {
        auto it = dev.pollers.find(fi->fh);
        if (it != dev.pollers.end()) {
            fuse_pollhandle_destroy(it->second);
            dev.pollers.erase(it);
        }
    }
    fuse_reply_err(req, 0);
}

// Reads one message from the device; with none waiting, fails with EAGAIN
// when non-blocking, else waits for one.
static void device_read(fuse_req_t req, size_t size, struct fuse_file_info *fi)
{
    if (dev.fail) {
        fail_request(req);
    } else if (!dev.queue.empty()) {
        std::vector<unsigned char> out = give(size);
        fuse_reply_buf(req, reinterpret_cast<const char *>(out.data()), out.size());
        changed();
    } else if (fi->flags & O_NONBLOCK) {
        fuse_reply_err(req, EAGAIN);
    } else {
        park(Parked{req, false, size, {}, false});
    }
}

// Takes one write as one message. Above the message size it fails with
// EMSGSIZE; with no room (or on hold) it fails with EAGAIN when non-blocking,
// else waits for room.
static void device_write(fuse_req_t req, const char *buf, size_t size, struct fuse_file_info *fi)
{
    if (dev.fail) {
        fail_request(req);
        return;
    }
    if (size > dev.msg_size) {
        dev.refused++;
        fuse_reply_err(req, EMSGSIZE);
        return;
    }
    std::vector<unsigned char> msg(buf, buf + size);
    if (size == 0) {
        fuse_reply_write(req, 0);
    } else if (can_take(size) && !write_parked()) {
        take(std::move(msg));
        fuse_reply_write(req, size);
        changed();
    } else if (fi->flags & O_NONBLOCK) {
        fuse_reply_err(req, EAGAIN);
    } else {
        park(Parked{req, true, size, std::move(msg), false});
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
    if (ph) {
        auto it = dev.pollers.find(fi->fh);
        if (it != dev.pollers.end()) fuse_pollhandle_destroy(it->second);
        dev.pollers[fi->fh] = ph;
    }
    fuse_reply_poll(req, static_cast<unsigned>(device_events()));
}

// Prints the usage text to f.
static void show_usage(FILE *f)
{
    fputs(
        "usage: lyndev_sim [ options ] <mount-dir>\n"
        "  Mounts a simulated LYN readout device at <mount-dir>/lyn0.\n"
        "  --msg-size=<int>    largest message, bytes (default 500)\n"
        "  --queue-size=<int>  bytes the device holds (default 65536)\n"
        "  --help              print this help\n",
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
        {"msg-size", required_argument, nullptr, 'm'},
        {"queue-size", required_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "h", longopts, nullptr)) != -1) {
        if (c == 'm') {
            dev.msg_size = parse_size("msg-size", optarg);
        } else if (c == 'q') {
            dev.queue_size = parse_size("queue-size", optarg);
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
    return argv[optind];
}

// Serves requests one at a time until a signal or an unmount ends the session.
static void serve(struct fuse_session *se)
{
    struct fuse_buf buf;
    memset(&buf, 0, sizeof buf);
    while (!fuse_session_exited(se)) {
        int res = fuse_session_receive_buf(se, &buf);
        if (res == -EINTR) continue;
        if (res <= 0) break;
        fuse_session_process_buf(se, &buf);
        if (serve_parked()) notify_pollers();
    }
    free(buf.mem);
    for (Parked &p : dev.parked) fuse_reply_err(p.req, EIO);
    dev.parked.clear();
    for (auto &entry : dev.pollers) fuse_pollhandle_destroy(entry.second);
    dev.pollers.clear();
}

// Mounts the file system, serves it and unmounts on SIGINT or SIGTERM.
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
    struct fuse_session *se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (!se || fuse_set_signal_handlers(se) != 0 || fuse_session_mount(se, dir) != 0) {
        fprintf(stderr, "lyndev_sim: cannot mount a FUSE file system on %s\n", dir);
        exit(2);
    }
    fprintf(stderr, "lyndev_sim: %s/lyn0 ready, message size %zu\n", dir, dev.msg_size);
    serve(se);
    fuse_session_unmount(se);
    fuse_remove_signal_handlers(se);
    fuse_session_destroy(se);
    fuse_opt_free_args(&args);
    return 0;
}
