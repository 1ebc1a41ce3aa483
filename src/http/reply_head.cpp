#include "http/reply_head.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/ascii.hpp"
#include "common/decimal.hpp"
#include "http/field_syntax.hpp"
#include "http/header_tokens.hpp"

namespace quorvane::http {

namespace {

bool bodyAllowedForStatus(int status) { return !((status >= 100 && status < 200) || status == 204 || status == 304); }

std::optional<std::uint64_t> parseLength(std::string_view text) {
    return parseDecimal<std::uint64_t>(trimSpaceAndTab(text));
}

// One field line. Header values go out on one line: a line break a handler
// let through must never start a header or a body of its own.
void appendField(std::string& out, std::string_view name, std::string_view value) {
    out.append(name).append(": ");
    const std::size_t valueAt = out.size();
    out.append(trimHeaderSpace(value));
    std::replace_if(out.begin() + static_cast<std::ptrdiff_t>(valueAt), out.end(),
                    [](char c) { return c == '\r' || c == '\n'; }, ' ');
    out.append("\r\n");
}

}  // namespace

std::string canonicalFieldName(std::string_view name) {
    std::string out(name);
    if (!validFieldName(name)) return out;
    bool upper = true;
    for (char& c : out) {
        c = upper ? asciiUpper(c) : asciiLower(c);
        upper = c == '-';
    }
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
    const bool askedClose = connectionHas(own, "close");
    const bool bodyAllowed = bodyAllowedForStatus(response.status);
    // An HTTP/1.0 client that asked for keep-alive gets it only when it can
    // tell where the reply ends without the close.
    const bool keepAlive10 = facts.http10KeepAlive && (facts.head || body.hasLength || !bodyAllowed);

    ConnectionPlan plan;
    plan.closeAfter = (!keepAlive10 && (!facts.http11 || facts.wantsClose)) ||
                      askedClose || facts.mustClose ||
                      // A body shorter than its promised length leaves the
                      // client waiting for bytes that never come; closing
                      // ends that wait.
                      body.shortOfPromise || body.framing == BodyFraming::untilClose || facts.bodyTooLarge;

    if (facts.bodyTooLarge) {
        plan.dropOwnField = true;
        plan.field = "close";
    } else if (plan.closeAfter) {
        if (!askedClose) {
            plan.dropOwnField = true;
            // HTTP/1.0 closes by default and needs no word about it.
            if (facts.http11) plan.field = "close";
        }
    } else if (keepAlive10 && !own.has("Connection")) {
        plan.field = "keep-alive";
    }
    return plan;
}

void appendStatusLine(std::string& out, bool http11, int status) {
    out.append(http11 ? "HTTP/1.1 " : "HTTP/1.0 ");
    const std::string digits = std::to_string(status);
    const std::string_view reason = reasonPhrase(status);
    if (!reason.empty()) {
        out.append(digits).append(" ").append(reason);
    } else {
        if (digits.size() < 3) out.append(3 - digits.size(), '0');
        out.append(digits).append(" status code ").append(digits);
    }
    out.append("\r\n");
}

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
    struct OwnField {
        std::string name;  // in canonical case
        std::string_view value;
    };
    std::vector<OwnField> fields;
    fields.reserve(own.fields().size());
    std::size_t room = 160;  // the status line and the server's own fields
    for (const auto& [name, value] : own.fields()) {
        room += name.size() + value.size() + 4;
        if (!dropped(name)) fields.push_back({canonicalFieldName(name), value});
    }
    // Stable, so fields of one name keep the order they were added in.
    std::stable_sort(fields.begin(), fields.end(), [](const OwnField& a, const OwnField& b) { return a.name < b.name; });

    text.clear();
    text.reserve(room);
    appendStatusLine(text, facts.http11, status);
    for (const OwnField& field : fields) appendField(text, field.name, field.value);
    if (!own.has("Date")) appendField(text, "Date", date);
    if (body.addedLength) appendField(text, "Content-Length", std::to_string(*body.addedLength));
    if (!body.contentType.empty()) appendField(text, "Content-Type", body.contentType);
    if (!connection.field.empty()) appendField(text, "Connection", connection.field);
    if (!body.transferEncoding.empty()) appendField(text, "Transfer-Encoding", body.transferEncoding);
    text.append("\r\n");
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
