// Throughput of the listing's work without the network or the disk: the
// scanner over a password file held in memory, the JSON writer's string
// escaping, and both together as the listing runs them. Bytes per second
// count the bytes read (scanner, listing) or the text escaped (writer).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "json/writer.hpp"
#include "platform/system.hpp"
#include "support/text_source.hpp"
#include "users/listing_parts.hpp"
#include "users/password_file_scanner.hpp"
#include "users/user_list_writer.hpp"

namespace {

using namespace quorvane;

// The allocator set up as the service sets it, before the benchmarks run.
const bool allocatorSetUp = [] {
    platform::returnLargeBlocksToTheSystem();
    return true;
}();

// A file like the ones htpasswd writes: "user<i>:" and an MD5 (apr1) hash.
std::string passwordFile(std::size_t entries) {
    std::string file;
    file.reserve(entries * 50);
    for (std::size_t i = 1; i <= entries; ++i) file += "user" + std::to_string(i) + ":$apr1$abcdefgh$0123456789abcdefghijkl\n";
    return file;
}

class CountingSink final : public users::EntrySink {
public:
    void entry(std::string_view name, std::string_view /*line*/) override { bytes += name.size(); }
    std::size_t bytes = 0;
};

void scanner(benchmark::State& state) {
    const std::string file = passwordFile(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        testing::TextSource source(file, users::maxLineBuffer);
        CountingSink sink;
        auto scanned = users::scanPasswordFile(source, sink);
        benchmark::DoNotOptimize(sink.bytes);
        if (!scanned) state.SkipWithError(scanned.error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(scanner)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Scanning and writing the reply, as one listing does; reply bytes are shown
// as a counter.
void listing(benchmark::State& state) {
    const std::string file = passwordFile(static_cast<std::size_t>(state.range(0)));
    std::size_t reply = 0;
    for (auto _ : state) {
        testing::TextSource source(file, users::maxLineBuffer);
        // Sized from the file, as the service does.
        users::UserListWriter writer(users::UserListWriter::Part::whole, file.size());
        auto scanned = users::scanPasswordFile(source, writer);
        if (!scanned) state.SkipWithError(scanned.error().c_str());
        const auto pieces = std::move(writer).take();
        reply = 0;
        for (const auto& piece : pieces) reply += piece.size();
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
    state.counters["reply_bytes"] = static_cast<double>(reply);
}
BENCHMARK(listing)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The same listing cut into parts (the argument's second value) scanned
// concurrently, as the service lists a long file.
void listing_in_parts(benchmark::State& state) {
    const std::string file = passwordFile(static_cast<std::size_t>(state.range(0)));
    const auto parts = static_cast<std::size_t>(state.range(1));
    auto source = std::make_shared<testing::TextAtSource>(file);
    boost::asio::io_context context;
    for (auto _ : state) {
        std::size_t reply = 0;
        boost::asio::co_spawn(
            context,
            [&]() -> boost::asio::awaitable<void> {
                auto listed = co_await users::listInParts(source, file.size(), parts);
                if (!listed) state.SkipWithError(listed.error().c_str());
                else for (const auto& piece : *listed) reply += piece.size();
            },
            boost::asio::detached);
        context.restart();
        context.run();
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(listing_in_parts)->Args({1'000'000, 1})->Args({1'000'000, 4})->Args({1'000'000, 8})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// One text of each kind, escaped again and again.
void escape(benchmark::State& state, std::string text) {
    std::string out;
    out.reserve(json::maxQuotedSize(text.size()));
    for (auto _ : state) {
        out.clear();
        json::appendString(out, text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
std::string repeated(std::string_view unit, std::size_t size) {
    std::string text;
    while (text.size() < size) text += unit;
    return text;
}
BENCHMARK_CAPTURE(escape, name_10, std::string("user123456"));
BENCHMARK_CAPTURE(escape, ascii_4k, repeated("plain text, nothing to escape ", 4096));
BENCHMARK_CAPTURE(escape, korean_4k, repeated("\xEC\x82\xAC\xEC\x9A\xA9\xEC\x9E\x90 ", 4096));
BENCHMARK_CAPTURE(escape, html_4k, repeated("<a href=\"x\">&amp;</a>", 4096));

}  // namespace
