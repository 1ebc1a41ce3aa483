// The compact JSON writer. Text is escaped so that the output is safe to
// embed in HTML: quotation mark and backslash with a backslash; \b \f \n \r
// \t short escapes; other controls below U+0020 and "<", ">", "&" as \u00XX
// (lower-case hex); U+2028 and U+2029 as \u2028 and \u2029; each byte outside
// a valid UTF-8 sequence as \ufffd; everything else as it is. These rules are
// kept byte for byte: the replies' existing clients see exactly these bytes.
// appendString is a pure function; a Writer belongs to the one caller
// building its value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/escape_scan.hpp"

namespace quorvane::json {

// Appends text as a quoted JSON string, as Writer::string writes it.
void appendString(std::string& out, std::string_view text);

// The most bytes appendString can add for a text of `size` bytes.
constexpr std::size_t maxQuotedSize(std::size_t size) { return 6 * size + 2; }

// An object key that needs no escaping (printable ASCII but '"', '\\', '<',
// '>' and '&'), checked when the program is compiled: a key written for
// every element of a long array costs no escaping.
class Key {
public:
    consteval explicit Key(std::string_view name) : name_(name) {
        for (const char c : name) {
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
                throw "a json::Key must need no escaping";
            }
        }
    }
    constexpr std::string_view name() const { return name_; }

private:
    std::string_view name_;
};

// Builds one value in memory. Commas are placed automatically; the caller
// keeps the nesting balanced.
class Writer {
public:
    // What the text is kept in.
    enum class Storage {
        oneString,  // one string that grows as needed: short values
        pieces,     // pieces that are never copied once written: long values
    };

    // With pieces storage, a text expected to reach `expectedSize` bytes
    // starts in one piece of about that size (from 1 MiB to 64 MiB), so a
    // long text whose size is known ahead stays in one block; room it leaves
    // unused is never touched and takes no memory.
    explicit Writer(Storage storage = Storage::oneString, std::size_t expectedSize = 0);

    // The calls that write values are inline (the listing makes four per
    // entry), short texts in one room and a clean name of 8 to 16 bytes
    // copied after one check (escape_scan::copyShortCleanText).
    Writer& beginArray() { return open('['); }
    Writer& endArray() { return close(']'); }
    Writer& beginObject() { return open('{'); }
    Writer& endObject() { return close('}'); }
    // Inside an object, before its value.
    Writer& key(std::string_view name) {
        quoted(name, ':');
        needComma_ = false;
        return *this;
    }
    Writer& key(Key name) {
        const std::string_view text = name.name();
        char* p = room(text.size() + 4);
        if (needComma_) *p++ = ',';
        *p++ = '"';
        std::memcpy(p, text.data(), text.size());
        p += text.size();
        *p++ = '"';
        *p++ = ':';
        wrote(p);
        needComma_ = false;
        return *this;
    }
    Writer& string(std::string_view text) {
        quoted(text, '\0');
        needComma_ = true;
        return *this;
    }
    Writer& integer(std::int64_t number);
    Writer& null();

    // The compact text, without a trailing line feed. Only for oneString.
    std::string take() &&;
    // The text so far. Only for oneString.
    std::string_view text() const { return std::string_view(out_.data(), at_); }

    // The compact text as pieces to be sent in order, without a trailing line
    // feed; never empty. With pieces storage a short value is one piece of
    // 64 KiB at most, from the allocator's reusable blocks; a long one is in
    // pieces of megabytes that go back to the system when freed (see
    // writer.cpp). No byte is ever moved once written, and only the last
    // piece has unused room at its end.
    std::vector<std::string> takePieces() &&;

    // Ends the array that parts.front() began (with beginArray) and whose
    // further elements the other parts hold in order, each a run of values
    // (which a writer separates with commas like elements): the pieces of
    // what one writer writing every element would give. For pieces storage;
    // there is at least one part.
    static std::vector<std::string> joinArray(std::vector<Writer>&& parts);

private:
    // The longest text written in one go; a longer one goes in segments of
    // this size, so that the room made ahead for its escaping stays small.
    static constexpr std::size_t shortText = 512;

    // Room for `bytes` more at out_.data() + at_.
    char* room(std::size_t bytes) {
        if (out_.size() - at_ < bytes) grow(bytes);
        return out_.data() + at_;
    }
    // Everything up to `end` (inside the room last made) is written.
    void wrote(char* end) { at_ = static_cast<std::size_t>(end - out_.data()); }
    void grow(std::size_t bytes);
    // Makes a fresh piece of `size` bytes the current one, with room for
    // `bytes` made writable.
    void startPiece(std::size_t size, std::size_t bytes);
    // Writes `c`, after the comma a value before it at this level asks for.
    Writer& open(char c) {
        char* p = room(2);
        if (needComma_) *p++ = ',';
        *p++ = c;
        wrote(p);
        needComma_ = false;
        return *this;
    }
    Writer& close(char c) {
        char* p = room(1);
        *p++ = c;
        wrote(p);
        needComma_ = true;
        return *this;
    }
    // Writes the comma due, text as a quoted string, then `after` unless it
    // is '\0'. Short texts (most values) are inline here, in one room.
    void quoted(std::string_view text, char after) {
        if (text.size() > shortText) return quotedInSegments(text, after);
        char* p = room(maxQuotedSize(text.size()) + 2);
        if (needComma_) *p++ = ',';
        *p++ = '"';
        char* const copied = escape_scan::copyShortCleanText(p, text);
        p = copied != nullptr ? copied : escape(p, text);
        *p++ = '"';
        if (after != '\0') *p++ = after;
        wrote(p);
    }
    void quotedInSegments(std::string_view text, char after);
    // Writes a value that needs no quoting or escaping (a number, null) as it
    // is, after a comma where one is due.
    Writer& bareValue(std::string_view text);
    // Writes text escaped at p, which has room for maxQuotedSize(text.size())
    // bytes; returns the end of what it wrote.
    static char* escape(char* p, std::string_view text);

    Storage storage_;
    std::vector<std::string> pieces_;  // the pieces before the current one
    std::string out_;                  // the current piece; [0, at_) is written
    std::size_t at_ = 0;
    std::size_t written_ = 0;          // bytes in pieces_
    bool needComma_ = false;
};

}  // namespace quorvane::json
