// The HTTP date parser on arbitrary text, and the writer on arbitrary times.
// Checked: a parsed date written as an IMF-fixdate and parsed again gives the
// same time (for four-digit years), and any time in the four-digit years is
// read back from its own IMF-fixdate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "http/http_date.hpp"

namespace {

using namespace quorvane::http;

[[noreturn]] void fail(const char* what) {
    __builtin_printf("http_date invariant broken: %s\n", what);
    std::abort();
}

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr std::int64_t kFirst = -62135596800;
constexpr std::int64_t kLast = 253402300799;

void checkRoundTrip(std::int64_t seconds) {
    const std::string text = formatHttpDate(seconds);
    if (text.size() != 29 || !text.ends_with(" GMT")) fail("an IMF-fixdate of the wrong shape");
    const auto back = parseHttpDate(text);
    if (!back || *back != seconds) fail("an IMF-fixdate is not read back as its time");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto seconds = parseHttpDate(text)) {
        if (*seconds >= kFirst && *seconds <= kLast) checkRoundTrip(*seconds);
    }
    if (size >= 8) {
        std::int64_t seconds = 0;
        std::memcpy(&seconds, data, 8);
        // Writing any time must be safe; reading back is checked where four
        // digits hold the year.
        (void)formatHttpDate(seconds);
        const std::int64_t span = kLast - kFirst + 1;
        const std::int64_t inRange = kFirst + static_cast<std::int64_t>(static_cast<std::uint64_t>(seconds) % span);
        checkRoundTrip(inRange);
    }
    return 0;
}
