// The reading rules of the password file: which lines are entries and what
// name each entry carries. The rules are kept byte for byte as they are:
// the listing's existing clients rely on exactly these names. The scanner is
// a pure function over a byte source, so it runs the same over the file, a
// string in a test or a fuzzer's input. Safe from any thread for distinct
// sources.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "common/result.hpp"

namespace quorvane::users {

// Where the scanner's bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to buffer.size() bytes (buffer is never empty) and returns how
    // many; 0 means the source has ended. A failure ends the scan, its text
    // becoming the scan's failure text.
    virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

// A line must be shorter than this, not counting its line feed; a carriage
// return before the line feed counts. It is also the size of the scanner's
// one buffer, so a file is read in blocks of this size.
inline constexpr std::size_t maxLineBuffer = 64 * 1024;

// The failure text for a line that does not fit the largest buffer.
inline constexpr std::string_view lineTooLongText = "line scanner: token too long";

// Where the scanner hands its entries, one name at a time and in file order.
class EntrySink {
public:
    virtual ~EntrySink() = default;
    // `line` is the entry's whole line without its line ending, `name` its
    // beginning up to the first ":" (all of it when there is none, so the
    // line holds a ":" exactly when name.size() < line.size()). The bytes
    // are valid only during the call.
    virtual void entry(std::string_view name, std::string_view line) = 0;
};

// Scans the whole source: lines end at a line feed, a carriage return just
// before it is dropped, and a last line without a line feed counts. Empty
// lines and lines whose first byte is "#" are skipped; every other line is
// an entry whose name is the text before its first ":" (the whole line when
// there is none). Nothing is trimmed, names may be empty or repeat, and
// bytes are kept as they are (a byte-order mark stays in the first name).
// Hands each entry to `sink` as soon as its line is complete, and returns
// success, or a failure: the source's read failure, or lineTooLongText for a
// line of maxLineBuffer bytes or more (the last line included). After a
// failure the entries already handed over are to be discarded.
Status scanPasswordFile(ByteSource& source, EntrySink& sink);

}  // namespace quorvane::users
