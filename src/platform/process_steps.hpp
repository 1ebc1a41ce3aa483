// The platform's part of runProgram (process.hpp) and the step both
// platforms share. Only the process files use this.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/process.hpp"

namespace quorvane::platform::process_steps {

// Starts the program and sees it through to its end: the whole contract of
// runProgram except the protection from the caller's cancellation.
boost::asio::awaitable<ProgramRun> runToEnd(std::string path, std::vector<std::string> argv, std::string input);

// Reads `pipe` until every writer has closed it, appending to `output`, then
// closes it.
template <class Stream>
boost::asio::awaitable<void> collectOutput(Stream& pipe, std::string& output) {
    std::array<char, 64 * 1024> chunk;
    while (true) {
        auto [error, count] =
            co_await pipe.async_read_some(boost::asio::buffer(chunk), boost::asio::as_tuple(boost::asio::use_awaitable));
        output.append(chunk.data(), count);
        if (error) break;
    }
    boost::system::error_code ignored;
    pipe.close(ignored);
}

}  // namespace quorvane::platform::process_steps
