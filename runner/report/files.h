// Report files written whole or not at all: each goes to a temporary file
// beside its target and is renamed into place once every one is complete.
// An interrupt (SIGINT, SIGTERM) removes the temporary files and says what
// was kept before zavrun ends by the signal.
#ifndef ZAVRUN_FILES_H
#define ZAVRUN_FILES_H

#include <string>
#include <utility>
#include <vector>

namespace zavrun {

class ReportFile {
public:
    // Opens a temporary file beside `path` (or `path` itself where it
    // exists and is not a regular file: a device or a pipe takes the text
    // as it is written). Throws BadInput naming the path and the reason
    // when neither can be opened, so a run that cannot leave its report is
    // refused before it starts.
    explicit ReportFile(std::string path);
    ReportFile(const ReportFile &) = delete;
    ReportFile &operator=(const ReportFile &) = delete;
    // Removes the temporary file unless it was renamed into place.
    ~ReportFile();

    const std::string &path() const { return path_; }

    // Writes `text` whole and closes the file, every step checked; "" on
    // success, else "cannot write PATH: reason".
    std::string write(const std::string &text);

    // Renames the written temporary file over the target; "" or the reason.
    std::string commit();

private:
    std::string path_;
    std::string target_;  // the file replaced: `path_`, or the file a link names
    std::string temp_;    // empty when writing `path_` itself
    int fd_ = -1;
};

// Writes each file's text; only when every write succeeded are they renamed
// into place, so a failure leaves every target as it was. Returns one line
// per failure ("cannot write x.html: No space left on device").
std::vector<std::string> writeAll(const std::vector<std::pair<ReportFile *, std::string>> &files);

// Makes SIGINT and SIGTERM remove the temporary report files and say what
// was kept ("zavrun: interrupted by SIGINT; kept report x.json"), then end
// the program by the signal. Worker processes forked later end silently.
void cleanUpOnInterrupt();

// Adds what was kept to what an interrupt says: "run 12 in sqlite:x.db".
void noteKept(const std::string &what);

// Whether two paths name the same file (an existing one by its device and
// inode, a new one by its absolute path with symbolic links resolved).
bool sameFile(const std::string &a, const std::string &b);

}  // namespace zavrun

#endif
