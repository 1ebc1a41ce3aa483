// Large request bodies: an add reads 64 KiB of body at most and answers a
// longer one 413, closing the connection, so many connections that send
// large bodies slowly hold little memory. Memory bounds are checked only
// without a sanitizer, whose allocator keeps freed memory in quarantine on
// purpose.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <memory>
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
constexpr std::size_t kAddBodyLimit = 64 * 1024;
const std::string kTooLarge = "요청 본문이 너무 큽니다.\n";
const std::string kAdded = "{\"message\":\"사용자가 성공적으로 추가되었습니다.\"}\n";

std::string letters(std::size_t n) {
    std::string text(n, 'a');
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// A valid add of exactly `size` bytes: the value, then spaces.
std::string addOfSize(std::size_t size) {
    std::string body = R"({"username":"big","password":"pw"})";
    body.resize(size, ' ');
    return body;
}

std::string postHead(const std::string& framing) {
    return "POST /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + framing + "\r\n";
}

std::string chunked(const std::string& body) {
    std::ostringstream out;
    for (std::size_t at = 0; at < body.size(); at += 10'000) {
        const std::string piece = body.substr(at, 10'000);
        out << std::hex << piece.size() << "\r\n" << piece << "\r\n";
    }
    out << "0\r\n\r\n";
    return out.str();
}

// Up to the limit an add's body is read, by its length or in chunks; one
// byte more, or a claim of 100 MiB, is answered 413 once the limit is
// passed, without waiting for the rest, and the connection closes.
TEST(LargeBody, AnAddBeyondTheLimitIs413AndTheConnectionCloses) {
    const struct {
        const char* label;
        std::string request;
        int status;
        std::string body;
    } cases[] = {
        {"the limit, by length", postHead("Content-Length: 65536\r\n") + addOfSize(kAddBodyLimit), 201, kAdded},
        {"the limit, chunked", postHead("Transfer-Encoding: chunked\r\n") + chunked(addOfSize(kAddBodyLimit)), 201,
         kAdded},
        {"a byte more, by length", postHead("Content-Length: 65537\r\n") + addOfSize(kAddBodyLimit + 1), 413,
         kTooLarge},
        {"a byte more, chunked", postHead("Transfer-Encoding: chunked\r\n") + chunked(addOfSize(kAddBodyLimit + 1)),
         413, kTooLarge},
        // 1 MiB of a declared 100 MiB is sent; the answer comes all the same.
        {"a claim of 100 MiB", postHead("Content-Length: 104857600\r\n") + addOfSize(1024 * 1024), 413, kTooLarge},
    };
    TempDir dir;
    auto service = Service::start(dir, ServiceOptions{.pathEnv = "/nonexistent"});
    ASSERT_TRUE(service->running()) << service->stderrText();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // No tool is on PATH: an add that is read whole fails with 500 there.
        Connection connection(service->port());
        ASSERT_TRUE(connection.connected());
        connection.send(c.request);
        const HttpReply reply = connection.read();
        const int expected = c.status == 201 ? 500 : c.status;
        EXPECT_EQ(reply.status, expected) << reply.body;
        if (c.status == 413) {
            EXPECT_EQ(reply.body, c.body);
            EXPECT_EQ(reply.header("Connection"), "close");
            EXPECT_TRUE(connection.closedByPeer(10s));
        } else {
            EXPECT_EQ(reply.body, "사용자 추가 실패: \n");
        }
    }
    EXPECT_TRUE(service->running());
}

// Many connections that each declare a body of 1,000 MiB and send 4 MiB of
// it slowly: each is refused after 64 KiB, so the service's memory grows by
// far less than what was sent.
TEST(LargeBody, ManySlowLargeBodiesKeepTheMemoryBounded) {
    QUORVANE_SKIP_ON_WINDOWS("the service's memory is read from /proc");
    if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory on purpose";
    constexpr int kConnections = 40;
    constexpr std::size_t kSent = 4 * kMiB;
    constexpr std::size_t kPiece = 64 * 1024;
    TempDir dir;
    auto service = Service::start(dir);
    ASSERT_TRUE(service->running()) << service->stderrText();
    const auto before = processMemory(service->pid(), "VmRSS");
    ASSERT_TRUE(before.has_value());

    std::vector<std::unique_ptr<Connection>> senders;
    for (int i = 0; i < kConnections; ++i) {
        senders.push_back(std::make_unique<Connection>(service->port()));
        ASSERT_TRUE(senders.back()->send(postHead("Content-Length: 1048576000\r\n") + "{\"username\":\"big\",\"password\":\""));
    }
    // Round after round, each connection still open sends a piece; one that
    // the service has closed fails and is left alone.
    const std::string piece = letters(kPiece);
    std::vector<bool> open(kConnections, true);
    std::uint64_t most = *before;
    for (std::size_t sent = 0; sent < kSent; sent += kPiece) {
        for (int i = 0; i < kConnections; ++i) {
            if (open[i]) open[i] = senders[i]->send(piece);
        }
        most = std::max(most, processMemory(service->pid(), "VmRSS").value_or(0));
        std::this_thread::sleep_for(5ms);
    }
    const std::uint64_t growth = most > *before ? most - *before : 0;
    std::cout << "[ stress   ] " << kConnections << " connections sending " << kSent / kMiB << " MiB each: RSS "
              << *before / kMiB << " -> " << most / kMiB << " MiB at most\n";
    EXPECT_LT(growth, 32 * kMiB);
    EXPECT_TRUE(service->running());
}

// A declared length is only a claim: the body's memory grows with the bytes
// that arrive. Under Linux's default overcommit memory reserved and never
// touched costs no RSS, so the claim is read from the service's address
// space (VmSize), which is what Windows and strict overcommit commit for it.
TEST(LargeBody, DeclaredLengthReservesNothingAhead) {
    QUORVANE_SKIP_ON_WINDOWS("the service's memory is read from /proc");
    if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer's allocator maps memory of its own";
    constexpr std::uint64_t kClaimed = 200 * kMiB;
    constexpr int kClaims = 3;
    TempDir dir;
    auto service = Service::start(dir);
    ASSERT_TRUE(service->running()) << service->stderrText();
    // Warm up on several connections at once, in rounds, so the threads and
    // their allocator arenas exist before the measure.
    for (int round = 0; round < 5; ++round) {
        std::vector<std::unique_ptr<Connection>> warm;
        for (int i = 0; i < 32; ++i) warm.push_back(std::make_unique<Connection>(service->port()));
        for (auto& c : warm) ASSERT_TRUE(c->send("POST /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}"));
        for (auto& c : warm) EXPECT_EQ(c->read().status, 400);
        std::this_thread::sleep_for(100ms);
    }
    const auto before = processMemory(service->pid(), "VmSize");
    ASSERT_TRUE(before.has_value());

    std::vector<std::unique_ptr<Connection>> claims;
    for (int i = 0; i < kClaims; ++i) {
        claims.push_back(std::make_unique<Connection>(service->port()));
        ASSERT_TRUE(claims.back()->send("POST /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                        std::to_string(kClaimed) + "\r\n\r\n{"));
    }
    // The handlers are now waiting for the rest of their bodies.
    std::uint64_t most = *before;
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(50ms);
        most = std::max(most, processMemory(service->pid(), "VmSize").value_or(0));
    }
    std::cout << "[ stress   ] " << kClaims << " claims of " << kClaimed / kMiB << " MiB: address space " << *before / kMiB
              << " -> " << most / kMiB << " MiB\n";
    EXPECT_LT(most - *before, kClaims * kClaimed / 2);
    EXPECT_TRUE(service->running());
}

}  // namespace
}  // namespace quorvane::testing
