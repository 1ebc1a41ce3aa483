/*
 * Adapts an open file to the scanner's reads, in order against a byte budget or at offsets without
 * one, and puts the path into failure texts.
 */
#include "users/password_file_source.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quorvane::users {

// The initialisers run in the members' declaration order: file_ must come before unsized_, and
// unsized_ before left_.
PasswordFileSource::PasswordFileSource(platform::File file, std::string path)
    : file_(std::move(file)),
      path_(std::move(path)),
      unsized_(!file_.status().isRegular && !file_.status().isDirectory),
      left_(unsized_ ? maxUnsizedRead : SIZE_MAX) {}

Result<std::size_t> PasswordFileSource::read(std::span<char> buffer) {
    if (left_ == 0) return std::size_t{0};
    Result<std::size_t> got = file_.read(buffer.first(std::min(buffer.size(), left_)));
    if (!got) {
        // Reported as the end, so the scanner keeps the entries already read instead of failing.
        if (unsized_ && got.kind() == ErrorKind::temporary) return std::size_t{0};
        return failure("read " + path_ + ": " + got.error());
    }
    // After 1000 bytes of 65536, 64536 remain; at zero the next read reports the end.
    if (unsized_) left_ -= *got;
    return got;
}

Result<std::size_t> PasswordFileSource::readAt(std::span<char> buffer, std::uint64_t offset) const {
    Result<std::size_t> got = file_.readAt(buffer, offset);
    if (!got) return failure("read " + path_ + ": " + got.error());
    return got;
}

}  // namespace quorvane::users
