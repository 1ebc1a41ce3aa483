// One part of a password file cut at line boundaries, for a scan in parts:
// the lines that start in [begin, end) of a file read at offsets, handed out
// as a ByteSource for scanPasswordFile. Parts whose ranges adjoin hand out
// every line of the file exactly once, whole and in order: a part skips the
// line it begins inside (its predecessor finishes that one) and reads past
// its end to finish its own last line. One LineRangeSource belongs to one
// scan; several may read the same file concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "users/password_file_scanner.hpp"

namespace quorvane::users {

// Where the bytes of a file come from, read at offsets.
class PositionalSource {
public:
    virtual ~PositionalSource() = default;
    // Reads up to buffer.size() bytes (buffer is never empty) from `offset`;
    // fewer only at the source's end, 0 past it. A failure ends the scan
    // with its text. Safe to call from several threads concurrently.
    virtual Result<std::size_t> readAt(std::span<char> buffer, std::uint64_t offset) const = 0;
};

// The end of a range that runs to the end of the file, however long it is.
inline constexpr std::uint64_t toTheEnd = UINT64_MAX;

class LineRangeSource final : public ByteSource {
public:
    // The lines that start at an offset in [begin, end); none when begin >=
    // end. Every read failure of `file` is passed on unchanged.
    LineRangeSource(const PositionalSource& file, std::uint64_t begin, std::uint64_t end);
    Result<std::size_t> read(std::span<char> buffer) override;

private:
    const PositionalSource& file_;
    std::uint64_t at_;        // the next offset to read
    std::uint64_t end_;
    bool findingStart_;       // at_ still lies in the line the range begins inside
    bool ended_;
};

}  // namespace quorvane::users
