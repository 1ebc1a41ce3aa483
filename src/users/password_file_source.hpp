// The open password file as the readers of the file (the listing and the
// health view) read it: in order or, when it is a regular file, at offsets
// by the parts of a scan on other threads. It owns the file and the path its
// failure texts name, so it lives as long as its last reader; the file is
// closed when it goes. Reads at offsets are safe from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"
#include "platform/files.hpp"
#include "users/line_range_source.hpp"
#include "users/password_file_scanner.hpp"

namespace quorvane::users {

// A password file that is no regular file (a FIFO, a device) has no size to
// go by and may never end; no more than this of it is read.
inline constexpr std::size_t maxUnsizedRead = maxLineBuffer;

class PasswordFileSource final : public ByteSource, public PositionalSource {
public:
    PasswordFileSource(platform::File file, std::string path);

    const platform::FileStatus& status() const { return file_.status(); }

    // A regular file is on a local disk, so a plain read does not stall the
    // connection's thread for long. A directory fails here on POSIX systems.
    // Any other file is read without waiting: what it holds at the moment,
    // up to maxUnsizedRead, is all there is (a FIFO without a writer is
    // empty). Failure texts are "read PATH: " and the system's text.
    Result<std::size_t> read(std::span<char> buffer) override;

    // Only for a regular file.
    Result<std::size_t> readAt(std::span<char> buffer, std::uint64_t offset) const override;

private:
    platform::File file_;
    std::string path_;
    bool unsized_;      // neither a regular file nor a directory
    std::size_t left_;  // bytes still to be read, when unsized_
};

}  // namespace quorvane::users
