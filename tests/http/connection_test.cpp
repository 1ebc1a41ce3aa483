// serveConnection in process, over a loopback connection of its own: what a
// handler's exception does to its connection, to the log and to the others.

#include "http/connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "http/replies.hpp"
#include "support/captured_stderr.hpp"

namespace quorvane::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// "/" also answers paths with no route of their own, such as /later in the test.
Router throwingRoutes() {
    Router router;
    router.handle("/", [](Response& response, Request&) -> asio::awaitable<void> {
        errorReply(response, 404, "nothing here");
        co_return;
    });
    router.handle("/runtime", [](Response&, Request&) -> asio::awaitable<void> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine.
        // Without it the exception would come out of the plain call, not out of the awaited
        // handler.
        throw std::runtime_error("boom");
        co_return;
    });
    router.handle("/other", [](Response&, Request&) -> asio::awaitable<void> {
        // An int has no what(), so it takes the log wording for exceptions outside std::exception.
        throw 42;
        co_return;
    });
    return router;
}

// One request on a fresh connection served on `io`; everything the client
// receives until the server closes.
class Exchange {
public:
    // The acceptor listens once constructed, so the system completes the connect before accept is
    // called, and one thread can do both. The spawned coroutine makes no progress until io runs.
    Exchange(asio::io_context& io, const Router& router, std::string request)
        : request_(std::move(request)), client_(client_io_) {
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        client_.connect(acceptor.local_endpoint());
        tcp::socket served(io);
        acceptor.accept(served);
        asio::co_spawn(io, serveConnection(std::move(served), router), asio::detached);
    }
    std::string talk() {
        asio::write(client_, asio::buffer(request_));
        std::string received;
        boost::system::error_code ec;
        // The server's close ends the read with an end-of-file error, which is the normal outcome
        // here. What arrived before it stays in received.
        asio::read(client_, asio::dynamic_buffer(received), ec);
        return received;
    }

private:
    std::string request_;
    asio::io_context client_io_;
    tcp::socket client_;
};

// "Connection: close" makes the server close after its reply; talk() reads until then.
std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"; }

TEST(Connection, HandlerExceptionEndsOnlyItsConnectionWithOneLogLine) {
    const Router router = throwingRoutes();
    asio::io_context io;
    quorvane::testing::CapturedStandardError captured;
    // The three connections are set up before the server thread starts, so io.run() has work from
    // the outset. It returns once they have all ended, which lets join() finish.
    Exchange runtime(io, router, get("/runtime"));
    Exchange other(io, router, get("/other"));
    Exchange after(io, router, get("/later"));
    std::thread server([&] { io.run(); });
    const std::string runtimeReply = runtime.talk();
    const std::string otherReply = other.talk();
    const std::string afterReply = after.talk();
    server.join();
    // Restored only after the join, so that no log line can miss the capture.
    captured.restore();

    // The handlers throw before any reply is sent, so the client sees the connection close without
    // a status line.
    EXPECT_EQ(runtimeReply, "");
    EXPECT_EQ(otherReply, "");
    // An answer to the third request shows that the shared io_context outlived both exceptions.
    EXPECT_TRUE(afterReply.starts_with("HTTP/1.1 404 Not Found\r\n")) << afterReply;
    const std::string log = captured.text();
    const std::string prefix = "http: connection ended by an exception: ";
    EXPECT_NE(log.find(prefix + "boom\n"), std::string::npos) << log;
    EXPECT_NE(log.find(prefix + "an exception that is not a std::exception\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

}  // namespace
}  // namespace quorvane::http
