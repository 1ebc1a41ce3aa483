/*
 * Reduces each configured entry to sixteen address bytes and a count of leading bits, then tests
 * clients against those pairs. IPv4 takes its mapped IPv6 form on both sides, in add() for entries
 * and in bytesOf() for clients, so one bitwise comparison serves both families. A client passes as
 * loopback, by the flag a zero-length entry sets, or by sharing the prefix of some stored network.
 */
#include "address/client_allow_list.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "address/ip_address_text.hpp"
#include "common/decimal.hpp"

namespace quorvane::address {

namespace {

using Bytes = std::array<std::uint8_t, 16>;

// The 96 bits that put an IPv4 address into IPv6 (RFC 4291 2.5.5.2).
constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
constexpr unsigned kMappedPrefixBits = 96;

Bytes mapped(const std::array<std::uint8_t, 4>& v4) {
    Bytes bytes{};
    std::memcpy(bytes.data(), kMappedPrefix, sizeof kMappedPrefix);
    std::memcpy(bytes.data() + sizeof kMappedPrefix, v4.data(), v4.size());
    return bytes;
}

Bytes bytesOf(const boost::asio::ip::address& address) {
    return address.is_v4() ? mapped(address.to_v4().to_bytes()) : address.to_v6().to_bytes();
}

bool isLoopback(const Bytes& bytes) {
    constexpr Bytes v6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (bytes == v6Loopback) return true;
    return std::memcmp(bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0 && bytes[12] == 127;
}

// True when the first `length` bits of a and b agree.
bool samePrefix(const Bytes& a, const Bytes& b, unsigned length) {
    const unsigned whole = length / 8;
    if (std::memcmp(a.data(), b.data(), whole) != 0) return false;
    const unsigned rest = length % 8;
    // Besides saving work, this return keeps the index in range: at length 128, whole is 16, one
    // past the last byte.
    if (rest == 0) return true;
    // For length 116, whole is 14 and rest is 4, so the mask is 0xf0 and only the upper half of
    // byte 14 counts.
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

// A prefix length as written after the slash: one to three decimal digits.
std::optional<unsigned> parseLength(std::string_view text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    return parseDecimal<unsigned>(text);
}

}  // namespace

bool ClientAllowList::add(std::string_view entry) {
    const std::size_t slash = entry.find('/');
    const std::string_view addressText = entry.substr(0, slash);

    Network network;
    unsigned familyBits = 128;
    unsigned offset = 0;  // bits of the mapped prefix before an IPv4 address
    if (const auto v4 = parseDottedQuad(addressText)) {
        network.address = mapped(*v4);
        familyBits = 32;
        offset = kMappedPrefixBits;
    } else if (const auto v6 = parseIpv6Text(addressText)) {
        network.address = *v6;
    } else {
        return false;
    }

    unsigned length = familyBits;
    if (slash != std::string_view::npos) {
        const auto written = parseLength(entry.substr(slash + 1));
        // Checked against the family's own width before the offset is added: an IPv4 "/64" would
        // otherwise become 160 bits and run past the sixteen bytes.
        if (!written || *written > familyBits) return false;
        length = *written;
    }
    network.length = offset + length;
    // An address with bits beyond its length is refused rather than cut:
    // "10.1.2.3/8" more likely means one machine than 16 million.
    Bytes cut{};
    std::copy_n(network.address.begin(), network.length / 8, cut.begin());
    if (network.length % 8 != 0) {
        const auto mask = static_cast<std::uint8_t>(0xff << (8 - network.length % 8));
        cut[network.length / 8] = network.address[network.length / 8] & mask;
    }
    if (cut != network.address) return false;

    if (length == 0) everyone_ = true;
    networks_.push_back(network);
    return true;
}

bool ClientAllowList::allows(const boost::asio::ip::address& client) const {
    const Bytes bytes = bytesOf(client);
    if (isLoopback(bytes) || everyone_) return true;
    return std::any_of(networks_.begin(), networks_.end(),
                       [&](const Network& network) { return samePrefix(bytes, network.address, network.length); });
}

bool ClientAllowList::allowsPeerOf(const boost::asio::ip::tcp::socket& socket) const {
    boost::system::error_code error;
    const boost::asio::ip::tcp::endpoint peer = socket.remote_endpoint(error);
    return !error && allows(peer.address());
}

}  // namespace quorvane::address
