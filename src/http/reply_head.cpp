#include "http/reply_head.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "http/field_syntax.hpp"
#include "http/header_tokens.hpp"

namespace quorvane::http {

namespace {

bool bodyAllowedForStatus(int status) { return !((status >= 100 && status < 200) || status == 204 || status == 304); }

std::optional<std::uint64_t> parseLength(std::string_view text) {
    text = trimSpaceAndTab(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Writes a head into a string sized for it up front, so that its bytes go in
// as plain copies. `room` must cover everything put.
class HeadWriter {
public:
    HeadWriter(std::string& text, std::size_t room) : text_(text) {
        text_.resize(room);
        at_ = text_.data();
    }
    void put(std::string_view bytes) {
        std::memcpy(at_, bytes.data(), bytes.size());
        at_ += bytes.size();
    }
    // One field line. Header values go out on one line: a line break a
    // handler let through must never start a header or a body of its own.
    void field(std::string_view name, std::string_view value) {
        put(name);
        put(": ");
        value = trimHeaderSpace(value);
        char* const valueAt = at_;
        put(value);
        for (const char lineBreak : {'\r', '\n'}) {
            for (char* c = valueAt; (c = static_cast<char*>(std::memchr(c, lineBreak, static_cast<std::size_t>(at_ - c))));)
                *c = ' ';
        }
        put("\r\n");
    }
    // The room a field line takes at most.
    static std::size_t fieldRoom(std::string_view name, std::string_view value) { return name.size() + value.size() + 4; }
    void finish() { text_.resize(static_cast<std::size_t>(at_ - text_.data())); }

private:
    std::string& text_;
    char* at_ = nullptr;
};

// Writes name to out (name.size() bytes) in canonical case; a name that is
// no token is written as it is.
void writeCanonicalName(std::string_view name, char* out) {
    bool upper = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (!isTokenChar(static_cast<unsigned char>(c))) {
            std::memcpy(out, name.data(), name.size());
            return;
        }
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out[i] = c;
        upper = c == '-';
    }
}

}  // namespace

std::string canonicalFieldName(std::string_view name) {
    std::string out(name.size(), '\0');
    writeCanonicalName(name, out.data());
    return out;
}

namespace {

// How the body goes out, and the framing fields that say so.
struct BodyPlan {
    BodyFraming framing = BodyFraming::none;
    std::uint64_t length = 0;                  // body bytes to send for contentLength
    bool hasLength = false;                    // the handler declared a length or the server adds one
    std::optional<std::uint64_t> addedLength;  // the Content-Length the server adds
    bool lengthReadable = true;                // the handler's Content-Length, if any, parses
    bool shortOfPromise = false;               // the body differs from the promised length
    std::string_view contentType;              // the Content-Type the server adds; empty for none
    std::string_view transferEncoding;         // the Transfer-Encoding the server adds; empty for none
};

BodyPlan planBody(const Response& response, const ExchangeFacts& facts) {
    BodyPlan plan;
    const bool bodyAllowed = bodyAllowedForStatus(response.status);
    const Headers& own = response.headers;

    std::optional<std::uint64_t> declared;
    if (const auto value = own.get("Content-Length")) {
        declared = parseLength(*value);
        plan.lengthReadable = declared.has_value();  // a length that cannot be read is no length
    }
    const std::uint64_t memorySize = memoryBodySize(response);
    // A body the handler composed in memory gets its length when it is short,
    // and a HEAD reply always tells the length the GET body would have.
    if (!response.file && bodyAllowed && !declared) {
        if (facts.head ? memorySize > 0 : memorySize <= kUnchunkedBodyLimit) plan.addedLength = memorySize;
    }
    // A file's size is known before it is sent, so a file body always goes
    // out with its length and never chunked.
    if (response.file && bodyAllowed && !declared) plan.addedLength = response.file->size();
    plan.hasLength = declared.has_value() || plan.addedLength.has_value();

    if (bodyAllowed) {
        const auto encoding = own.get("Content-Encoding");
        if (!own.has("Content-Type") && !(encoding && !encoding->empty()) && !response.file && memorySize > 0)
            plan.contentType = "text/plain; charset=utf-8";
    }

    const std::uint64_t bodySize = response.file ? response.file->size() : memorySize;
    if (facts.head || !bodyAllowed) {
        plan.framing = BodyFraming::none;
    } else if (plan.hasLength) {
        plan.framing = BodyFraming::contentLength;
        const std::uint64_t promised = declared ? *declared : *plan.addedLength;
        plan.length = std::min(promised, bodySize);
        plan.shortOfPromise = promised != bodySize;
    } else if (facts.http11) {
        plan.framing = BodyFraming::chunked;
        plan.transferEncoding = "chunked";
    } else {
        plan.framing = BodyFraming::untilClose;
    }
    return plan;
}

// Whether the connection stays open after the reply, and the Connection
// field that tells the client.
struct ConnectionPlan {
    bool closeAfter = false;
    std::string_view field;        // the Connection value the server adds; empty for none
    bool dropOwnField = false;     // the handler's Connection field is replaced
};

ConnectionPlan planConnection(const Response& response, const ExchangeFacts& facts, const BodyPlan& body) {
    const Headers& own = response.headers;
    const auto asked = own.get("Connection");
    const bool bodyAllowed = bodyAllowedForStatus(response.status);
    // An HTTP/1.0 client that asked for keep-alive gets it only when it can
    // tell where the reply ends without the close.
    const bool keepAlive10 = facts.http10KeepAlive && (facts.head || body.hasLength || !bodyAllowed);

    ConnectionPlan plan;
    plan.closeAfter = (!keepAlive10 && (!facts.http11 || facts.wantsClose)) ||
                      asked == std::optional<std::string_view>("close") || facts.mustClose ||
                      // A body shorter than its promised length leaves the
                      // client waiting for bytes that never come; closing
                      // ends that wait.
                      body.shortOfPromise || body.framing == BodyFraming::untilClose || facts.bodyTooLarge;

    if (facts.bodyTooLarge) {
        plan.dropOwnField = true;
        plan.field = "close";
    } else if (plan.closeAfter) {
        if (!(asked && hasToken(*asked, "close"))) {
            plan.dropOwnField = true;
            // HTTP/1.0 closes by default and needs no word about it.
            if (facts.http11) plan.field = "close";
        }
    } else if (keepAlive10 && !own.has("Connection")) {
        plan.field = "keep-alive";
    }
    return plan;
}

// The room the status line takes at most: version, a code of any int, the
// longest reason or the text for an unknown code, line end.
constexpr std::size_t kStatusLineRoom = 64;

void putStatusLine(HeadWriter& out, bool http11, int status) {
    out.put(http11 ? "HTTP/1.1 " : "HTTP/1.0 ");
    char code[16];
    const auto [end, error] = std::to_chars(code, code + sizeof code, status);
    const std::string_view digits(code, static_cast<std::size_t>(end - code));
    const std::string_view reason = reasonPhrase(status);
    if (!reason.empty()) {
        out.put(digits);
        out.put(" ");
        out.put(reason);
    } else {
        for (std::size_t n = digits.size(); n < 3; ++n) out.put("0");
        out.put(digits);
        out.put(" status code ");
        out.put(digits);
    }
    out.put("\r\n");
}

// One of the handler's fields on its way into the head: its name in
// canonical case is kept in a names buffer beside it, by offset.
struct OwnField {
    std::size_t nameAt = 0;  // offset of the canonical name in the names text
    std::size_t nameSize = 0;
    std::string_view value;
};

// The head's bytes: the handler's fields in canonical case and name order,
// minus those the server decides, then the server's own.
void renderHead(const Response& response, const ExchangeFacts& facts, std::string_view date, const BodyPlan& body,
                const ConnectionPlan& connection, std::string& text) {
    const int status = response.status;
    const bool bodyAllowed = bodyAllowedForStatus(status);
    const Headers& own = response.headers;

    const auto dropped = [&](std::string_view name) {
        return equalsIgnoreCase(name, "Transfer-Encoding") ||  // framing is the server's business
               ((!body.lengthReadable || !bodyAllowed) && equalsIgnoreCase(name, "Content-Length")) ||
               (status == 304 && equalsIgnoreCase(name, "Content-Type")) ||
               (connection.dropOwnField && equalsIgnoreCase(name, "Connection"));
    };

    // The canonical names are written once, side by side, into `names`; the
    // fields refer to them by offset. Most replies carry a handful of
    // fields, so the small arrays on the stack serve without allocating.
    constexpr std::size_t kInline = 16;
    std::size_t namesSize = 0;
    std::size_t valuesSize = 0;
    for (const auto& [name, value] : own.fields()) {
        namesSize += name.size();
        valuesSize += value.size();
    }
    std::array<char, 512> inlineNames;
    std::string heapNames;
    char* names = inlineNames.data();
    if (namesSize > inlineNames.size()) {
        heapNames.resize(namesSize);
        names = heapNames.data();
    }
    std::array<OwnField, kInline> inlineFields;
    std::vector<OwnField> heapFields;
    OwnField* fields = inlineFields.data();
    if (own.fields().size() > kInline) {
        heapFields.resize(own.fields().size());
        fields = heapFields.data();
    }
    std::size_t count = 0;
    std::size_t written = 0;
    for (const auto& [name, value] : own.fields()) {
        if (dropped(name)) continue;
        writeCanonicalName(name, names + written);
        fields[count++] = {written, name.size(), value};
        written += name.size();
    }
    const auto nameOf = [&](const OwnField& f) { return std::string_view(names + f.nameAt, f.nameSize); };
    // Stable, so fields of one name keep the order they were added in. A
    // handful is sorted in place; std::stable_sort would first take a
    // buffer from the heap.
    const auto before = [&](const OwnField& a, const OwnField& b) { return nameOf(a) < nameOf(b); };
    if (count <= kInline) {
        for (std::size_t i = 1; i < count; ++i) {
            const OwnField next = fields[i];
            std::size_t j = i;
            for (; j > 0 && before(next, fields[j - 1]); --j) fields[j] = fields[j - 1];
            fields[j] = next;
        }
    } else {
        std::stable_sort(fields, fields + count, before);
    }

    const bool addsDate = !own.has("Date");
    char lengthDigits[24];
    std::string_view addedLength;
    if (body.addedLength) {
        const auto [end, error] = std::to_chars(lengthDigits, lengthDigits + sizeof lengthDigits, *body.addedLength);
        addedLength = std::string_view(lengthDigits, static_cast<std::size_t>(end - lengthDigits));
    }
    const std::size_t room = kStatusLineRoom + namesSize + valuesSize + 4 * own.fields().size() +
                             HeadWriter::fieldRoom("Date", date) + HeadWriter::fieldRoom("Content-Length", addedLength) +
                             HeadWriter::fieldRoom("Content-Type", body.contentType) +
                             HeadWriter::fieldRoom("Connection", connection.field) +
                             HeadWriter::fieldRoom("Transfer-Encoding", body.transferEncoding) + 2;
    HeadWriter out(text, room);
    putStatusLine(out, facts.http11, status);
    for (std::size_t i = 0; i < count; ++i) out.field(nameOf(fields[i]), fields[i].value);
    if (addsDate) out.field("Date", date);
    if (body.addedLength) out.field("Content-Length", addedLength);
    if (!body.contentType.empty()) out.field("Content-Type", body.contentType);
    if (!connection.field.empty()) out.field("Connection", connection.field);
    if (!body.transferEncoding.empty()) out.field("Transfer-Encoding", body.transferEncoding);
    out.put("\r\n");
    out.finish();
}

}  // namespace

void composeReplyHead(const Response& response, const ExchangeFacts& facts, std::string_view date, ReplyHead& out) {
    const BodyPlan body = planBody(response, facts);
    const ConnectionPlan connection = planConnection(response, facts, body);
    renderHead(response, facts, date, body, connection, out.text);
    out.framing = body.framing;
    out.length = body.length;
    out.closeAfter = connection.closeAfter;
}

std::string_view reasonPhrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Request Entity Too Large";
        case 414: return "Request URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Requested Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

}  // namespace quorvane::http
