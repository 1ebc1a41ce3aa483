// The pause sequence between failed accepts and its log spelling.
#include <gtest/gtest.h>

#include "http/accept_backoff.hpp"

namespace quorvane::http {
namespace {

// After 640ms, doubling would give 1280ms, so the cap takes over and further failures stay at 1s.
TEST(AcceptBackoff, DoublesFromFiveMillisecondsCappedAtOneSecondAndResets) {
    AcceptBackoff backoff;
    const char* expected[] = {"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms", "1s", "1s"};
    for (const char* text : expected) EXPECT_EQ(formatDelay(backoff.afterFailure()), text);
    backoff.reset();
    EXPECT_EQ(formatDelay(backoff.afterFailure()), "5ms");
    EXPECT_EQ(formatDelay(backoff.afterFailure()), "10ms");
}

// From 1000ms on the unit is seconds, without trailing zeros: 1500 gives "1.5s". Zeros inside the
// fraction stay, so 2005 gives "2.005s".
TEST(FormatDelay, Units) {
    using std::chrono::milliseconds;
    EXPECT_EQ(formatDelay(milliseconds(0)), "0ms");
    EXPECT_EQ(formatDelay(milliseconds(999)), "999ms");
    EXPECT_EQ(formatDelay(milliseconds(1000)), "1s");
    EXPECT_EQ(formatDelay(milliseconds(1500)), "1.5s");
    EXPECT_EQ(formatDelay(milliseconds(2005)), "2.005s");
}

}  // namespace
}  // namespace quorvane::http
