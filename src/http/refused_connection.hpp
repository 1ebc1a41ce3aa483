// A connection from a peer the client allow list refuses. Such a peer gets
// the allow list's 403 and nothing else, so it is never given more than that
// answer needs: a few seconds, a few KiB of head, and one of a fixed number
// of places. The head is not parsed: whatever it holds, well formed or not,
// the answer is the same 403. Run each connection on an executor that never
// runs two of its handlers concurrently, as for serveConnection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/response.hpp"

namespace quorvane::http {

// How long a refused peer has to send its head, and how much of it is read;
// the 403 follows once the head has ended, these bytes have come or this
// time has passed, whichever is first.
inline constexpr auto kRefusedHeadTime = std::chrono::seconds(2);
inline constexpr std::size_t kRefusedHeadBytes = 4 * 1024;
// How long writing the 403 and the close after it may take. A refused
// connection therefore lives at most kRefusedHeadTime + kRefusedReplyTime.
inline constexpr auto kRefusedReplyTime = std::chrono::seconds(1);
// How many connections refused peers may hold at once, at most; a quarter
// of the process's descriptor limit where that is less, so that refused
// peers can never take the descriptors the allowed ones need.
inline constexpr std::size_t kRefusedConnections = 512;

// The places refused peers' connections may take. Safe for concurrent use.
class RefusedPlaces {
public:
    // At most `limit` places at once (at least one).
    explicit RefusedPlaces(std::size_t limit);

    // kRefusedConnections, or a quarter of openFilesLimit when smaller.
    static std::size_t limitFor(std::optional<std::uint64_t> openFilesLimit);

    // Takes a place: true when one was free, and the caller then owes a
    // giveBack(); false when all are taken.
    bool take();
    void giveBack();

private:
    const std::size_t limit_;
    std::atomic<std::size_t> taken_{0};
};

// The answer to every request of a client the allow list does not allow
// (address/client_allow_list.hpp): 403 with a text that names the setting
// to change, as an error reply, and the connection closes after it.
void refuseClient(Response& response);

// Answers a connection whose peer was refused and closes it: reads at most
// kRefusedHeadBytes for at most kRefusedHeadTime, then, when any byte came,
// writes the 403 of refuseClient (without a body when the head begins with
// "HEAD ") and closes within kRefusedReplyTime; a peer that sent nothing is
// closed without a word. Needs a place taken from `places`, which it gives
// back when the connection has closed; `places` must outlive it. Network
// errors end it quietly; it never throws.
boost::asio::awaitable<void> refuseConnection(boost::asio::ip::tcp::socket socket, RefusedPlaces& places);

}  // namespace quorvane::http
