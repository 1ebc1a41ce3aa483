#include "address/host_allow_list.hpp"

#include <algorithm>
#include <optional>

#include "address/authority.hpp"
#include "address/ip_address_text.hpp"
#include "common/ascii.hpp"

namespace quorvane::address {

namespace {

// Lower-case ASCII without one trailing dot: "Example.ORG." and
// "example.org" are one name. Names beyond ASCII reach the service in their
// ASCII (punycode) form, so ASCII lower-casing is all the folding there is.
std::string normalisedName(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    return asciiLowered(name);
}

// A browser sends an IPv4 literal as a dotted quad and an IPv6 one in
// brackets; they are read by the service's own rules, not the system's.
bool isIpLiteral(std::string_view host) {
    if (!host.starts_with('[')) return parseDottedQuad(host).has_value();
    // parseAuthority has made sure the brackets close at the end.
    return parseIpv6Text(host.substr(1, host.size() - 2)).has_value();
}

bool isLocalhost(std::string_view name) { return name == "localhost" || name.ends_with(".localhost"); }

}  // namespace

HostAllowList::HostAllowList(std::span<const std::string> configured, std::span<const std::string> machineNames) {
    for (const std::string& entry : configured) {
        std::string name = normalisedName(entry);
        if (name.starts_with('.') && name.size() > 1 && name[1] != '.') {
            exact_.push_back(name.substr(1));
            suffixes_.push_back(std::move(name));
        } else {
            exact_.push_back(std::move(name));
        }
    }
    for (const std::string& machineName : machineNames) {
        std::string name = normalisedName(machineName);
        if (name.empty()) continue;
        const std::size_t dot = name.find('.');
        if (dot != std::string::npos && dot > 0) exact_.push_back(name.substr(0, dot));
        exact_.push_back(std::move(name));
    }
}

bool HostAllowList::allows(std::string_view host) const {
    if (host.empty()) return true;
    const std::optional<Authority> authority = parseAuthority(host, 80);
    if (!authority) return false;
    const std::string name = normalisedName(authority->host);
    if (name.empty()) return false;
    if (isIpLiteral(name) || isLocalhost(name)) return true;
    if (std::find(exact_.begin(), exact_.end(), name) != exact_.end()) return true;
    return std::any_of(suffixes_.begin(), suffixes_.end(),
                       [&](const std::string& suffix) { return name.ends_with(suffix); });
}

}  // namespace quorvane::address
