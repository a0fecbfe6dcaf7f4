// Report files written whole or not at all; see files.h.
#include "files.h"

#include "params.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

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
    // A new report gets the usual permissions, a replaced one keeps its own.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, exists ? (st.st_mode & 07777) : (0666 & ~mask));
}

ReportFile::~ReportFile()
{
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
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
    temp_.clear();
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
