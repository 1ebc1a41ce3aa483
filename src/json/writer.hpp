// The compact JSON writer. Text is escaped so that the output is safe to
// embed in HTML: quotation mark and backslash with a backslash; \b \f \n \r
// \t short escapes; other controls below U+0020 and "<", ">", "&" as \u00XX
// (lower-case hex); U+2028 and U+2029 as \u2028 and \u2029; each byte outside
// a valid UTF-8 sequence as \ufffd; everything else as it is. appendString is
// a pure function; a Writer belongs to the one caller building its value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::json {

// Appends text as a quoted JSON string.
void appendString(std::string& out, std::string_view text);

// The most bytes writeEscaped can write for a text of `size` bytes.
constexpr std::size_t maxEscapedSize(std::size_t size) { return 6 * size; }

// Writes text escaped as inside a JSON string, without the quotation marks,
// at `out`, which has room for maxEscapedSize(text.size()) bytes; returns the
// end of what was written. For writers that lay out fixed text around it.
char* writeEscaped(char* out, std::string_view text);

// The most bytes appendString can add for a text of `size` bytes.
constexpr std::size_t maxQuotedSize(std::size_t size) { return maxEscapedSize(size) + 2; }

// Builds one value in memory. Commas are placed automatically; the caller
// keeps the nesting balanced.
class Writer {
public:
    // What the text is kept in.
    enum class Storage {
        oneString,  // one string that grows as needed: short values
        pieces,     // pieces that are never copied once written: long values
    };

    // With pieces storage, a text expected to reach `expectedSize` bytes (1
    // MiB or more) starts in one piece of that size, rounded up to whole
    // large pages, so a long text whose size is known ahead stays in one
    // block; room it leaves unused is never touched and takes no memory.
    explicit Writer(Storage storage = Storage::oneString, std::size_t expectedSize = 0);

    Writer& beginArray();
    Writer& endArray();
    Writer& beginObject();
    Writer& endObject();
    Writer& key(std::string_view name);  // inside an object, before its value
    Writer& string(std::string_view text);
    Writer& integer(std::int64_t number);

    // The compact text, without a trailing line feed. Only for oneString.
    std::string take() &&;
    // The text so far. Only for oneString.
    std::string_view text() const { return std::string_view(out_.data(), at_); }

    // The compact text as pieces to be sent in order, without a trailing line
    // feed; never empty. With pieces storage the first ones are 64 KiB (or
    // one of the expected size) and, from 512 KiB of text on, as large as the
    // text so far, from 1 MiB to 8 MiB (more when one value needs it),
    // rounded up to whole large pages (platform::largePageCapacity), so a
    // short value stays in the allocator's reusable blocks and a long one
    // takes blocks that go back to the system when freed, backed by large
    // pages where the system has them; the room left unused stays below the
    // text and a large page, or the expected size (untouched room takes no
    // memory). Each piece is
    // allocated at its full size before it is written, so no byte is ever
    // moved; only the last piece has unused room at its end.
    std::vector<std::string> takePieces() &&;

    // Room for `bytes` more at cursor(); for the escaping code.
    char* room(std::size_t bytes) {
        if (out_.size() - at_ < bytes) grow(bytes);
        return out_.data() + at_;
    }
    // Everything up to `end` (inside the room last made) is written.
    void wrote(char* end) { at_ = static_cast<std::size_t>(end - out_.data()); }

private:
    void grow(std::size_t bytes);
    // Makes a fresh piece of `size` bytes the current one, with room for
    // `bytes` made writable.
    void startPiece(std::size_t size, std::size_t bytes);
    void comma();  // if one is due
    void put(char c);

    Storage storage_;
    std::vector<std::string> pieces_;  // the pieces before the current one
    std::string out_;                  // the current piece; [0, at_) is written
    std::size_t at_ = 0;
    std::size_t written_ = 0;          // bytes in pieces_
    bool needComma_ = false;
};

}  // namespace quorvane::json
