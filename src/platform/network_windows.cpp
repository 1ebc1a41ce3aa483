#include "platform/network.hpp"

#include <winsock2.h>
#include <mstcpip.h>
#include <windows.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/no_throw.hpp"
#include "platform/system.hpp"
#include "platform/utf16_windows.hpp"

namespace quorvane::platform {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// --- Listening and accepting.

namespace {

// A socket handle is inheritable when made; the service's are kept from
// every started program (which gets an explicit handle list besides).
void keepFromChildren(SOCKET socket) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

listener_steps::Attempt failedAt(const char* step, const boost::system::error_code& ec) {
    // A host without IPv6 refuses the socket, or the wildcard address.
    const int error = ec.value();
    const bool noIpv6 = error == WSAEAFNOSUPPORT || error == WSAEPROTONOSUPPORT ||
                        (error == WSAEADDRNOTAVAIL && std::string_view(step) == "bind");
    return {std::nullopt, std::string(step) + ": " + errorText(error), noIpv6};
}

// TCP_NODELAY, and keep-alive probes after 15 s idle and then every 15 s.
void tuneAcceptedSocket(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    tcp_keepalive probes{};
    probes.onoff = 1;
    probes.keepalivetime = 15'000;
    probes.keepaliveinterval = 15'000;
    DWORD returned = 0;
    ::WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &probes, sizeof probes, nullptr, 0, &returned, nullptr,
               nullptr);
}

bool isTemporaryAcceptError(int error) {
    switch (error) {
        case WSAEINTR: case WSAEMFILE: case WSAENOBUFS: case WSAECONNRESET: case WSAETIMEDOUT: case WSAENETDOWN:
        case WSAENETUNREACH: case WSAEHOSTDOWN: case WSAEHOSTUNREACH: case WSAENOPROTOOPT: case WSAEOPNOTSUPP:
        case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: case ERROR_NO_SYSTEM_RESOURCES:
            return true;
        default:
            return false;
    }
}

}  // namespace

listener_steps::Attempt listener_steps::tryListen(asio::io_context& io, bool ipv6, std::uint16_t port) {
    const tcp protocol = ipv6 ? tcp::v6() : tcp::v4();
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(protocol, ec);
    if (ec) return failedAt("socket", ec);
    keepFromChildren(acceptor.native_handle());
    // SO_REUSEADDR on Windows would let another program bind the same port
    // and take connections from this one; exclusive use keeps the port ours
    // (a restart may still bind past connections in TIME_WAIT).
    const BOOL on = TRUE;
    ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
    // Serve IPv4 through the same socket as mapped addresses.
    if (ipv6) acceptor.set_option(asio::ip::v6_only(false), ec);
    acceptor.bind(tcp::endpoint(protocol, port), ec);
    if (ec) return failedAt("bind", ec);
    acceptor.listen(SOMAXCONN, ec);
    if (ec) return failedAt("listen", ec);
    return {std::move(acceptor), {}, false};
}

// A listening socket never reports readiness through Asio's wait on
// Windows, so connections are taken with the completion-based accept.
// A socket is tied to one completion port, and so to one context: here one
// context accepts and hands the connections out.
const bool kListenersShareable = false;

std::optional<Listener> shareListener(const Listener&, asio::io_context&) { return std::nullopt; }

asio::awaitable<Result<tcp::socket>> acceptConnection(Listener& listener, asio::any_io_executor connectionExecutor) {
    for (;;) {
        tcp::socket socket(connectionExecutor);
        auto [ec] = co_await listener.acceptor.async_accept(socket, kNoThrow);
        if (!ec) {
            keepFromChildren(socket.native_handle());
            tuneAcceptedSocket(socket);
            co_return std::move(socket);
        }
        // A connection that was reset while it waited in the queue is nobody's
        // concern; take the next one.
        if (ec.value() == WSAECONNABORTED || ec.value() == ERROR_NETNAME_DELETED ||
            ec == asio::error::connection_aborted)
            continue;
        if (ec == asio::error::operation_aborted) co_return failure(ec.message());
        co_return failure(isTemporaryAcceptError(ec.value()) ? ErrorKind::temporary : ErrorKind::other,
                          "AcceptEx: " + errorText(ec.value()));
    }
}

// --- Sending part of a file to a socket.

const int kMoreFollows = 0;

// TransmitFile needs an overlapped operation of its own on the socket's
// completion port; reading the file and writing the socket serves as well.
Result<std::size_t> sendFilePart(NativeHandle, NativeHandle, std::uint64_t, std::size_t) {
    return failure(ErrorKind::unsupported, "sending from a file is not offered here");
}

// --- The machine's host names.

namespace {

std::string computerName(COMPUTER_NAME_FORMAT format) {
    DWORD size = 0;
    ::GetComputerNameExW(format, nullptr, &size);
    if (size == 0) return {};
    std::wstring wide(size, L'\0');
    if (!::GetComputerNameExW(format, wide.data(), &size)) return {};
    wide.resize(size);
    return toUtf8(wide);
}

}  // namespace

std::vector<std::string> machineHostNames() {
    std::vector<std::string> names;
    for (COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
        std::string name = computerName(format);
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace quorvane::platform
