// Black-box test support: two network namespaces of the test's own, joined
// by a veth pair, so that a client can reach the service from an address
// other than loopback. The addresses exist only inside those namespaces, so
// nothing reaches any other host; they come from 198.51.100.0/24 and
// fd00:db8::/64, which the machine itself must not use (checked first).
// Needs root and the ip command; used from the test's own thread.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace quorvane::testing {

// The two sides' addresses, each with its prefix length ("198.51.100.1/30");
// the IPv6 ones may be empty (no IPv6).
struct NamespaceAddresses {
    std::string serverV4, clientV4;
    std::string serverV6, clientV6;
};

// While it lives, the test's own thread is inside the server's namespace,
// so a service it starts listens there and loopback means that namespace's
// loopback. Everything it made is removed on destruction, whatever failed.
class NamespacePair {
public:
    // Empty, with why in `reason`, where namespaces cannot be made here (not
    // root, no ip command, or the machine uses 198.51.100.0/24 or
    // fd00:db8::/64 itself).
    static std::unique_ptr<NamespacePair> make(const NamespaceAddresses& addresses, std::string& reason);
    ~NamespacePair();
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    // The client's namespace, for `ip netns exec`.
    const std::string& clientName() const { return client_; }

    // Moves the calling thread into the client's namespace, for good (a
    // thread of the test's own); false when it cannot.
    bool enterClient() const;

    // Runs `work` on the calling thread inside the client's namespace (the
    // sockets it makes are the client's), then returns to the server's.
    template <class Work>
    bool inClient(Work&& work) const {
        if (!enterClient()) return false;
        std::forward<Work>(work)();
        return enterServer();
    }

private:
    NamespacePair() = default;
    bool enterServer() const;

    std::string server_, client_;
    int home_ = -1;
    bool entered_ = false;
};

// The shell command's exit status and standard output.
std::pair<int, std::string> shell(const std::string& command);

}  // namespace quorvane::testing
