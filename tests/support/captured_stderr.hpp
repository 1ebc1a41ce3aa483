// Standard error sent to a fresh temporary file, for tests of code that logs
// in process. One at a time; restore() before asserting, so that test output
// is seen again.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace quorvane::testing {

// Everything the file open as fd holds, read from its start.
inline std::string contentsOf(int fd) {
    std::string out;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    return out;
}

// Points standard error at a fresh temporary file for the life of the object.
class CapturedStandardError {
public:
    CapturedStandardError() {
        char name[] = "/tmp/quorvane-log-XXXXXX";
        file_ = ::mkstemp(name);
        ::unlink(name);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_, STDERR_FILENO);
    }
    ~CapturedStandardError() {
        restore();
        ::close(file_);
    }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::string text() const { return contentsOf(file_); }

private:
    int file_ = -1;
    int saved_ = -1;
};

}  // namespace quorvane::testing
