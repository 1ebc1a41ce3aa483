// The one owner of an operating-system handle: a file descriptor on POSIX
// systems, a HANDLE on Windows. Closes what it holds when it goes; moving it
// hands the handle on. One owner is used from one thread at a time.
#pragma once

#include <cstdint>
#include <utility>

namespace quorvane::platform {

// A descriptor or handle as an integer wide enough for both kinds. -1 means
// none on both (Windows' INVALID_HANDLE_VALUE is -1 as well).
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle noHandle = -1;

// Closes `handle`; errors are ignored (there is nothing left to do with it).
void closeHandle(NativeHandle handle);

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(NativeHandle handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, noHandle)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, noHandle);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    NativeHandle get() const { return handle_; }
    explicit operator bool() const { return handle_ != noHandle; }
    // Gives the handle up without closing it.
    NativeHandle release() { return std::exchange(handle_, noHandle); }
    void reset(NativeHandle handle = noHandle) {
        if (handle_ != noHandle) closeHandle(handle_);
        handle_ = handle;
    }

private:
    NativeHandle handle_ = noHandle;
};

}  // namespace quorvane::platform
