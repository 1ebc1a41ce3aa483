/*
 * Picks the address family by trying IPv6 then perhaps IPv4, and turns the last attempt into a
 * Listener or failure text.
 */
#include "platform/network.hpp"

namespace quorvane::platform {

Result<Listener> openListener(boost::asio::io_context& io, std::uint16_t port) {
    using listener_steps::tryListen;
    const std::string portText = std::to_string(port);
    listener_steps::Attempt attempt = tryListen(io, true, port);
    bool ipv6 = true;
    // Any other IPv6 failure, such as a port in use, is final and gets reported.
    if (!attempt.acceptor && attempt.meansNoIpv6) {
        attempt = tryListen(io, false, port);
        ipv6 = false;
    }
    if (!attempt.acceptor) return failure("listen tcp :" + portText + ": " + attempt.failure);
    // Must be read before the move below empties the attempt's acceptor.
    const auto socket = static_cast<NativeHandle>(attempt.acceptor->native_handle());
    return Listener{std::move(*attempt.acceptor), (ipv6 ? "[::]:" : "0.0.0.0:") + portText, ipv6, socket};
}

}  // namespace quorvane::platform
