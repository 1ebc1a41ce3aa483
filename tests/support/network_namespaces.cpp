/*
 * Builds two network namespaces joined by a veth pair by running ip commands, then moves the
 * calling thread into the server's. The factory first checks that this is possible here, then
 * works through a list of commands and gives up at the first that fails. The pair owns its names
 * from before the first command, so its destructor cleans up after a partial setup as well as a
 * complete one. It has to be destroyed on the thread that made it, because namespace membership
 * belongs to a thread.
 */
#include "support/network_namespaces.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "support/service.hpp"

namespace quorvane::testing {

namespace {

// setns moves the calling thread only, and sockets it opened earlier stay in their old namespace.
// The descriptor is needed just for the switch.
bool enter(const std::string& path) {
    const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return false;
    const bool entered = ::setns(ns, CLONE_NEWNET) == 0;
    ::close(ns);
    return entered;
}

// Where the machine itself uses one of the test networks (its addresses,
// its routes, its name servers, its host names); empty when nowhere.
std::string testNetworksInUse() {
    const std::vector<std::string> sources = {
        "ip -4 addr show", "ip -4 route show table all", "ip -6 addr show", "ip -6 route show table all",
        "cat /etc/resolv.conf", "cat /etc/hosts",
    };
    for (const std::string& source : sources) {
        std::string text = shell(source + " 2>/dev/null").second;
        // Lower case, so that IPv6 addresses written with capital hex digits match the prefix
        // below.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char* network : {"198.51.100.", "fd00:db8:"}) {
            if (text.find(network) != std::string::npos) return std::string(network) + " in `" + source + "`";
        }
    }
    return {};
}

}  // namespace

// Standard error is not captured unless the command redirects it. The status is -1 when the shell
// could not be started or was ended by a signal.
std::pair<int, std::string> shell(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, output};
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::unique_ptr<NamespacePair> NamespacePair::make(const NamespaceAddresses& addresses, std::string& reason) {
    if (::geteuid() != 0) {
        reason = "network namespaces need root";
        return nullptr;
    }
    if (shell("command -v ip >/dev/null").first != 0) {
        reason = "needs the ip command";
        return nullptr;
    }
    if (const std::string used = testNetworksInUse(); !used.empty()) {
        reason = "this machine uses a test network itself: " + used;
        return nullptr;
    }
    std::unique_ptr<NamespacePair> pair(new NamespacePair);
    // Unique to this run: the pid and a count, short enough for a link name.
    static int made = 0;
    // Link names may have at most 15 characters. Pid 12345 gives "qv12345x0" for the first pair,
    // and "qv12345x0a" for its server link; a 7-digit pid still leaves room for a 4-digit count.
    const std::string tag = "qv" + std::to_string(::getpid()) + "x" + std::to_string(made++);
    pair->server_ = tag + "s";
    pair->client_ = tag + "c";
    const std::string s = pair->server_, c = pair->client_;
    std::vector<std::string> steps = {
        "ip netns add " + s,
        "ip netns add " + c,
        // Made inside the namespaces at once, never in the machine's own.
        "ip link add " + tag + "a netns " + s + " type veth peer name " + tag + "b netns " + c,
        "ip -n " + s + " addr add " + addresses.serverV4 + " dev " + tag + "a",
        "ip -n " + c + " addr add " + addresses.clientV4 + " dev " + tag + "b",
    };
    // serverV6 alone decides, so clientV6 must be set along with it. nodad skips duplicate address
    // detection, which would keep the addresses tentative for a while after the links come up.
    if (!addresses.serverV6.empty()) {
        steps.push_back("ip -n " + s + " -6 addr add " + addresses.serverV6 + " dev " + tag + "a nodad");
        steps.push_back("ip -n " + c + " -6 addr add " + addresses.clientV6 + " dev " + tag + "b nodad");
    }
    steps.push_back("ip -n " + s + " link set lo up");
    steps.push_back("ip -n " + c + " link set lo up");
    steps.push_back("ip -n " + s + " link set " + tag + "a up");
    steps.push_back("ip -n " + c + " link set " + tag + "b up");
    for (const std::string& step : steps) {
        if (shell(step + " 2>&1").first != 0) {
            reason = "cannot set up network namespaces: " + step;
            return nullptr;  // the destructor removes what was made
        }
    }
    // Opened before the switch, because afterwards this path would name the server's namespace and
    // the way back would be lost.
    pair->home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (pair->home_ < 0 || !pair->enterServer()) {
        reason = "cannot enter the server's namespace";
        return nullptr;
    }
    // Set only after the switch succeeded, so the destructor goes back only when there is
    // something to go back from.
    pair->entered_ = true;
    return pair;
}

// Goes home before deleting: a namespace lives on while a thread is inside it, even after its name
// is gone. Names whose namespace was never made just fail to delete, with the message discarded.
NamespacePair::~NamespacePair() {
    if (entered_) {
        EXPECT_EQ(::setns(home_, CLONE_NEWNET), 0) << "cannot return to the test's own namespace";
    }
    if (home_ >= 0) ::close(home_);
    // Deleting a namespace deletes the veth end in it, and with it the peer.
    for (const std::string& name : {client_, server_}) {
        if (!name.empty()) shell("ip netns del " + name + " 2>/dev/null");
    }
}

// The ip command keeps a named namespace as a file under /run/netns, which is what setns needs
// opened.
bool NamespacePair::enterClient() const { return enter("/run/netns/" + client_); }

bool NamespacePair::enterServer() const { return enter("/run/netns/" + server_); }

}  // namespace quorvane::testing
