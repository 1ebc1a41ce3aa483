// A 100 MiB request body: answered correctly, and the service's peak memory
// bounded by the copies the body must live in. Memory bounds are checked only
// without a sanitizer, whose allocator keeps freed memory in quarantine on
// purpose.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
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
// Under a sanitizer the bound is not checked and every byte costs many
// times as much, so a smaller body is enough to exercise the same path.
constexpr std::size_t kBulk = (kSanitizedBuild ? 16 : 100) * kMiB;

struct LargeBodyCase {
    const char* label;
    std::string body;
    // How many times the body the peak may grow by, plus a little room.
    double copies;
};

std::string letters(std::size_t n) {
    std::string text(n, 'a');
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

TEST(LargeBody, HundredMebibyteBodyIsAnsweredWithBoundedMemory) {
    QUORVANE_SKIP_ON_WINDOWS("the service's memory is read from /proc");
    const LargeBodyCase cases[] = {
        // The body and its decoded value while it is read; then the decoded
        // value and the add request's copy of the password, the body gone.
        {"password of 100 MiB", R"({"username":"big","password":")" + letters(kBulk) + R"("})", 2.0},
        // Only the body itself: what follows the first value is never decoded.
        {"100 MiB after the value", R"({"username":"big","password":"pw"})" + letters(kBulk), 2.0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // A stand-in that reads and drops the password, as htpasswd would read it.
        dir.write("bin/htpasswd", "#!/bin/sh\nexec /bin/cat > /dev/null\n");
        std::filesystem::permissions(dir.path() / "bin/htpasswd", std::filesystem::perms(0755));
        auto service = Service::start(dir, ServiceOptions{.pathEnv = (dir.path() / "bin").string()});
        ASSERT_TRUE(service->running()) << service->stderrText();

        // Warm up: the first requests settle the service's pools and buffers.
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(request(service->port(), "POST", "/api/users", R"({"username":"warm","password":"pw"})").status, 201);
        const auto before = processMemory(service->pid(), "VmHWM");
        ASSERT_TRUE(before.has_value());

        const HttpReply reply = request(service->port(), "POST", "/api/users", c.body);
        EXPECT_EQ(reply.status, 201) << c.label << ": " << reply.body;
        EXPECT_EQ(reply.body, "{\"message\":\"사용자가 성공적으로 추가되었습니다.\"}\n") << c.label;

        const auto after = processMemory(service->pid(), "VmHWM");
        ASSERT_TRUE(after.has_value());
        const std::uint64_t growth = *after > *before ? *after - *before : 0;
        std::cout << "[ stress   ] " << c.label << ": body " << c.body.size() / kMiB << " MiB, peak RSS "
                  << *before / kMiB << " -> " << *after / kMiB << " MiB (growth " << growth / kMiB << " MiB, "
                  << static_cast<double>(growth) / static_cast<double>(c.body.size()) << " x the body)\n";
        if (!kSanitizedBuild) {
            EXPECT_LE(growth, static_cast<std::uint64_t>(c.copies * static_cast<double>(c.body.size())) + 16 * kMiB)
                << c.label;
        }
        EXPECT_TRUE(service->running()) << c.label;
    }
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
