/*
 * Speaks HTTP/1.1 over a plain blocking TCP socket, so that tests can see exactly what the service
 * sends. Bytes from the socket collect in buffer_, and the parser takes only what belongs to the
 * current reply off its front; what is left over is where the next read on the same connection
 * starts. One deadline, set on entry, covers all the waiting a call does. The free function at the
 * end builds a request, sends it on a connection of its own and returns the parsed reply.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/service.hpp"

namespace quorvane::testing {

namespace {

// Compares ASCII letters without regard to case, as HTTP field names require. The casts matter:
// std::tolower is undefined for a negative char.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Gives the first match when a field is repeated; headerCount tells whether there were more.
std::optional<std::string> HttpReply::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) return v;
    return std::nullopt;
}

std::size_t HttpReply::headerCount(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& h : headers)
        if (sameName(h.first, name)) ++count;
    return count;
}

Connection::Connection(int port) : Connection("127.0.0.1", port) {}

// Takes a dotted IPv4 address only, since inet_pton resolves no names. On any failure fd_ ends up
// as -1, which the destructor then leaves alone.
Connection::Connection(const std::string& ipv4, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd_ < 0 || ::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return;
    }
    // Without Nagle's algorithm, small pieces sent one after another leave at once instead of
    // waiting for acknowledgements.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops because the kernel may accept only part of the bytes. False can therefore mean that a
// first part was already sent.
bool Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; SIGPIPE would end
        // the whole test program.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Ends only the sending direction: the peer sees end of input, while replies can still be read.
void Connection::shutdownSend() { ::shutdown(fd_, SHUT_WR); }

// Waits for one batch of bytes and appends it to buffer_. Returns its size, 0 when the peer closed
// or recv failed, and -1 when the deadline passed or poll failed. closedByPeer relies on 0 and -1
// being distinct; fill treats both as no more data.
long Connection::receive(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so less than one left already counts as
        // expired. It is worked out again after each EINTR, so interruptions don't extend the
        // wait.
        if (left.count() <= 0) return -1;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return n;
    }
}

bool Connection::fill(std::chrono::steady_clock::time_point deadline) { return receive(deadline) > 0; }

HttpReply Connection::read(bool headRequest, std::chrono::milliseconds timeout) {
    HttpReply reply;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The head may arrive in several pieces, so the search is repeated after each fill. closed is
    // set here for a timeout as well as for a real close.
    std::size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(deadline)) {
            reply.closed = true;
            return reply;
        }
    const std::string head = buffer_.substr(0, headEnd);
    buffer_.erase(0, headEnd + 4);

    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 200 OK"
    const auto firstSpace = statusLine.find(' ');
    // For the line above, the spaces are at 8 and 12, so the status is the 3 characters from 9 and
    // the reason starts at 13. With no second space the length is huge and substr stops at the end
    // of the line.
    const auto secondSpace = statusLine.find(' ', firstSpace + 1);
    reply.status = std::atoi(statusLine.substr(firstSpace + 1, secondSpace - firstSpace - 1).c_str());
    reply.reason = secondSpace == std::string::npos ? "" : statusLine.substr(secondSpace + 1);
    // The final CRLF was cut off with the blank line, so the last field has no line end: npos
    // there makes it run to the end of head and stops the loop.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        value = first == std::string::npos ? "" : value.substr(first);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        reply.headers.emplace_back(line.substr(0, colon), value);
    }

    // These replies carry no body whatever their fields say; waiting for the Content-Length of a
    // HEAD reply would last until the deadline.
    const bool noBody = headRequest || (reply.status >= 100 && reply.status < 200) || reply.status == 204 ||
                        reply.status == 304;
    if (noBody) return reply;
    // Checked before Content-Length, because chunked framing takes precedence when both are
    // present.
    if (auto te = reply.header("Transfer-Encoding"); te && lower(*te).find("chunked") != std::string::npos) {
        reply.chunked = true;
        for (;;) {
            std::size_t sizeEnd;
            while ((sizeEnd = buffer_.find("\r\n")) == std::string::npos)
                if (!fill(deadline)) return reply;
            // The size is hexadecimal, and stoul stops at the first other character, so a chunk
            // extension after ";" is ignored. For "5\r\nhello\r\n", 3 bytes are erased, 7 awaited,
            // 5 kept as body and 7 erased.
            const std::size_t size = std::stoul(buffer_.substr(0, sizeEnd), nullptr, 16);
            buffer_.erase(0, sizeEnd + 2);
            if (size == 0) {
                std::size_t trailerEnd;
                while ((trailerEnd = buffer_.find("\r\n")) == std::string::npos)
                    if (!fill(deadline)) return reply;
                buffer_.erase(0, trailerEnd + 2);
                return reply;
            }
            while (buffer_.size() < size + 2)
                if (!fill(deadline)) return reply;
            reply.body.append(buffer_, 0, size);
            buffer_.erase(0, size + 2);
        }
    }
    if (auto length = reply.header("Content-Length")) {
        const std::size_t size = std::stoull(*length);
        while (buffer_.size() < size)
            if (!fill(deadline)) break;
        // When filling stopped early, the body is what did arrive, shorter than Content-Length.
        const std::size_t take = std::min(size, buffer_.size());
        reply.body = buffer_.substr(0, take);
        buffer_.erase(0, take);
        return reply;
    }
    // With neither kind of framing, the body runs until the peer closes, or until the deadline if
    // it does not.
    while (fill(deadline)) {
    }
    reply.body = std::move(buffer_);
    buffer_.clear();
    return reply;
}

std::string Connection::readRaw(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fill(deadline)) {
    }
    std::string all = std::move(buffer_);
    buffer_.clear();
    return all;
}

// Discards whatever arrives while waiting, so read any wanted reply first. A receive error such as
// a reset counts as closed too; false means that the time ran out or poll failed.
bool Connection::closedByPeer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const long got = receive(deadline);
        buffer_.clear();
        if (got < 0) return false;
        if (got == 0) return true;
    }
}

HttpReply request(int port, std::string method, std::string target, std::string body,
                  std::vector<std::pair<std::string, std::string>> headers) {
    auto has = [&](std::string_view name) {
        for (const auto& h : headers)
            if (sameName(h.first, name)) return true;
        return false;
    };
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    if (!has("Host")) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // A caller that passes Transfer-Encoding must supply a body already encoded that way, since it
    // is sent unchanged.
    if (!body.empty() && !has("Content-Length") && !has("Transfer-Encoding"))
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (!has("Connection")) text += "Connection: close\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    text += "\r\n";
    text += body;
    Connection connection(port);
    if (!connection.connected()) {
        HttpReply failed;
        failed.closed = true;
        return failed;
    }
    connection.send(text);
    return connection.read(method == "HEAD");
}

}  // namespace quorvane::testing
