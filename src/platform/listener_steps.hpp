// The platform's part of openListener (listener.hpp): one attempt to listen
// on one address family. The choice between IPv6 and IPv4 is shared
// (listener.cpp). Only the listener files use this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace quorvane::platform::listener_steps {

struct Attempt {
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;  // listening, on success
    std::string failure;  // otherwise the failed step and the system's text: "bind: address already in use"
    bool meansNoIpv6 = false;  // the failure says the host has no IPv6
};

// Opens, binds to every interface on `port` and listens, for IPv6 (with IPv4
// as mapped addresses) or IPv4.
Attempt tryListen(boost::asio::io_context& io, bool ipv6, std::uint16_t port);

}  // namespace quorvane::platform::listener_steps
