// PATH for in-process tests of code that looks htpasswd up: replaced while
// the object lives, restored (or removed again) when it goes. One at a time,
// from the test's own thread.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvane::testing {

class ScopedPath {
public:
    ScopedPath() {
        const char* path = std::getenv("PATH");
        if (path != nullptr) saved_ = path;
    }
    ~ScopedPath() {
        if (saved_) {
            ::setenv("PATH", saved_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

    void set(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

private:
    std::optional<std::string> saved_;
};

}  // namespace quorvane::testing
