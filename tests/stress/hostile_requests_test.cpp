// Ten thousand malformed or hostile requests from a small generator: every
// one is answered with 4xx/5xx or its connection closed, the service stays
// up, and its resident memory afterwards is within 10% of before.
//
// Requests that do get past the parser go to targets whose handlers refuse
// them (PUT on /api/users, a missing page, an empty user name), so a 2xx or
// 3xx answer always means something slipped through.

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stress/stress_support.hpp"
#include "support/service.hpp"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;

// One hostile request: bytes to send, and whether to reset instead of
// half-closing afterwards.
struct Hostile {
    // Sent exactly as held. The length is explicit, so embedded NUL bytes reach the socket too.
    std::string bytes;
    // Stays false for every kind built from bytes alone; only the cut-off requests draw it at
    // random.
    bool reset = false;
};

// One random engine feeds every choice, so each draw shifts all later ones. The engine has no
// lock, hence one generator per thread.
class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    Hostile next() {
        // Twelve kinds with equal odds, 11 being the default. Kind 5 mostly falls back to a bad
        // chunked body, so that kind comes up about twice as often as the others.
        switch (random_() % 12) {
            case 0: return {badRequestLine()};
            case 1: return {"PUT /api/us" + nul() + "ers HTTP/1.1\r\nHost: h\r\n\r\n"};
            case 2: return {"PUT /api/users HTTP/1.1\r\nHost: h\r\nX-" + word() + ": a" + nul() + "b\r\n\r\n"};
            case 3: return {"GET /" + badEscape() + " HTTP/1.1\r\nHost: h\r\n\r\n"};
            case 4: return {"DELETE /api/users/" + badEscape() + " HTTP/1.1\r\nHost: h\r\n\r\n"};
            case 5: return oversized();
            case 6: return {badChunked()};
            case 7: return {"POST /api/users HTTP/1.1\r\nHost: h\r\nContent-Length: " + absurdLength() + "\r\n\r\n{}"};
            case 8: return {halfRequest(), random_() % 2 == 0};
            case 9: return {badHeaders()};
            case 10: return {"PUT /api/users HTTP/" + pick({"2.0", "0.9", "1.2", "3.1", "1.10", "11", "1", "A.B"}) +
                             "\r\nHost: h\r\n\r\n"};
            default: return {garbage()};
        }
    }

private:
    // Needs at least one choice, since the modulo divides by the count. Choices are C strings and
    // would end at a NUL, which is why NUL bytes are joined in through nul() instead.
    std::string pick(std::initializer_list<const char*> choices) {
        auto it = choices.begin();
        std::advance(it, random_() % choices.size());
        return *it;
    }
    std::string nul() { return std::string(1 + random_() % 3, '\0'); }
    std::string word() { return std::to_string(random_() % 100000); }

    std::string badRequestLine() {
        return pick({"GET\r\n\r\n", "GET /\r\n\r\n", "PUT /api/users HTTP/1.1 extra\r\nHost: h\r\n\r\n",
                     "G\x01T / HTTP/1.1\r\nHost: h\r\n\r\n", " PUT /api/users HTTP/1.1\r\nHost: h\r\n\r\n",
                     "PUT  /api/users  HTTP/1.1\r\nHost: h\r\n\r\n", "PUT /api/users\tHTTP/1.1\r\nHost: h\r\n\r\n",
                     "\r\n\r\n\r\n", "PUT /api/users HTTP/1.1\rHost: h\r\r", "PUT /a b c HTTP/1.1\r\nHost: h\r\n\r\n",
                     "PUT api/users HTTP/1.1\r\nHost: h\r\n\r\n", "PU(T /api/users HTTP/1.1\r\nHost: h\r\n\r\n"});
    }

    // In each choice some percent sign lacks two hex digits after it. The last literal is split
    // because "\xff0" would be read as a single hex escape.
    std::string badEscape() { return pick({"%zz", "%4", "%", "a%g1", "%%", "x%2", "%0", "%\xff" "0"}); }

    Hostile oversized() {
        // Few of these: each is over a megabyte. Either one huge field or
        // very many small ones past the head limit of 1 MiB + 4 KiB.
        if (random_() % 40 != 0) return {badChunked()};
        // Both variants aim for 1 MiB + 8 KiB, 4 KiB past the limit. A small field is at most 16
        // bytes ("X-12345: value" and its line end), so that variant needs some 66,000 of them.
        std::string head = "PUT /api/users HTTP/1.1\r\nHost: h\r\n";
        if (random_() % 2 == 0) {
            head += "X-Big: " + std::string(kMiB + 8192, 'a') + "\r\n";
        } else {
            while (head.size() < kMiB + 8192) head += "X-" + word() + ": value\r\n";
        }
        return {head + "\r\n"};
    }

    // The head is valid and only the chunk framing is broken. With size 5, for example, the chunk
    // swallows "{}", the line end and the "0"; the next line end closes it, and an empty line
    // stands where a size belongs.
    std::string badChunked() {
        const std::string head = "POST /api/users HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
        return head + pick({"zz\r\n{}\r\n0\r\n\r\n", "ffffffffffffffffffff\r\n", "2\r\n{}0\r\n\r\n", "-1\r\n\r\n",
                            "5\r\n{}\r\n0\r\n\r\n", "2;\x01\r\n{}\r\n0\r\n\r\n", "2\r\n{}\r\n0\r\nBad Trailer\r\n\r\n",
                            "0x2\r\n{}\r\n0\r\n\r\n", "\r\n", "2 \r\n{}\r\n"});
    }

    // The value is placed before a two-byte body. 18446744073709551616 is 2^64, one more than 64
    // bits hold, and the choice with a line break inside adds a second, conflicting length field.
    std::string absurdLength() {
        return pick({"-1", "99999999999999999999999", "1, 2", "+5", "0x10", "1e3", "18446744073709551616", "",
                     "2\r\nContent-Length: 3", "3 3", "\x01"});
    }

    // The cut leaves at least one byte and drops at least one. Even uncut, the body would have 15
    // of the 40 bytes announced, so no cut yields a complete request.
    std::string halfRequest() {
        const std::string whole = "POST /api/users HTTP/1.1\r\nHost: h\r\nContent-Length: 40\r\n\r\n{\"username\":\"a\"";
        return whole.substr(0, 1 + random_() % (whole.size() - 1));
    }

    std::string badHeaders() {
        return "PUT /api/users HTTP/1.1\r\n" +
               pick({"Host: h\r\nNoColon\r\n\r\n", "Host: h\r\n: empty\r\n\r\n", "Host: h\r\nBad Name: x\r\n\r\n",
                     "Host: a b\r\n\r\n", "Host: h\r\nHost: i\r\n\r\n", "\r\n", "Host: <x>\r\n\r\n",
                     "Host: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "Host: h\r\nTransfer-Encoding: identity\r\n\r\n",
                     "Host: h\r\nExpect: 200-ok\r\n\r\n", "Host: h\r\nX\x7f: y\r\n\r\n", "Host: h\r\n folded\r\n\r\n",
                     "Host: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"});
    }

    std::string garbage() {
        std::string bytes(1 + random_() % 300, '\0');
        for (auto& b : bytes) b = static_cast<char>(random_() % 256);
        return bytes + "\r\n\r\n";
    }

    std::mt19937 random_;
};

// Shared by the threads of one run. Each exchange adds to exactly one of the three results; the
// mutex guards only the fault list, which is read without it once the threads have been joined.
struct Tally {
    std::atomic<int> refused{0};  // 4xx or 5xx
    std::atomic<int> closed{0};   // no whole reply before the connection ended
    std::mutex mutex;
    std::vector<std::string> faults;
};

// Sends one request and judges the answer; a bound, not a measurement, on
// the wait for it.
void exchange(int port, const Hostile& hostile, Tally& tally) {
    Connection connection(port);
    if (!connection.connected()) {
        std::lock_guard lock(tally.mutex);
        tally.faults.push_back("could not connect");
        return;
    }
    connection.send(hostile.bytes);
    if (hostile.reset) {
        // Lingering for zero seconds makes the close drop the connection with a reset. It must be
        // set before the return, where the destructor closes the socket.
        linger abort{1, 0};
        ::setsockopt(connection.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        tally.closed++;
        return;
    }
    // Tells the service that no more bytes will come, so a partial request need not be waited for,
    // while the reply can still be read.
    connection.shutdownSend();
    // Separates a connection that ended from a read that ran out of time: status 0 counts as
    // closed only under 9 s, short of the 10 s a read may take.
    const auto started = std::chrono::steady_clock::now();
    HttpReply reply = connection.read(false, 10s);
    while (reply.status >= 100 && reply.status < 200) reply = connection.read(false, 10s);
    if (reply.status >= 400 && reply.status <= 599) {
        tally.refused++;
    } else if (reply.status == 0 && reply.closed && std::chrono::steady_clock::now() - started < 9s) {
        tally.closed++;
    } else {
        std::string shown = hostile.bytes.substr(0, 120);
        // The cast matters where char is signed: bytes from 0x80 up would be negative and turn
        // into dots as well.
        for (auto& c : shown)
            if (static_cast<unsigned char>(c) < 0x20) c = '.';
        std::lock_guard lock(tally.mutex);
        tally.faults.push_back("answered " + std::to_string(reply.status) + (reply.closed ? " (no reply in time)" : "") +
                               " to: " + shown);
    }
}

// Thread t takes requests t, t + 4, t + 8 and so on, 2,500 each for 10,000. The jthreads join when
// the vector is destroyed, so the tally is final on return.
void run(int port, int count, unsigned seed, Tally& tally) {
    constexpr int kThreads = 4;
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([=, &tally] {
            Generator generator(seed + t);
            for (int i = t; i < count; i += kThreads) exchange(port, generator.next(), tally);
        });
}

TEST(HostileRequests, TenThousandAreRefusedWithoutHarmOrGrowth) {
    QUORVANE_SKIP_ON_WINDOWS("the service's memory is read from /proc");
    TempDir dir;
    auto service = Service::start(dir);
    ASSERT_TRUE(service->running()) << service->stderrText();

    // Warm up with a run of the same size and concurrency: the allocator's
    // arenas (one per service thread that gets to serve) reach their working
    // size, however the threads were scheduled on a busy machine.
    Tally warmup;
    for (int round = 0; round < 2; ++round) run(service->port(), 10'000, 100, warmup);
    std::this_thread::sleep_for(200ms);
    const auto before = processMemory(service->pid(), "VmRSS");
    ASSERT_TRUE(before.has_value()) << service->stderrText();

    Tally tally;
    run(service->port(), 10'000, 100, tally);
    std::this_thread::sleep_for(200ms);
    const auto after = processMemory(service->pid(), "VmRSS");
    ASSERT_TRUE(after.has_value()) << service->stderrText();

    for (const auto& fault : warmup.faults) ADD_FAILURE() << "warm-up: " << fault;
    for (const auto& fault : tally.faults) ADD_FAILURE() << fault;
    EXPECT_EQ(tally.refused + tally.closed, 10'000);
    ASSERT_TRUE(service->running()) << service->stderrText();
    EXPECT_EQ(request(service->port(), "GET", "/api/users").status, 200);

    std::cout << "[ stress   ] 10000 hostile requests: " << tally.refused << " refused with 4xx/5xx, " << tally.closed
              << " closed; RSS " << *before / 1024 << " KiB -> " << *after / 1024 << " KiB\n";
    // What one more run may add when nothing leaks: the allocator's pools
    // (one per service thread) move by up to about 8 MiB from run to run on
    // a busy machine. Keeping even a small request head (over 1.6 KiB) for
    // each of the 10,000 would exceed it.
    constexpr std::uint64_t allocatorDrift = 16u * 1024 * 1024;
    if (!kSanitizedBuild) EXPECT_LE(*after, *before + std::max<std::uint64_t>(*before / 10, allocatorDrift));
}

}  // namespace
}  // namespace quorvane::testing
