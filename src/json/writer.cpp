#include "json/writer.hpp"

#include <algorithm>
#include <cstring>

#include "common/ascii.hpp"
#include "json/escape_scan.hpp"
#include "json/utf8.hpp"

namespace quorvane::json {

namespace {

// Bytes that may need escaping and are not copied as they are without a
// closer look: controls, the quotation mark, the backslash, "<", ">", "&",
// and every byte of a multi-byte sequence (escaped when it is invalid or
// U+2028 or U+2029).
constexpr bool byteMayNeedEscaping(unsigned char byte) {
    return byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\' || byte == '<' || byte == '>' || byte == '&';
}

struct EscapeTable {
    bool mayNeedEscaping[256];  // one entry per byte value
    constexpr EscapeTable() : mayNeedEscaping() {
        for (int b = 0; b < 256; ++b) mayNeedEscaping[b] = byteMayNeedEscaping(static_cast<unsigned char>(b));
    }
};
constexpr EscapeTable escapeTable;

// Every output byte stands for at least one input byte and no input byte
// becomes more than this many.
constexpr std::size_t kMaxGrowth = 6;
static_assert(maxQuotedSize(1) == kMaxGrowth + 2);

char* writeUnicodeEscape(char* p, char32_t unit) {
    p[0] = '\\';
    p[1] = 'u';
    p[2] = lowerHexDigit(unit >> 12);
    p[3] = lowerHexDigit(unit >> 8);
    p[4] = lowerHexDigit(unit >> 4);
    p[5] = lowerHexDigit(unit);
    return p + 6;
}

char* writeShortEscape(char* p, char letter) {
    p[0] = '\\';
    p[1] = letter;
    return p + 2;
}

constexpr bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Writes the byte at text[i] (or the sequence it starts), which may need
// escaping, escaped or as it is; returns where the output ends and advances
// i past what was consumed.
char* writeByteThatMayNeedEscaping(char* p, std::string_view text, std::size_t& i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
        // Most three-byte sequences (Korean among them) are settled here: a
        // lead from E1 to EF and two continuation bytes is valid, except that
        // ED must stay below A0 (surrogates); E0 (overlongs) and E2 (which
        // holds U+2028 and U+2029) take the full decoding below.
        if (byte >= 0xE1 && byte != 0xE2 && byte <= 0xEF && text.size() - i >= 3) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            const auto third = static_cast<unsigned char>(text[i + 2]);
            if (isContinuation(second) && isContinuation(third) && (byte != 0xED || second < 0xA0)) {
                std::memcpy(p, text.data() + i, 3);
                i += 3;
                return p + 3;
            }
        }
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

// Escapes text[i, end) into p, which has room for kMaxGrowth bytes per byte
// from i to end and for a sequence that starts before end and runs up to 3
// bytes past it, which is taken whole. Returns where the output ends; i ends
// at end or just past that sequence. Clean text is checked and copied 8
// bytes at a time.
char* escapeRange(char* p, std::string_view text, std::size_t& i, std::size_t end) {
    const char* const data = text.data();
    // Only what this call writes is known to lie just before p: the room of
    // an earlier call may be in another piece.
    const std::size_t first = i;
    while (i < end) {
        if (end - i >= 8) {
            if (!escape_scan::wordHasByteToEscape(data + i)) {
                std::memcpy(p, data + i, 8);
                p += 8;
                i += 8;
                continue;
            }
        } else if (end - first >= 8) {
            // Fewer than 8 bytes are left: the word that ends at `end` is
            // checked instead. When it is clean, so are the bytes it shares
            // with what this call has written, which were therefore copied as
            // they are; writing it over them changes nothing.
            if (!escape_scan::wordHasByteToEscape(data + end - 8)) {
                const std::size_t left = end - i;
                std::memcpy(p + left - 8, data + end - 8, 8);
                p += left;
                i = end;
                return p;
            }
        }
        const unsigned char byte = static_cast<unsigned char>(data[i]);
        if (!escapeTable.mayNeedEscaping[byte]) {
            *p++ = static_cast<char>(byte);
            ++i;
            continue;
        }
        p = writeByteThatMayNeedEscaping(p, text, i);
    }
    return p;
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
    // Room for the text at its widest, cut back to what was written.
    const std::size_t at = out.size();
    out.resize(at + maxQuotedSize(text.size()));
    char* p = out.data() + at;
    *p++ = '"';
    if (char* const copied = escape_scan::copyShortCleanText(p, text)) {
        p = copied;
    } else {
        std::size_t i = 0;
        p = escapeRange(p, text, i, text.size());
    }
    *p++ = '"';
    out.resize(static_cast<std::size_t>(p - out.data()));
}

namespace {

// With pieces storage the first pieces are 64 KiB (or one of the expected
// size) and, from 512 KiB of text on, as large as the text so far, from 1 MiB
// to 8 MiB (more when one value needs it). A piece of 1 MiB or more has a
// mapping of its own (platform::returnLargeBlocksToTheSystem), which goes
// back to the system when the reply is sent.
constexpr std::size_t kSmallPiece = 64 * 1024;
constexpr std::size_t kSmallPiecesUpTo = 512 * 1024;
constexpr std::size_t kLargePieceMin = 1024 * 1024;
constexpr std::size_t kLargePieceMax = 8 * 1024 * 1024;
constexpr std::size_t kFirstPieceMax = 64 * 1024 * 1024;
// How much more of a piece is made writable at a time.
constexpr std::size_t kFillStep = 64 * 1024;

// The size of the next piece after `written` bytes in pieces: small ones
// first; then as large as the text so far, so the room left unused at the
// end stays below what is written, capped so that it stays small beside a
// long text too.
std::size_t nextPieceSize(std::size_t written) {
    if (written < kSmallPiecesUpTo) return kSmallPiece;
    return std::clamp(written, kLargePieceMin, kLargePieceMax);
}

}  // namespace

Writer::Writer(Storage storage, std::size_t expectedSize) : storage_(storage) {
    if (storage_ != Storage::pieces) return;
    if (expectedSize >= kLargePieceMin) {
        // A guess that is far off (a file of gigabytes) must not reserve
        // more than the system will give.
        startPiece(std::min(expectedSize, kFirstPieceMax), 0);
    } else {
        out_.resize(kSmallPiece);
    }
}

void Writer::startPiece(std::size_t size, std::size_t bytes) {
    out_ = std::string();
    out_.reserve(size);
    at_ = 0;
    out_.resize(std::min(out_.capacity(), std::max(bytes, kFillStep)));
}

void Writer::grow(std::size_t bytes) {
    if (storage_ == Storage::oneString) {
        // Grows like any string: what is written moves to the larger buffer.
        out_.resize(std::max({at_ + bytes, 2 * out_.size(), std::size_t{64}}));
        return;
    }
    if (out_.capacity() - at_ >= bytes) {
        // A piece's memory is reserved whole, but it is filled (and so
        // faulted in) a stretch at a time, just before that stretch is
        // written and while it is still in the cache; the unused end of the
        // last piece is never touched.
        out_.resize(std::min(out_.capacity(), at_ + std::max(bytes, kFillStep)));
        return;
    }
    out_.resize(at_);
    written_ += at_;
    pieces_.push_back(std::move(out_));
    startPiece(std::max(nextPieceSize(written_), bytes), bytes);
}

std::vector<std::string> Writer::joinArray(std::vector<Writer>&& parts) {
    // A comma is due after a part's last element, so a part that needs none
    // holds no element (the first one holds the opening bracket regardless).
    // The bytes between parts go into the room the last piece has left, so
    // that no piece grows.
    const auto append = [](std::vector<std::string>& pieces, char byte) {
        if (pieces.back().size() == pieces.back().capacity()) {
            pieces.emplace_back(1, byte);
        } else {
            pieces.back().push_back(byte);
        }
    };
    bool elements = parts.front().needComma_;
    std::vector<std::string> pieces = std::move(parts.front()).takePieces();
    for (std::size_t k = 1; k < parts.size(); ++k) {
        if (!parts[k].needComma_) continue;
        if (elements) append(pieces, ',');
        elements = true;
        for (std::string& piece : std::move(parts[k]).takePieces()) pieces.push_back(std::move(piece));
    }
    append(pieces, ']');
    return pieces;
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

void Writer::quotedInSegments(std::string_view text, char after) {
    const std::size_t size = text.size();
    char* p = room(2);
    if (needComma_) *p++ = ',';
    *p++ = '"';
    wrote(p);
    std::size_t i = 0;
    while (i < size) {
        // The worst case of one segment; a multi-byte sequence may run up to
        // 3 bytes past its end.
        const std::size_t end = std::min(size, i + shortText);
        p = room(kMaxGrowth * (std::min(size, end + 3) - i));
        p = escapeRange(p, text, i, end);
        wrote(p);
    }
    p = room(2);
    *p++ = '"';
    if (after != '\0') *p++ = after;
    wrote(p);
}

char* Writer::escape(char* p, std::string_view text) {
    std::size_t i = 0;
    return escapeRange(p, text, i, text.size());
}

Writer& Writer::integer(std::int64_t number) { return bareValue(std::to_string(number)); }

Writer& Writer::null() { return bareValue("null"); }

Writer& Writer::bareValue(std::string_view text) {
    char* p = room(text.size() + 1);
    if (needComma_) *p++ = ',';
    std::memcpy(p, text.data(), text.size());
    wrote(p + text.size());
    needComma_ = true;
    return *this;
}

}  // namespace quorvane::json
