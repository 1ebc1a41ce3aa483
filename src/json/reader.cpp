/*
 * Reads JSON text into a Value in a single forward pass, without recursion. Parser::run reads one
 * value per round: a scalar goes straight to attach, while an opened container waits on stack_
 * until its closing bracket. attach puts a finished value into the innermost open container,
 * closes as many containers as end there, and tells run whether another value follows. Every step
 * shares the cursor pos_, and the first failure ends the parse.
 */
#include "json/reader.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii.hpp"
#include "json/utf8.hpp"

namespace quorvane::json {

namespace {

// Containers may nest this deep and no deeper. The reader keeps its own
// stack and a value is freed without recursion (value.cpp), so the limit
// guards memory and whatever walks the finished value recursively (a copy of
// it, for one) rather than the reader itself.
constexpr std::size_t maxDepth = 10000;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The offending byte as a quoted character, the way failure texts show it:
// printable ASCII as it is, controls as escapes, and a byte of 0x80 or more
// as the character with that number (so a byte-order mark shows as 'ï').
std::string quoteChar(unsigned char c) {
    std::string out = "'";
    switch (c) {
        case '\'': out += "\\'"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out.push_back(lowerHexDigit(c >> 4));
                out.push_back(lowerHexDigit(c));
            } else if (c < 0x7F) {
                out.push_back(static_cast<char>(c));
            } else if (c <= 0xA0 || c == 0xAD) {
                // Not printable: C1 controls, no-break space, soft hyphen.
                out += "\\u00";
                out.push_back(lowerHexDigit(c >> 4));
                out.push_back(lowerHexDigit(c));
            } else {
                // The byte's number is taken as a code point, so 0xEF is written as the two bytes
                // C3 AF.
                utf8::encode(out, c);
            }
    }
    out += "'";
    return out;
}

// Good for one run() only, which moves the result out. It holds a view of the text, so the text
// must outlive it.
class Parser {
public:
    Parser(std::string_view text, Trailing trailing, Text strings)
        : text_(text), trailing_(trailing), strings_(strings) {}

    Result<Value> run();

private:
    // A container still being filled. Its key waits here while the member's value is read, which
    // may itself open further frames above this one.
    struct Frame {
        Value container;
        std::string key;  // objects: the key of the member being read
    };

    bool atEnd() const { return pos_ >= text_.size(); }
    // Unchecked: callers test atEnd() first.
    char peek() const { return text_[pos_]; }
    void skipSpace() {
        while (!atEnd() && isSpace(peek())) ++pos_;
    }

    Failure endOfInput() const { return failure("unexpected end of JSON input"); }
    // Quotes the byte under the cursor, so pos_ must stand on the offending byte, not past it, and
    // not at the end of the text.
    Failure invalid(std::string_view context) const {
        return failure("invalid character " + quoteChar(static_cast<unsigned char>(peek())) + " " +
                       std::string(context));
    }

    Status openContainer(bool isObject, bool& closedAtOnce);
    Status readKeyAndColon();
    // With `kept`, as Text::Kept says; else repaired.
    Status readString(std::string& out, bool kept);
    Status readEscape(std::string& out, bool kept);
    bool readHex4(std::size_t at, char32_t& unit) const;
    Status readNumber(Value& out);
    Status readLiteral(std::string_view word, Value value, Value& out);
    Status readScalar(Value& out);
    // Adds the finished value to the innermost open container and reads up
    // to the next value; sets `more` false when the top level is complete.
    Status attach(Value& value, bool& more);

    std::string_view text_;
    Trailing trailing_;
    Text strings_;
    // Index of the next unread byte; it never exceeds text_.size(), which the subtractions from
    // the size rely on.
    std::size_t pos_ = 0;
    std::vector<Frame> stack_;
    // Set by attach once the stack is empty.
    Value finished_;
};

// Expects the cursor on the opening bracket. On success it stands after the closing bracket when
// closedAtOnce is set, otherwise at the first element of an array or after the first member's
// colon. The new frame stays on the stack in either case.
Status Parser::openContainer(bool isObject, bool& closedAtOnce) {
    // Tested before the push, so 10000 containers may be open at once and the next opening bracket
    // fails.
    if (stack_.size() >= maxDepth) {
        return failure("exceeded max depth");
    }
    ++pos_;
    Frame frame;
    if (isObject) {
        frame.container.data = Object{};
    } else {
        frame.container.data = Array{};
    }
    stack_.push_back(std::move(frame));
    skipSpace();
    if (atEnd()) return endOfInput();
    // A closing bracket in place of a value is accepted only here, right after the opening one.
    // After a comma a key or value is required, which is how "[1,]" and a trailing comma in an
    // object get rejected.
    closedAtOnce = peek() == (isObject ? '}' : ']');
    if (closedAtOnce) {
        ++pos_;
        return success();
    }
    if (isObject) return readKeyAndColon();
    return success();
}

// Reads a member up to and including its colon, after '{' as well as after a comma, leaving the
// key in the innermost frame.
Status Parser::readKeyAndColon() {
    skipSpace();
    if (atEnd()) return endOfInput();
    if (peek() != '"') return invalid("looking for beginning of object key string");
    std::string& key = stack_.back().key;
    // attach has moved the previous member's key out of this string, which leaves its content
    // unspecified, and readString only appends.
    key.clear();
    if (Status read = readString(key, false); !read) return read;
    skipSpace();
    if (atEnd()) return endOfInput();
    if (peek() != ':') return invalid("after object key");
    ++pos_;
    return success();
}

// Expects the cursor on the opening quotation mark and leaves it after the closing one. Text is
// appended to out piece by piece, so on failure out holds a partial string.
Status Parser::readString(std::string& out, bool kept) {
    ++pos_;  // the opening quotation mark
    for (;;) {
        if (atEnd()) return endOfInput();
        const unsigned char c = static_cast<unsigned char>(peek());
        if (c == '"') {
            ++pos_;
            return success();
        }
        if (c == '\\') {
            if (Status escape = readEscape(out, kept); !escape) return escape;
            continue;
        }
        // Control characters are legal in a string only as escapes; a raw line break fails here.
        if (c < 0x20) return invalid("in string literal");
        if (c < 0x80) {
            // Copy the run of plain bytes at once.
            std::size_t end = pos_ + 1;
            while (end < text_.size()) {
                const unsigned char d = static_cast<unsigned char>(text_[end]);
                if (d == '"' || d == '\\' || d < 0x20 || d >= 0x80) break;
                ++end;
            }
            out.append(text_.substr(pos_, end - pos_));
            pos_ = end;
            continue;
        }
        // An invalid sequence is consumed one byte at a time, so it can't swallow the closing
        // quotation mark: E2 82 followed by '"' gives two bad bytes, and then the string ends
        // normally.
        const utf8::Decoded decoded = utf8::decode(text_.substr(pos_));
        if (decoded.valid || kept) {
            out.append(text_.substr(pos_, decoded.width));
        } else {
            out.append(utf8::replacementText);
        }
        pos_ += decoded.width;
    }
}

// Looks ahead without moving the cursor, so a failed match leaves the text to be read normally.
// `at` must not lie beyond the end, or the subtraction would wrap. On failure unit may hold a
// partial number.
bool Parser::readHex4(std::size_t at, char32_t& unit) const {
    if (text_.size() - at < 4) return false;
    unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hexDigitValue(text_[i]);
        if (digit < 0) return false;
        unit = (unit << 4) | static_cast<char32_t>(digit);
    }
    return true;
}

// Reads one escape, starting on its backslash, and appends what it stands for.
Status Parser::readEscape(std::string& out, bool kept) {
    ++pos_;  // the backslash
    if (atEnd()) return endOfInput();
    const char c = peek();
    ++pos_;
    switch (c) {
        case '"': out.push_back('"'); return success();
        case '\\': out.push_back('\\'); return success();
        case '/': out.push_back('/'); return success();
        case 'b': out.push_back('\b'); return success();
        case 'f': out.push_back('\f'); return success();
        case 'n': out.push_back('\n'); return success();
        case 'r': out.push_back('\r'); return success();
        case 't': out.push_back('\t'); return success();
        case 'u': break;
        default:
            // Steps back onto the character after the backslash, so that the failure quotes it.
            --pos_;
            return invalid("in string escape code");
    }
    char32_t unit = 0;
    // Read digit by digit instead of through readHex4, because a failure here must tell the end of
    // input from a bad digit and quote that digit.
    for (int i = 0; i < 4; ++i) {
        if (atEnd()) return endOfInput();
        const int digit = hexDigitValue(peek());
        if (digit < 0) return invalid("in \\u hexadecimal character escape");
        unit = (unit << 4) | static_cast<char32_t>(digit);
        ++pos_;
    }
    if (unit < 0xD800 || unit > 0xDFFF) {
        utf8::encode(out, unit);
        return success();
    }
    // A high surrogate joins with an escaped low surrogate right after it.
    // Anything else leaves it alone: it becomes U+FFFD and whatever follows
    // is read on its own.
    char32_t low = 0;
    // Six bytes are needed for a whole second escape. The size test comes first because the
    // indexing after it is unchecked.
    if (unit <= 0xDBFF && text_.size() - pos_ >= 6 && text_[pos_] == '\\' && text_[pos_ + 1] == 'u' &&
        readHex4(pos_ + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
        pos_ += 6;
        utf8::encode(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (kept) {
        out.push_back('\xFF');
    } else {
        out.append(utf8::replacementText);
    }
    return success();
}

// Checks the syntax but converts nothing: the literal is stored as written, so no precision or
// range is lost here. It must start on '-' or a digit, and stops at the first byte that can't
// continue the number.
Status Parser::readNumber(Value& out) {
    const std::size_t start = pos_;
    if (peek() == '-') {
        ++pos_;
        if (atEnd()) return endOfInput();
        if (!isAsciiDigit(peek())) return invalid("in numeric literal");
    }
    // A leading zero stands alone. In "[012]" the number ends after 0, and attach then rejects the
    // '1' as a character after an array element.
    if (peek() == '0') {
        ++pos_;
    } else {
        while (!atEnd() && isAsciiDigit(peek())) ++pos_;
    }
    if (!atEnd() && peek() == '.') {
        ++pos_;
        if (atEnd()) return endOfInput();
        if (!isAsciiDigit(peek())) return invalid("after decimal point in numeric literal");
        while (!atEnd() && isAsciiDigit(peek())) ++pos_;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
        ++pos_;
        if (atEnd()) return endOfInput();
        if (peek() == '+' || peek() == '-') {
            ++pos_;
            if (atEnd()) return endOfInput();
        }
        if (!isAsciiDigit(peek())) return invalid("in exponent of numeric literal");
        while (!atEnd() && isAsciiDigit(peek())) ++pos_;
    }
    out.data = Number{std::string(text_.substr(start, pos_ - start))};
    return success();
}

// Compares from the first letter on, and the cursor stops at the first mismatch: "nulx" quotes 'x'
// and expects 'l'. What follows the word is left to the caller, so "[truex]" fails in attach.
Status Parser::readLiteral(std::string_view word, Value value, Value& out) {
    for (std::size_t i = 0; i < word.size(); ++i, ++pos_) {
        if (atEnd()) return endOfInput();
        if (peek() != word[i]) {
            return invalid("in literal " + std::string(word) + " (expecting " +
                           quoteChar(static_cast<unsigned char>(word[i])) + ")");
        }
    }
    out = std::move(value);
    return success();
}

// Picks the reader by the first byte. A stray ']' or ',' where a value should be ends up in the
// last failure.
Status Parser::readScalar(Value& out) {
    const char c = peek();
    if (c == '"') {
        std::string text;
        if (Status read = readString(text, strings_ == Text::Kept); !read) return read;
        out.data = std::move(text);
        return success();
    }
    if (c == '-' || isAsciiDigit(c)) return readNumber(out);
    if (c == 't') return readLiteral("true", Value{true}, out);
    if (c == 'f') return readLiteral("false", Value{false}, out);
    if (c == 'n') return readLiteral("null", Value{Null{}}, out);
    return invalid("looking for beginning of value");
}

// Each round stores one value and may close one container, which becomes the value of the next
// round. For "[[1]]", 1 goes into the inner array, the inner array into the outer one, and the
// outer one, with the stack empty, into finished_.
Status Parser::attach(Value& value, bool& more) {
    for (;;) {
        if (stack_.empty()) {
            finished_ = std::move(value);
            more = false;
            return success();
        }
        Frame& top = stack_.back();
        const bool isObject = std::holds_alternative<Object>(top.container.data);
        if (isObject) {
            // Appended without looking for an equal key, so duplicates stay in text order;
            // choosing among them is left to whoever reads the object.
            std::get<Object>(top.container.data).emplace_back(std::move(top.key), std::move(value));
        } else {
            std::get<Array>(top.container.data).push_back(std::move(value));
        }
        skipSpace();
        if (atEnd()) return endOfInput();
        const char c = peek();
        if (c == ',') {
            ++pos_;
            more = true;
            return isObject ? readKeyAndColon() : success();
        }
        if (c != (isObject ? '}' : ']')) {
            return invalid(isObject ? "after object key:value pair" : "after array element");
        }
        ++pos_;
        // top refers into stack_, so the container must be moved out before the pop destroys it.
        value = std::move(top.container);
        stack_.pop_back();
    }
}

Result<Value> Parser::run() {
    bool more = true;
    while (more) {
        skipSpace();
        if (atEnd()) return endOfInput();
        Value value;
        const char c = peek();
        if (c == '{' || c == '[') {
            bool closedAtOnce = false;
            if (Status opened = openContainer(c == '{', closedAtOnce); !opened) return failure(opened);
            // The container stays open on the stack, and the next round reads its first value.
            if (!closedAtOnce) continue;
            // An empty container is complete already, so it leaves the stack and is attached like
            // a scalar.
            value = std::move(stack_.back().container);
            stack_.pop_back();
        } else if (Status read = readScalar(value); !read) {
            return failure(read);
        }
        if (Status attached = attach(value, more); !attached) return failure(attached);
    }
    // With Ignored, nothing beyond the value's last byte has been read: attach returns before
    // skipping space once the stack is empty.
    if (trailing_ == Trailing::Rejected) {
        skipSpace();
        if (!atEnd()) return invalid("after top-level value");
    }
    // finished_ is a member, so without the explicit move it would be copied, nested values
    // included.
    return std::move(finished_);
}

}  // namespace

Result<Value> parse(std::string_view text, Trailing trailing, Text strings) {
    return Parser(text, trailing, strings).run();
}

}  // namespace quorvane::json
