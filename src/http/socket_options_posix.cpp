/*
 * Wraps the raw socket calls so that each failure carries its errno as a value. Opening tries the
 * IPv6 wildcard address first and turns to IPv4 only when the error means that IPv6 is missing.
 * Accepting hands back an untuned descriptor, and both the tuning and the sorting of errors into
 * temporary and permanent are separate calls.
 */
#include "http/socket_options_posix.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvane::http {

namespace {

Failure listenFailure(std::uint16_t port, const char* step, int error) {
    return failure("listen tcp :" + std::to_string(port) + ": " + step + ": " + errnoText(error));
}

// One attempt on one address family; the errno and the failed step on failure.
struct Attempt {
    int fd = -1;
    const char* step = nullptr;
    int error = 0;
};

Attempt tryListen(int family, std::uint16_t port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return {-1, "socket", errno};
    // errno is taken before the close, which may change it.
    const auto failed = [fd](const char* step) {
        const Attempt attempt{-1, step, errno};
        ::close(fd);
        return attempt;
    };
    // Both options act on bind, so they have to be set before it.
    const int on = 1;
    const int off = 0;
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
    // The descriptor stays open and passes to the caller.
    return {fd, nullptr, 0};
}

// A kernel may offer the family while no IPv6 address is configured; then bind, not socket, fails
// with EADDRNOTAVAIL. A failed attempt sets step together with error, so strcmp never gets null.
bool meansNoIpv6(const Attempt& attempt) {
    return attempt.error == EAFNOSUPPORT || attempt.error == EPROTONOSUPPORT ||
           (attempt.error == EADDRNOTAVAIL && std::strcmp(attempt.step, "bind") == 0);
}

}  // namespace

std::string errnoText(int error) {
    std::string text = std::strerror(error);
    // A second capital marks an acronym, which keeps its case: "Address already in use" gets a
    // small "a", "RFS specific error" stays.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

Result<ListeningSocket> openListeningSocket(std::uint16_t port) {
    const std::string portText = std::to_string(port);
    Attempt attempt = tryListen(AF_INET6, port);
    if (attempt.fd >= 0) return ListeningSocket{attempt.fd, true, "[::]:" + portText};
    // A port in use ends here; going on to IPv4 could hide the conflict and serve only half the
    // clients.
    if (!meansNoIpv6(attempt)) return listenFailure(port, attempt.step, attempt.error);
    attempt = tryListen(AF_INET, port);
    if (attempt.fd >= 0) return ListeningSocket{attempt.fd, false, "0.0.0.0:" + portText};
    return listenFailure(port, attempt.step, attempt.error);
}

Accepted acceptConnection(int listenFd) {
    for (;;) {
        // The flags are set as the descriptor is created, leaving no gap in which another thread's
        // fork and exec could inherit it.
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) return {fd, 0};
        // A connection that was reset while it waited in the queue is nobody's
        // concern; take the next one.
        if (errno == ECONNABORTED) continue;
        // Callers need to test for EAGAIN alone, even where the two values differ. EINTR is
        // returned, not retried here.
        return {-1, errno == EWOULDBLOCK ? EAGAIN : errno};
    }
}

void tuneAcceptedSocket(int fd) {
    const int on = 1;
    // Used twice: the idle time before the first probe and the gap between probes.
    const int seconds = 15;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

// EAGAIN yields false, so "nothing waiting" must be handled before asking. The network errors are
// listed because Linux reports a new connection's pending error through accept.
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

}  // namespace quorvane::http
