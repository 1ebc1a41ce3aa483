#include "platform/process.hpp"

#include <windows.h>

#include <array>
#include <atomic>
#include <cwchar>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#include <boost/asio/write.hpp>

#include "common/ascii.hpp"
#include "common/result.hpp"
#include "platform/handle.hpp"
#include "platform/system.hpp"
#include "platform/utf16_windows.hpp"

namespace quorvane::platform {

namespace asio = boost::asio;
using process_steps::collectOutput;
using asio::experimental::awaitable_operators::operator&&;

// --- Running a program.

namespace {

HANDLE raw(const UniqueHandle& handle) { return reinterpret_cast<HANDLE>(handle.get()); }
UniqueHandle own(HANDLE handle) {
    return UniqueHandle(handle == nullptr ? noHandle : reinterpret_cast<NativeHandle>(handle));
}

Failure systemFailure(const char* step) { return failure(std::string(step) + ": " + errorText(lastError())); }

// One pipe with an overlapped end for the service (Asio needs overlapped
// handles; anonymous pipes have none) and a plain end for the child, made
// inheritable so that the child can be handed it (only through the
// explicit handle list below).
struct Pipe {
    UniqueHandle ours;
    UniqueHandle theirs;
};

Result<Pipe> makePipe(bool childReads) {
    static std::atomic<unsigned long> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\quorvane-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial.fetch_add(1));
    const DWORD direction = childReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
    Pipe pipe;
    pipe.ours = own(::CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                       64 * 1024, 64 * 1024, 0, nullptr));
    if (raw(pipe.ours) == INVALID_HANDLE_VALUE) return systemFailure("pipe");
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The child's input end also needs to read its attributes (a program may
    // ask what kind of handle its input is).
    const DWORD access = childReads ? (GENERIC_READ | FILE_WRITE_ATTRIBUTES) : (GENERIC_WRITE | FILE_READ_ATTRIBUTES);
    pipe.theirs = own(::CreateFileW(name.c_str(), access, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (raw(pipe.theirs) == INVALID_HANDLE_VALUE) return systemFailure("pipe");
    // The child's end is connected already; this only settles the state of ours.
    OVERLAPPED connect{};
    if (!::ConnectNamedPipe(raw(pipe.ours), &connect) && ::GetLastError() != ERROR_PIPE_CONNECTED)
        return systemFailure("pipe");
    return pipe;
}

std::wstring systemCommandInterpreter() {
    std::array<wchar_t, MAX_PATH> folder{};
    const UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size()) return L"C:\\Windows\\System32\\cmd.exe";
    return std::wstring(folder.data(), length) + L"\\cmd.exe";
}

}  // namespace

Result<process_steps::Child> process_steps::startChild(const std::string& path, const std::vector<std::string>& argv,
                                                       const std::vector<std::string>& environment,
                                                       NativeHandle /*heldWhileRunning: not handed down here*/) {
    const std::string startError = "fork/exec " + path + ": ";
    for (const std::string& argument : argv) {
        if (argument.find('\0') != std::string::npos) return failure(startError + errorText(ERROR_INVALID_PARAMETER));
    }

    // No shell: the program is named exactly and its arguments travel on one
    // command line quoted for the C runtime's split. A batch file can only
    // run under cmd.exe, which reads the line once more; it is run with
    // AutoRun commands off (/d), delayed expansion off (/v:off) and the line
    // taken as it stands (/s), or refused when no quoting can keep an
    // argument unchanged there.
    std::wstring application;
    std::wstring commandLine;
    if (isBatchFile(path)) {
        const std::vector<std::string> arguments(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
        const std::optional<std::string> line = batchCommandLine(path, arguments);
        if (!line) {
            return failure("exec: \"" + path +
                           "\": an argument holds a character cmd.exe cannot pass unchanged (refused)");
        }
        application = systemCommandInterpreter();
        commandLine = L"cmd.exe /d /e:on /v:off /s /c " + toUtf16(*line);
    } else {
        application = toUtf16(path);
        commandLine = toUtf16(runtimeCommandLine(argv));
    }

    Result<Pipe> input = makePipe(true);
    if (!input) return failure(input);
    Result<Pipe> output = makePipe(false);
    if (!output) return failure(output);

    // Only the child's own pipe ends are inherited, whatever else in the
    // service is inheritable at this moment.
    std::array<HANDLE, 2> inherited{raw(input->theirs), raw(output->theirs)};
    SIZE_T listSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listStorage(listSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &listSize)) return systemFailure("fork/exec");
    struct ListCleanup {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListCleanup() { ::DeleteProcThreadAttributeList(list); }
    } cleanup{attributes};
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     sizeof inherited, nullptr, nullptr))
        return systemFailure("fork/exec");

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = raw(input->theirs);
    // Standard output and error share one pipe, which keeps the order of
    // their writes.
    startup.StartupInfo.hStdOutput = raw(output->theirs);
    startup.StartupInfo.hStdError = raw(output->theirs);
    startup.lpAttributeList = attributes;

    // A block of its own only when something changes: "NAME=VALUE\0" each,
    // and one more NUL.
    std::wstring block;
    if (!environment.empty()) {
        std::vector<std::string> variables;
        if (wchar_t* strings = ::GetEnvironmentStringsW()) {
            for (const wchar_t* at = strings; *at != L'\0'; at += std::wcslen(at) + 1) variables.push_back(toUtf8(at));
            ::FreeEnvironmentStringsW(strings);
        }
        for (const std::string& variable : environmentWith(std::move(variables), environment, true)) {
            block += toUtf16(variable);
            block += L'\0';
        }
        block += L'\0';
    }

    PROCESS_INFORMATION started{};
    // The environment and the working directory are the service's. A console
    // program gets no window of its own: it runs on a hidden console of its
    // own, not on the service's, so Ctrl+C or Ctrl+Break on the service's
    // console (or a close of it) reaches only the service, which then lets
    // the tool finish its change instead of cutting it.
    // ERROR_INTERNAL_ERROR means no process was made; wine gives it now and
    // then when its server is slow to answer (a busy machine), and the next
    // attempt succeeds. So it is tried again, a few times at most.
    constexpr int startAttempts = 3;
    BOOL created = FALSE;
    for (int attempt = 0; attempt < startAttempts && !created; ++attempt) {
        created = ::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                   EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                                   block.empty() ? nullptr : block.data(), nullptr, &startup.StartupInfo, &started);
        if (!created && ::GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    if (!created) return failure(startError + errorText(lastError()));
    ::CloseHandle(started.hThread);

    Child child;
    child.pid = static_cast<std::int64_t>(started.dwProcessId);
    child.process = own(started.hProcess);
    child.input = std::move(input->ours);
    child.output = std::move(output->ours);
    // The child's ends close here, so that its exit ends our reads.
    return child;
}

namespace {

// Hands `handle` to `stream` for asynchronous use. Should Asio refuse it, the
// handle is closed and the stream stays closed: operations on it then fail at
// once, and the run still goes on to the child's exit.
template <class Stream>
void adopt(Stream& stream, UniqueHandle& handle) {
    boost::system::error_code refused;
    stream.assign(raw(handle), refused);
    if (!refused) handle.release();
    handle.reset();
}

// Writes all of `input`, then closes the pipe so the child sees the end of
// its input. Stops early, silently, when the child no longer reads.
asio::awaitable<void> feedInput(asio::windows::stream_handle& pipe, std::string_view input) {
    if (!input.empty()) co_await asio::async_write(pipe, asio::buffer(input.data(), input.size()), kNoThrow);
    boost::system::error_code ignored;
    pipe.close(ignored);
}

// Suspends until the child has ended; its exit code and the failure it
// reports, absent for exit status 0. An exit code is unsigned on Windows; a
// crash shows as its exception code (3221225477 for an access violation).
asio::awaitable<process_steps::Ending> awaitExit(asio::windows::object_handle& process) {
    auto [error] = co_await process.async_wait(kNoThrow);
    if (error) co_return process_steps::Ending{std::nullopt, "wait: " + errorText(error.value())};
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.native_handle(), &code))
        co_return process_steps::Ending{std::nullopt, "wait: " + errorText(lastError())};
    if (code == 0) co_return process_steps::Ending{0, std::nullopt};
    co_return process_steps::Ending{code, "exit status " + std::to_string(static_cast<unsigned long>(code))};
}

}  // namespace

asio::awaitable<ProgramRun> process_steps::seeThrough(Child child, std::string input) {
    const auto executor = co_await asio::this_coro::executor;
    asio::windows::stream_handle toChild(executor), fromChild(executor);
    asio::windows::object_handle process(executor);
    adopt(toChild, child.input);
    adopt(fromChild, child.output);
    boost::system::error_code refused;
    process.assign(raw(child.process), refused);
    if (refused) {
        // Without Asio's wait the exit cannot be awaited without blocking;
        // the child is left to run on its own.
        co_return ProgramRun{std::string(), failure("wait: " + refused.message())};
    }
    child.process.release();

    ProgramRun run;
    // Feeding and draining run side by side, so neither side's pipe buffer
    // filling up can stall the other, whatever the sizes.
    process_steps::recordEnding(
        run, co_await (feedInput(toChild, input) && collectOutput(fromChild, run.output) && awaitExit(process)));
    co_return run;
}

}  // namespace quorvane::platform

namespace quorvane::platform::program_search {

// --- Finding a program on the search path.

namespace {

// The variable's value, or nothing when it is not defined at all (an empty
// value is defined).
std::optional<std::wstring> environmentVariable(const wchar_t* name) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::wstring();
    }
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length < size ? length : 0);
    return value;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\..." and "\\server\share\..." name the same place from any working
// directory; "C:dir", "\dir" and "dir" do not.
bool isAbsolute(std::string_view directory) {
    const bool drive = directory.size() >= 3 &&
                       isAsciiLetter(directory[0]) &&
                       directory[1] == ':' && isSeparator(directory[2]);
    const bool unc = directory.size() >= 2 && isSeparator(directory[0]) && isSeparator(directory[1]);
    return drive || unc;
}

// The executable extensions in order, lower case, each with its dot.
std::vector<std::string> executableExtensions() {
    const std::optional<std::wstring> variable = environmentVariable(L"PATHEXT");
    const std::string list = variable ? toUtf8(*variable) : std::string();
    std::vector<std::string> extensions;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        std::string extension = list.substr(start, end - start);
        if (!extension.empty()) {
            if (extension.front() != '.') extension.insert(0, ".");
            extensions.push_back(asciiLowered(extension));
        }
        start = end + 1;
    }
    if (extensions.empty()) extensions = {".com", ".exe", ".bat", ".cmd"};
    return extensions;
}

// A file (not a directory) at `path`, and which file it is.
std::optional<FileIdentity> identify(const std::string& path) {
    const std::wstring wide = toUtf16(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    const HANDLE handle = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!known) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

std::vector<Entry> searchEntries(std::string_view searchPath) {
    std::vector<Entry> entries;
    // The working directory comes first, as the Windows shell searches it,
    // unless the environment opts out; it is never absolute.
    if (!environmentVariable(L"NoDefaultCurrentDirectoryInExePath")) entries.push_back({".", false});
    // Entries are separated by ";"; quotes are removed, and a ";" between
    // them belongs to the entry.
    std::string entry;
    bool quoted = false;
    const auto finish = [&] {
        if (!entry.empty()) entries.push_back({entry, isAbsolute(entry)});
        entry.clear();
    };
    for (const char c : searchPath) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            finish();
        } else {
            entry.push_back(c);
        }
    }
    finish();
    return entries;
}

std::optional<Hit> lookIn(const Entry& entry, std::string_view name) {
    std::string base = entry.directory;
    if (!isSeparator(base.back())) base += '\\';
    base += name;
    // The name is tried with each extension, never bare.
    for (const std::string& extension : executableExtensions()) {
        std::string path = base + extension;
        if (std::optional<FileIdentity> identity = identify(path)) return Hit{std::move(path), *identity};
    }
    return std::nullopt;
}

std::string environmentSearchPath() {
    const std::optional<std::wstring> path = environmentVariable(L"PATH");
    return path ? toUtf8(*path) : std::string();
}

std::string_view searchPathName() { return "%PATH%"; }

}  // namespace quorvane::platform::program_search
