/*
 * Throws different kinds of exception and checks the single line that caughtException writes to
 * standard error for each.
 */
#include "log/caught_exception.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/captured_stderr.hpp"

namespace quorvane::log {
namespace {

struct ThrownCase {
    const char* label;
    std::function<void()> thrower;
    std::string message;  // the line after its date prefix
};

TEST(CaughtException, OneLineWithWhatTheExceptionSays) {
    const ThrownCase cases[] = {
        {"runtime error", [] { throw std::runtime_error("boom"); }, "here: boom\n"},
        {"system error", [] { throw std::system_error(std::make_error_code(std::errc::broken_pipe), "write"); },
         "here: write: Broken pipe\n"},
        {"not a std::exception", [] { throw 42; }, "here: an exception that is not a std::exception\n"},
    };
    for (const ThrownCase& c : cases) {
        SCOPED_TRACE(c.label);
        quorvane::testing::CapturedStandardError captured;
        try {
            c.thrower();
        } catch (...) {
            // Gets only the context text, so it has to be called inside the handler, where the
            // exception is still the current one.
            caughtException("here");
        }
        captured.restore();
        const std::string text = captured.text();
        // "YYYY/MM/DD HH:MM:SS " comes first; its shape is the logger's own test.
        ASSERT_GE(text.size(), 20u) << text;
        // Date, time and two spaces make 10 + 8 + 2 = 20 characters. The size check above keeps
        // substr from throwing on shorter output.
        EXPECT_EQ(text.substr(20), c.message);
    }
}

}  // namespace
}  // namespace quorvane::log
