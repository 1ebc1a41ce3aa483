#include "json/writer.hpp"

#include <algorithm>
#include <cstring>

#include "json/utf8.hpp"

namespace quorvane::json {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Bytes that are not copied as they are without a closer look: controls,
// the quotation mark, the backslash, "<", ">", "&", and every byte of a
// multi-byte sequence (which must be checked for validity and for U+2028
// and U+2029).
constexpr bool needsCare(unsigned char byte) {
    return byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\' || byte == '<' || byte == '>' || byte == '&';
}

struct CareTable {
    bool entries[256];
    constexpr CareTable() : entries() {
        for (int b = 0; b < 256; ++b) entries[b] = needsCare(static_cast<unsigned char>(b));
    }
};
constexpr CareTable careTable;

constexpr std::uint64_t everyByte(unsigned char byte) { return 0x0101010101010101ull * byte; }
constexpr std::uint64_t highBits = everyByte(0x80);

// Whether any byte of the word is zero.
constexpr bool hasZeroByte(std::uint64_t word) { return ((word - everyByte(0x01)) & ~word & highBits) != 0; }

// Whether any of the 8 bytes of `word` needs care. Exact as a yes/no answer,
// whatever the byte order of the load.
constexpr bool wordNeedsCare(std::uint64_t word) {
    // Bytes from 0x80 up, and bytes below 0x20 (once no high bit is set, the
    // subtraction borrows into a byte's high bit exactly when a byte is < 0x20).
    if ((word & highBits) != 0 || ((word - everyByte(0x20)) & highBits) != 0) return true;
    return hasZeroByte(word ^ everyByte('"')) || hasZeroByte(word ^ everyByte('\\')) ||
           hasZeroByte(word ^ everyByte('<')) || hasZeroByte(word ^ everyByte('>')) ||
           hasZeroByte(word ^ everyByte('&'));
}

// Every output byte stands for at least one input byte and no input byte
// becomes more than this many.
constexpr std::size_t kMaxGrowth = 6;
// Text is escaped in segments of this many bytes, so the room made ahead in
// `out` stays small for a long text.
constexpr std::size_t kSegment = 512;

char* writeUnicodeEscape(char* p, char32_t unit) {
    p[0] = '\\';
    p[1] = 'u';
    p[2] = hexDigits[(unit >> 12) & 0xF];
    p[3] = hexDigits[(unit >> 8) & 0xF];
    p[4] = hexDigits[(unit >> 4) & 0xF];
    p[5] = hexDigits[unit & 0xF];
    return p + 6;
}

char* writeShortEscape(char* p, char letter) {
    p[0] = '\\';
    p[1] = letter;
    return p + 2;
}

// Escapes the byte (or the sequence it starts) at text[i] into p; returns
// where the output ends and advances i past what was consumed.
char* writeCared(char* p, std::string_view text, std::size_t& i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
        const utf8::Decoded decoded = utf8::decode(text.substr(i));
        const std::size_t width = decoded.width;
        i += width;
        if (!decoded.valid) return writeUnicodeEscape(p, utf8::replacementCharacter);
        // Line terminators for JavaScript, though not for JSON.
        if (decoded.rune == 0x2028 || decoded.rune == 0x2029) return writeUnicodeEscape(p, decoded.rune);
        std::memcpy(p, text.data() + i - width, width);
        return p + width;
    }
    ++i;
    switch (byte) {
        case '"': return writeShortEscape(p, '"');
        case '\\': return writeShortEscape(p, '\\');
        case '\b': return writeShortEscape(p, 'b');
        case '\f': return writeShortEscape(p, 'f');
        case '\n': return writeShortEscape(p, 'n');
        case '\r': return writeShortEscape(p, 'r');
        case '\t': return writeShortEscape(p, 't');
        // Other controls, and "<", ">", "&": kept out of the text so that a
        // reply can never close a <script> element or start an entity when
        // embedded in HTML.
        default: return writeUnicodeEscape(p, byte);
    }
}

// Appends text as a quoted string to `out`, which offers room(n) and
// wrote(end). The text goes in segments, so the room asked for stays small
// for a long text; clean text is checked and copied 8 bytes at a time.
template <class Out>
void appendQuoted(Out& out, std::string_view text) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    char* p = out.room(1);
    *p++ = '"';
    out.wrote(p);
    std::size_t i = 0;
    while (i < size) {
        // The worst case of one segment; a multi-byte sequence may run up to
        // 3 bytes past its end.
        const std::size_t end = std::min(size, i + kSegment);
        p = out.room(kMaxGrowth * (std::min(size, end + 3) - i));
        while (i < end) {
            if (end - i >= 8) {
                std::uint64_t word;
                std::memcpy(&word, data + i, sizeof word);
                if (!wordNeedsCare(word)) {
                    std::memcpy(p, &word, sizeof word);
                    p += 8;
                    i += 8;
                    continue;
                }
            }
            const unsigned char byte = static_cast<unsigned char>(data[i]);
            if (!careTable.entries[byte]) {
                *p++ = static_cast<char>(byte);
                ++i;
                continue;
            }
            p = writeCared(p, text, i);
        }
        out.wrote(p);
    }
    p = out.room(1);
    *p++ = '"';
    out.wrote(p);
}

// A plain string as the target of appendQuoted: room is made by resizing,
// and what was not written is cut off again.
class StringOut {
public:
    explicit StringOut(std::string& out) : out_(out), at_(out.size()) {}
    ~StringOut() { out_.resize(at_); }
    StringOut(const StringOut&) = delete;
    StringOut& operator=(const StringOut&) = delete;
    char* room(std::size_t bytes) {
        if (out_.size() - at_ < bytes) out_.resize(at_ + bytes);
        return out_.data() + at_;
    }
    void wrote(char* end) { at_ = static_cast<std::size_t>(end - out_.data()); }

private:
    std::string& out_;
    std::size_t at_;
};

}  // namespace

void appendString(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    StringOut target(out);
    appendQuoted(target, text);
}

namespace {

constexpr std::size_t kSmallPiece = 64 * 1024;
constexpr std::size_t kLargePiece = 1024 * 1024;
constexpr std::size_t kSmallPiecesUpTo = 512 * 1024;

}  // namespace

Writer::Writer(Storage storage) : storage_(storage) {
    if (storage_ == Storage::pieces) out_.resize(kSmallPiece);
}

void Writer::grow(std::size_t bytes) {
    if (storage_ == Storage::oneString) {
        // Grows like any string: what is written moves to the larger buffer.
        out_.resize(std::max({at_ + bytes, 2 * out_.size(), std::size_t{64}}));
        return;
    }
    out_.resize(at_);
    written_ += at_;
    pieces_.push_back(std::move(out_));
    out_ = std::string(std::max(written_ < kSmallPiecesUpTo ? kSmallPiece : kLargePiece, bytes), '\0');
    at_ = 0;
}

std::string Writer::take() && {
    out_.resize(at_);
    return std::move(out_);
}

std::vector<std::string> Writer::takePieces() && {
    out_.resize(at_);
    pieces_.push_back(std::move(out_));
    return std::move(pieces_);
}

void Writer::comma() {
    if (!needComma_) return;
    char* p = room(1);
    *p++ = ',';
    wrote(p);
    needComma_ = false;
}

void Writer::put(char c) {
    char* p = room(1);
    *p++ = c;
    wrote(p);
}

Writer& Writer::beginArray() {
    comma();
    put('[');
    return *this;
}

Writer& Writer::endArray() {
    put(']');
    needComma_ = true;
    return *this;
}

Writer& Writer::beginObject() {
    comma();
    put('{');
    return *this;
}

Writer& Writer::endObject() {
    put('}');
    needComma_ = true;
    return *this;
}

Writer& Writer::key(std::string_view name) {
    comma();
    appendQuoted(*this, name);
    put(':');
    return *this;
}

Writer& Writer::string(std::string_view text) {
    comma();
    appendQuoted(*this, text);
    needComma_ = true;
    return *this;
}

Writer& Writer::integer(std::int64_t number) {
    comma();
    const std::string digits = std::to_string(number);
    char* p = room(digits.size());
    std::memcpy(p, digits.data(), digits.size());
    wrote(p + digits.size());
    needComma_ = true;
    return *this;
}

}  // namespace quorvane::json
