// Report files written whole or not at all; see files.h.
#include "files.h"

#include "params.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace zavrun {

namespace {

std::string cannotWrite(const std::string &path, int error)
{
    return "cannot write " + path + ": " + std::strerror(error);
}

std::string directoryOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr const char *kKeptNothing = "; kept nothing: no report written, no run stored\n";

// What an interrupt finds: the temporary files to remove and the end of the
// line it says. Changed only while the two signals are blocked, so that the
// handler never sees them half changed; it only reads them.
struct Interrupted {
    pid_t owner = 0;  // the process that installed the handler
    std::vector<std::string> temporaries;
    std::vector<std::string> kept;
    std::string said = kKeptNothing;
} interrupted;

// Runs `change` on the interrupt's state with SIGINT and SIGTERM held back.
template <typename Change>
void changeInterrupted(Change change)
{
    sigset_t both, before;
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGTERM);
    sigprocmask(SIG_BLOCK, &both, &before);
    change(interrupted);
    std::string kept;
    for (const std::string &k : interrupted.kept) kept += (kept.empty() ? "" : ", ") + k;
    interrupted.said = kept.empty() ? kKeptNothing : "; kept " + kept + "\n";
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void forgetTemporary(const std::string &path)
{
    changeInterrupted([&](Interrupted &s) { std::erase(s.temporaries, path); });
}

// Writes `text` to standard error with write(2) alone, as a signal handler may.
void writeAllOf(const char *text)
{
    for (size_t left = std::strlen(text); left > 0;) {
        ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Async-signal-safe apart from reading the state, which nothing changes
// meanwhile. The handler was reset on entry: the signal raised again ends
// the program once the handler returns.
void onInterrupt(int sig)
{
    int error = errno;
    if (::getpid() == interrupted.owner) {
        for (const std::string &t : interrupted.temporaries) ::unlink(t.c_str());
        writeAllOf(sig == SIGINT ? "zavrun: interrupted by SIGINT" : "zavrun: interrupted by SIGTERM");
        writeAllOf(interrupted.said.c_str());
    }
    ::raise(sig);
    errno = error;
}

}  // namespace

void cleanUpOnInterrupt()
{
    interrupted.owner = ::getpid();
    struct sigaction sa = {};
    sa.sa_handler = onInterrupt;
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void noteKept(const std::string &what)
{
    changeInterrupted([&](Interrupted &s) { s.kept.push_back(what); });
}

ReportFile::ReportFile(std::string path) : path_(std::move(path))
{
    if (path_.empty()) throw BadInput("a report file needs a name");
    struct stat st {};
    bool exists = ::stat(path_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw BadInput(cannotWrite(path_, EISDIR));
    if (exists && !S_ISREG(st.st_mode)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) throw BadInput(cannotWrite(path_, errno));
        return;
    }
    // A symbolic link is written through: the file it names is replaced.
    std::error_code error;
    target_ = exists ? std::filesystem::canonical(path_, error).string() : path_;
    if (error) target_ = path_;
    std::string pattern = directoryOf(target_) + "/." + baseOf(target_) + ".XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) throw BadInput(cannotWrite(path_, errno));
    temp_ = pattern;
    changeInterrupted([&](Interrupted &s) { s.temporaries.push_back(temp_); });
    // A new report gets the usual permissions, a replaced one keeps its own.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, exists ? (st.st_mode & 07777) : (0666 & ~mask));
}

ReportFile::~ReportFile()
{
    if (fd_ >= 0) ::close(fd_);
    if (temp_.empty()) return;
    ::unlink(temp_.c_str());
    forgetTemporary(temp_);
}

std::string ReportFile::write(const std::string &text)
{
    const char *at = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return cannotWrite(path_, n < 0 ? errno : ENOSPC);
        at += n;
        left -= static_cast<size_t>(n);
    }
    if (!temp_.empty() && ::fsync(fd_) != 0) return cannotWrite(path_, errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return cannotWrite(path_, errno);
    return "";
}

std::string ReportFile::commit()
{
    if (temp_.empty()) return "";
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return cannotWrite(path_, errno);
    forgetTemporary(temp_);
    temp_.clear();
    noteKept("report " + path_);
    return "";
}

std::vector<std::string> writeAll(const std::vector<std::pair<ReportFile *, std::string>> &files)
{
    std::vector<std::string> failures;
    for (const auto &[file, text] : files)
        if (std::string e = file->write(text); !e.empty()) failures.push_back(e);
    if (!failures.empty()) return failures;
    for (const auto &[file, text] : files)
        if (std::string e = file->commit(); !e.empty()) failures.push_back(e);
    return failures;
}

bool sameFile(const std::string &a, const std::string &b)
{
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ea, eb;
    auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ea);
    auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), eb);
    return !ea && !eb && ca == cb;
}

}  // namespace zavrun
