// Which names in a request's Host header the service answers to. A page of
// another site whose own name was made to resolve to this machine (DNS
// rebinding) is same-origin with the service as far as the browser knows;
// only the name it sends as Host gives it away. Built once at start-up and
// only read afterwards, so it is safe for concurrent use.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::address {

class HostAllowList {
public:
    // `configured`: names allowed as written, or with a leading "." a name
    // and every name below it (".example.org" allows example.org and
    // a.b.example.org). `machineNames`: this machine's own names as the
    // system reports them, each allowed with and without its domain part.
    // Letter case and one trailing dot are ignored in both.
    HostAllowList(std::span<const std::string> configured, std::span<const std::string> machineNames);
    HostAllowList() = default;

    // True when the name in `host` (a Host header value; its port is
    // ignored) is an IPv4 or bracketed IPv6 literal, "localhost" or a name
    // ending in ".localhost", or one of the names above. An empty value, as
    // an HTTP/1.0 request without Host has, passes: no browser sends one.
    // A value that is not a host with an optional port never passes.
    bool allows(std::string_view host) const;

private:
    std::vector<std::string> exact_;     // normalised names
    std::vector<std::string> suffixes_;  // ".name", normalised
};

}  // namespace quorvane::address
