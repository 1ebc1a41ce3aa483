// Which client addresses the service answers: loopback always, and those
// within the networks the administrator opened it to. The server judges
// each connection's peer once, when it accepts it; a peer outside the list
// gets a 403, whatever its request asks, before anything else about it is
// judged, and the connection closes (http/refused_connection.hpp answers
// it). Filled once at start-up and only read afterwards, so it is safe for
// concurrent use.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace quorvane::address {

class ClientAllowList {
public:
    // Opens the list to one entry: an IPv4 or IPv6 address ("192.0.2.7",
    // "2001:db8::7"), or a network prefix ("192.0.2.0/24", "2001:db8::/32")
    // whose address has no bits set beyond its length. A prefix of length 0
    // of either family ("0.0.0.0/0", "::/0") opens it to every client. An
    // IPv4 entry also covers the IPv4-mapped IPv6 form of its addresses
    // ("::ffff:192.0.2.7"), as dual-stack sockets report IPv4 peers. False,
    // with the list unchanged, for any other text: a host name, a zone id,
    // "127.1", a length out of range, host bits set ("192.0.2.1/24").
    bool add(std::string_view entry);

    // True for a loopback address (127.0.0.0/8, ::1, ::ffff:127.0.0.0/104)
    // and for one within an entry added before.
    bool allows(const boost::asio::ip::address& client) const;

    // allows() for the connection's peer; false when its address cannot be
    // read (the peer has already gone).
    bool allowsPeerOf(const boost::asio::ip::tcp::socket& socket) const;

private:
    struct Network {
        std::array<std::uint8_t, 16> address;  // IPv4 in its mapped IPv6 form
        unsigned length = 0;                   // leading bits that must match, 0 to 128
    };
    std::vector<Network> networks_;
    bool everyone_ = false;
};

}  // namespace quorvane::address
