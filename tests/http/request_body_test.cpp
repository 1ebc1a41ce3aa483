// Request::readBody over a body reader that hands out a text in pieces.

// The replaced operators below pair new with free on purpose; GCC cannot see
// that they are the replacements and warns at every inlined use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "http/request.hpp"

// Counts allocations of 1 MiB or more while the flag is set; replaces the
// global operator new of this test program.
namespace {
std::atomic<bool> countLargeAllocations = false;
std::atomic<int> largeAllocations = 0;
}  // namespace

// Every unaligned form is replaced, so that each block is freed by the
// allocator that made it (sanitizers check the pairing).
namespace {
void* allocate(std::size_t size) noexcept {
    if (countLargeAllocations && size >= 1024 * 1024) ++largeAllocations;
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace quorvane::http {
namespace {

class PiecewiseBody final : public BodyReader {
public:
    PiecewiseBody(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}
    boost::asio::awaitable<Result<std::size_t>> readSome(std::span<char> buffer) override {
        const std::size_t n = std::min({buffer.size(), piece_, text_.size() - at_});
        std::copy_n(text_.data() + at_, n, buffer.data());
        at_ += n;
        co_return n;
    }

private:
    std::string text_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

// The body readBody returns, or "too large: " / "failed: " and the failure.
std::string readWhole(Request& request, std::size_t limit) {
    boost::asio::io_context io;
    std::string out;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
        auto body = co_await request.readBody(limit);
        if (body) {
            out = std::move(*body);
        } else {
            out = (body.kind() == ErrorKind::tooLarge ? "too large: " : "failed: ") + body.error();
        }
    }, boost::asio::detached);
    io.run();
    return out;
}

std::string letters(std::size_t n) {
    std::string text(n, 'x');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

constexpr std::size_t kLimit = 64 * 1024;
const std::string kTooLarge = "too large: request body: more than the limit";

struct BodyCase {
    const char* label;
    std::size_t size;
    std::size_t piece;
    std::optional<std::string> contentLength;
    bool fits;
};

// Up to the limit a body is read whole, whatever it declares; one byte more
// is refused as too large, however it is framed or cut.
TEST(RequestBody, ReadsUpToTheLimitWhateverTheDeclaredLength) {
    const BodyCase cases[] = {
        {"empty", 0, 1, std::nullopt, true},
        {"chunked, small pieces", 60'000, 7, std::nullopt, true},
        {"exactly the limit, one piece", kLimit, kLimit, std::to_string(kLimit), true},
        {"exactly the limit, odd pieces", kLimit, 999, std::nullopt, true},
        {"one byte over, one piece", kLimit + 1, kLimit + 1, std::to_string(kLimit + 1), false},
        {"one byte over, odd pieces", kLimit + 1, 999, std::nullopt, false},
        {"far over", 3'000'000, 65'536, "3000000", false},
        // A claim the parser would refuse, or one far beyond what arrives,
        // still reads what is there.
        {"absurd claim", 10, 10, "18446744073709551615", true},
        {"not a number", 10, 10, "ten", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = letters(c.size);
        Request request;
        if (c.contentLength) request.headers.set("Content-Length", *c.contentLength);
        PiecewiseBody body(text, c.piece);
        request.body = &body;
        EXPECT_EQ(readWhole(request, kLimit), c.fits ? text : kTooLarge);
    }
}

// The body's memory follows the bytes that arrive and stops at the limit: a
// claim of 200 MiB that brings three bytes holds three bytes' worth, and a
// body of 8 MiB costs no allocation of a mebibyte or more.
TEST(RequestBody, MemoryGrowsWithWhatArrivesUpToTheLimit) {
    struct Case {
        const char* label;
        std::size_t size;
        std::string contentLength;
        std::string expected;
        std::size_t capacityAtMost;
    };
    const Case cases[] = {
        {"a claim that never arrives", 3, std::to_string(200u * 1024 * 1024), "zzz", 64},
        {"a claim of 8 MiB that arrives", 8 * 1024 * 1024, std::to_string(8 * 1024 * 1024), kTooLarge, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text(c.size, 'z');
        Request request;
        request.headers.set("Content-Length", c.contentLength);
        PiecewiseBody body(text, 65'536);
        request.body = &body;
        largeAllocations = 0;
        countLargeAllocations = true;
        const std::string read = readWhole(request, kLimit);
        countLargeAllocations = false;
        EXPECT_EQ(read, c.expected);
        if (c.capacityAtMost > 0) {
            EXPECT_LE(read.capacity(), c.capacityAtMost);
        }
        EXPECT_EQ(largeAllocations.load(), 0);
    }
}

}  // namespace
}  // namespace quorvane::http
