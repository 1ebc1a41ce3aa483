#include "platform/process.hpp"

#include <string_view>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/ascii.hpp"
#include "platform/process_steps.hpp"

namespace quorvane::platform {

namespace asio = boost::asio;

namespace {

asio::awaitable<ProgramRun> runToEnd(std::string path, std::vector<std::string> argv, std::string input,
                                     std::vector<std::string> environment) {
    Result<process_steps::Child> started = process_steps::startChild(path, argv, environment);
    if (!started) co_return ProgramRun{std::string(), failure(started)};
    co_return co_await process_steps::seeThrough(std::move(started.value()), std::move(input));
}

bool sameName(std::string_view a, std::string_view b, bool caseless) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = caseless ? asciiLower(a[i]) : a[i];
        const char y = caseless ? asciiLower(b[i]) : b[i];
        if (x != y) return false;
    }
    return true;
}

std::string_view nameOf(std::string_view variable) {
    // Windows keeps entries such as "=C:=C:\dir", whose name begins with "=".
    const std::size_t equals = variable.find('=', 1);
    return variable.substr(0, equals == std::string_view::npos ? variable.size() : equals);
}

}  // namespace

std::vector<std::string> process_steps::environmentWith(std::vector<std::string> inherited,
                                                        const std::vector<std::string>& changes, bool caseless) {
    std::erase_if(inherited, [&](const std::string& variable) {
        for (const std::string& change : changes) {
            if (sameName(nameOf(variable), nameOf(change), caseless)) return true;
        }
        return false;
    });
    for (const std::string& change : changes) inherited.push_back(change);
    return inherited;
}

asio::awaitable<ProgramRun> runProgram(std::string path, std::vector<std::string> argv, std::string input,
                                       std::vector<std::string> environment) {
    // Spawned apart, with no cancellation slot, so the caller's cancellation
    // never leaves a started program unfed, undrained or unreaped.
    co_return co_await asio::co_spawn(co_await asio::this_coro::executor,
                                      runToEnd(std::move(path), std::move(argv), std::move(input), std::move(environment)),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace quorvane::platform
