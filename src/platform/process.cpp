#include "platform/process.hpp"

#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/process_steps.hpp"

namespace quorvane::platform {

namespace asio = boost::asio;

namespace {

asio::awaitable<ProgramRun> runToEnd(std::string path, std::vector<std::string> argv, std::string input) {
    Result<process_steps::Child> started = process_steps::startChild(path, argv);
    if (!started) co_return ProgramRun{std::string(), failure(started)};
    co_return co_await process_steps::seeThrough(std::move(started.value()), std::move(input));
}

}  // namespace

asio::awaitable<ProgramRun> runProgram(std::string path, std::vector<std::string> argv, std::string input) {
    // Spawned apart, with no cancellation slot, so the caller's cancellation
    // never leaves a started program unfed, undrained or unreaped.
    co_return co_await asio::co_spawn(co_await asio::this_coro::executor,
                                      runToEnd(std::move(path), std::move(argv), std::move(input)),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace quorvane::platform
