#include "platform/process.hpp"

#include <string_view>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/ascii.hpp"

namespace quorvane::platform {

namespace asio = boost::asio;

// --- Running a program.

namespace {

asio::awaitable<ProgramRun> runToEnd(std::string path, std::vector<std::string> argv, std::string input,
                                     std::vector<std::string> environment, NativeHandle heldWhileRunning) {
    Result<process_steps::Child> started = process_steps::startChild(path, argv, environment, heldWhileRunning);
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
                                       std::vector<std::string> environment, NativeHandle heldWhileRunning) {
    // Spawned apart, with no cancellation slot, so the caller's cancellation
    // never leaves a started program unfed, undrained or unreaped.
    co_return co_await asio::co_spawn(co_await asio::this_coro::executor,
                                      runToEnd(std::move(path), std::move(argv), std::move(input), std::move(environment),
                                               heldWhileRunning),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

// --- Finding a program on the search path.

Result<std::string> findProgram(std::string_view name, std::string_view searchPath) {
    using namespace program_search;
    const std::string quoted = "\"" + std::string(name) + "\"";
    const auto refused = [&] {
        return failure("exec: " + quoted + " resolves to a program in a relative PATH entry (refused)");
    };

    std::optional<Hit> relativeHit;
    for (const Entry& entry : searchEntries(searchPath)) {
        std::optional<Hit> hit = lookIn(entry, name);
        if (!hit) continue;
        if (!relativeHit) {
            if (entry.absolute) return std::move(hit->path);
            relativeHit = std::move(hit);
            continue;
        }
        if (hit->identity != relativeHit->identity) return refused();
        if (entry.absolute) return std::move(hit->path);
        // The same file once more through a relative entry: still undecided.
    }
    if (relativeHit) return refused();
    return failure("exec: " + quoted + ": executable file not found in " + std::string(searchPathName()));
}

Result<std::string> findProgramOnPath(std::string_view name) {
    return findProgram(name, program_search::environmentSearchPath());
}

// --- Windows command lines.

namespace {

void appendQuoted(std::string& line, std::string_view argument) {
    line.push_back('"');
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Each backslash before a quote doubles, and the quote itself
            // is escaped with one more.
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line.push_back(c);
    }
    // Backslashes before the closing quote double as well.
    line.append(backslashes * 2, '\\');
    line.push_back('"');
}

}  // namespace

std::string runtimeCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line.push_back(' ');
        appendQuoted(line, argv[i]);
    }
    return line;
}

bool isBatchFile(std::string_view path) {
    if (path.size() < 4) return false;
    const std::string_view extension = path.substr(path.size() - 4);
    return equalsIgnoreCase(extension, ".bat") || equalsIgnoreCase(extension, ".cmd");
}

std::optional<std::string> batchCommandLine(std::string_view path, const std::vector<std::string>& arguments) {
    std::string line;
    const auto append = [&line](std::string_view text) {
        if (text.find_first_of(std::string_view("%\"\r\n\0", 5)) != std::string_view::npos) return false;
        if (!line.empty()) line.push_back(' ');
        line.push_back('"');
        line.append(text);
        line.push_back('"');
        return true;
    };
    if (!append(path)) return std::nullopt;
    for (const std::string& argument : arguments) {
        if (!append(argument)) return std::nullopt;
    }
    // cmd.exe's "/s /c" drops the outermost pair of quotes and runs the rest
    // as it stands.
    return "\"" + line + "\"";
}

}  // namespace quorvane::platform
