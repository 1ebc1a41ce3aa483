#include "platform/network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/no_throw.hpp"
#include "platform/system.hpp"

namespace quorvane::platform {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// --- Listening and accepting.

namespace {

// One attempt on one address family; the errno and the failed step on failure.
struct RawAttempt {
    int fd = -1;
    const char* step = nullptr;
    int error = 0;
};

RawAttempt listenOn(int family, std::uint16_t port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return {-1, "socket", errno};
    // errno is taken before the close, which may change it.
    const auto failed = [fd](const char* step) {
        const RawAttempt attempt{-1, step, errno};
        ::close(fd);
        return attempt;
    };
    const int on = 1;
    const int off = 0;
    // On Linux SO_REUSEADDR only lets a restart bind past connections in
    // TIME_WAIT; it never lets a second listener share the port.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int rc;
    if (family == AF_INET6) {
        // Serve IPv4 through the same socket as mapped addresses.
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (rc != 0) return failed("bind");
    if (::listen(fd, SOMAXCONN) != 0) return failed("listen");
    return {fd, nullptr, 0};
}

bool meansNoIpv6(const RawAttempt& attempt) {
    return attempt.error == EAFNOSUPPORT || attempt.error == EPROTONOSUPPORT ||
           (attempt.error == EADDRNOTAVAIL && std::strcmp(attempt.step, "bind") == 0);
}

void tuneAcceptedSocket(int fd) {
    const int on = 1;
    const int seconds = 15;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

bool isTemporaryAcceptError(int error) {
    switch (error) {
        case EINTR: case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case ECONNRESET:
        case EPROTO: case EPERM: case ETIMEDOUT: case ENETDOWN: case ENETUNREACH: case EHOSTDOWN:
        case EHOSTUNREACH: case ENOPROTOOPT: case EOPNOTSUPP: case ENONET:
            return true;
        default:
            return false;
    }
}

}  // namespace

listener_steps::Attempt listener_steps::tryListen(asio::io_context& io, bool ipv6, std::uint16_t port) {
    const RawAttempt attempt = listenOn(ipv6 ? AF_INET6 : AF_INET, port);
    if (attempt.fd < 0)
        return {std::nullopt, std::string(attempt.step) + ": " + errorText(attempt.error), meansNoIpv6(attempt)};
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.assign(ipv6 ? tcp::v6() : tcp::v4(), attempt.fd, ec);
    if (ec) {
        ::close(attempt.fd);
        return {std::nullopt, ec.message(), false};
    }
    return {std::move(acceptor), {}, false};
}

const bool kListenersShareable = true;

std::optional<Listener> shareListener(const Listener& listener, asio::io_context& io) {
    const int fd = ::fcntl(static_cast<int>(listener.socket), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.assign(listener.ipv6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return std::nullopt;
    }
    return Listener{std::move(acceptor), listener.address, listener.ipv6, fd};
}

// The socket is non-blocking, so accept4 is tried first and the readiness
// wait comes only when nothing is queued.
asio::awaitable<Result<tcp::socket>> acceptConnection(Listener& listener, asio::any_io_executor connectionExecutor) {
    const int listenFd = listener.acceptor.native_handle();
    const tcp protocol = listener.ipv6 ? tcp::v6() : tcp::v4();
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            tuneAcceptedSocket(fd);
            tcp::socket socket(connectionExecutor);
            boost::system::error_code ec;
            socket.assign(protocol, fd, ec);
            if (ec) {
                ::close(fd);
                continue;
            }
            co_return std::move(socket);
        }
        const int error = errno;
        // A connection that was reset while it waited in the queue is nobody's
        // concern; take the next one.
        if (error == ECONNABORTED) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            auto [ec] = co_await listener.acceptor.async_wait(tcp::acceptor::wait_read, kNoThrow);
            if (ec && ec != asio::error::interrupted) co_return failure(ec.message());
            continue;
        }
        co_return failure(isTemporaryAcceptError(error) ? ErrorKind::temporary : ErrorKind::other, "accept4: " + errorText(error));
    }
}

// --- Sending part of a file to a socket.

const int kMoreFollows = MSG_MORE;

Result<std::size_t> sendFilePart(NativeHandle socket, NativeHandle file, std::uint64_t offset, std::size_t length) {
    for (;;) {
        off_t position = static_cast<off_t>(offset);
        // A broken connection raises no SIGPIPE here: the service ignores it.
        const ssize_t sent = ::sendfile(static_cast<int>(socket), static_cast<int>(file), &position, length);
        if (sent > 0) return static_cast<std::size_t>(sent);
        // Nothing left at the offset: the file is shorter than it was.
        if (sent == 0) return failure("sendfile: the file ended early");
        if (errno == EINTR) continue;
        const int error = errno;
        // A short text, kept without an allocation: this is the common case of a long file.
        if (error == EAGAIN || error == EWOULDBLOCK) return failure(ErrorKind::temporary, "would block");
        // A file whose system cannot hand its pages to a socket.
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
            return failure(ErrorKind::unsupported, errorText(error));
        return failure(errorText(error));
    }
}

// --- The machine's host names.

std::vector<std::string> machineHostNames() {
    // 255 bytes is the longest name a host may have; one more keeps the
    // result terminated even where gethostname truncates without saying so.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return {};
    return {std::string(name)};
}

}  // namespace quorvane::platform
