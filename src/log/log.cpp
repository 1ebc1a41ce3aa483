#include "log/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "common/decimal.hpp"
#include "platform/system.hpp"

namespace quorvane::log {

namespace {

// Formats the whole line itself, so that the prefix is exactly
// "YYYY/MM/DD HH:MM:SS " in local time, and hands it to the system in one
// write: lines from concurrent requests then never interleave, even with
// other writers on the same descriptor. The sink's mutex orders the lines.
class StandardErrorSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        std::string text = prefix(message.time);
        text.append(message.payload.data(), message.payload.size());
        if (text.back() != '\n') {
            text.push_back('\n');
        }
        platform::writeStandardError(text);
    }

    void flush_() override {}

private:
    static std::string prefix(spdlog::log_clock::time_point time) {
        const std::time_t seconds = spdlog::log_clock::to_time_t(time);
        const std::tm local = platform::localTime(seconds);
        // Six numbers of at most maxDecimalChars<int> characters, each with
        // the one separator after it.
        char buffer[6 * (maxDecimalChars<int> + 1)];
        const int length = std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d ",
                                         local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                         local.tm_min, local.tm_sec);
        return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
    }
};

spdlog::logger& logger() {
    static spdlog::logger instance = [] {
        spdlog::logger made("quorvane", std::make_shared<StandardErrorSink>());
        made.set_level(spdlog::level::trace);
        made.flush_on(spdlog::level::trace);
        return made;
    }();
    return instance;
}

}  // namespace

void line(std::string_view message) {
    logger().log(spdlog::level::info, spdlog::string_view_t(message.data(), message.size()));
}

void fatal(std::string_view message) {
    logger().log(spdlog::level::critical, spdlog::string_view_t(message.data(), message.size()));
    logger().flush();
    std::fflush(nullptr);
    // Ends at once, like an exit from a failed start-up should: no static
    // destructors run while other threads may still be using those objects.
    std::_Exit(1);
}

}  // namespace quorvane::log
