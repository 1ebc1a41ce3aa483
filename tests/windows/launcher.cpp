// Starts one Windows program with an exact environment, for the black-box
// tests of quorvane.exe under wine (wine puts its own registry PATH in front
// of the PATH it is given and resets PATHEXT, so a test cannot set them from
// outside). Usage:
//   quorvane-launcher NAME=VALUE... -NAME... -- PROGRAM ARGS...
// NAME=VALUE sets a variable, -NAME removes it (names in any letter case, as
// Windows compares them); everything else is inherited. PROGRAM runs in the
// launcher's working folder with its standard output and standard error,
// standard input from NUL, and no console of its own; with +console among
// the settings it shares a new console with the launcher instead, and the
// lines "ctrl-c" and "ctrl-break" on the launcher's standard input send
// those console events to the console. The launcher exits
// with the program's exit code (wine passes its low 8 bits to the Unix
// parent) once it ends; when the launcher's own standard input reaches its
// end (the test closed it, or the test ended), it ends the program and every
// process the program started, and exits with 1.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

namespace {

// Case-insensitive order of variable names, as Windows compares them.
struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
            return std::towupper(x) < std::towupper(y);
        });
    }
};
using Environment = std::map<std::wstring, std::wstring, NameLess>;

Environment inheritedEnvironment() {
    Environment environment;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        const auto equals = text.find(L'=', 1);  // "=C:=C:\..." entries start with '='
        if (equals != std::wstring::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
    return environment;
}

std::wstring environmentBlock(const Environment& environment) {
    std::wstring block;
    for (const auto& [name, value] : environment) block += name + L'=' + value + L'\0';
    block += L'\0';
    return block;
}

// One argument as the C runtime's command-line splitting gives it back.
std::wstring quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

int fail(const char* what) {
    const std::string text = std::string("quorvane-launcher: ") + what + " failed, error " +
                             std::to_string(GetLastError()) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return 120;
}

// The launcher's own standard input, kept apart from a console's.
HANDLE launcherInput = INVALID_HANDLE_VALUE;

BOOL WINAPI ignoreConsoleEvent(DWORD) { return TRUE; }

// Returns when standard input reaches its end or fails; sends the console
// events asked for on the way.
DWORD WINAPI awaitInputEnd(void*) {
    char buffer[256];
    DWORD read = 0;
    std::string line;
    while (ReadFile(launcherInput, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        for (DWORD i = 0; i < read; ++i) {
            if (buffer[i] != '\n') {
                line += buffer[i];
                continue;
            }
            // To the whole console, as a key press sends them; the launcher
            // itself ignores them.
            const DWORD event = line == "ctrl-c" ? CTRL_C_EVENT : line == "ctrl-break" ? CTRL_BREAK_EVENT : ~0u;
            if (event != ~0u && !GenerateConsoleCtrlEvent(event, 0)) fail("GenerateConsoleCtrlEvent");
            line.clear();
        }
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Environment environment = inheritedEnvironment();
    bool console = false;
    int at = 1;
    for (; at < argc && std::wstring(argv[at]) != L"--"; ++at) {
        const std::wstring setting = argv[at];
        if (setting == L"+console") {
            console = true;
        } else if (setting.starts_with(L'-')) {
            environment.erase(setting.substr(1));
        } else if (const auto equals = setting.find(L'='); equals != std::wstring::npos && equals > 0) {
            environment.erase(setting.substr(0, equals));
            environment[setting.substr(0, equals)] = setting.substr(equals + 1);
        }
    }
    if (at + 1 >= argc) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return fail("reading the command line");
    }
    std::wstring commandLine;
    for (int i = at + 1; i < argc; ++i) commandLine += (commandLine.empty() ? L"" : L" ") + quoted(argv[i]);
    std::wstring block = environmentBlock(environment);

    launcherInput = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (console) {
        // A new console takes over the standard handles; the launcher's stay.
        // wine may have attached one already that cannot send events.
        FreeConsole();
        if (!AllocConsole()) fail("AllocConsole");
        SetStdHandle(STD_INPUT_HANDLE, launcherInput);
        SetStdHandle(STD_OUTPUT_HANDLE, output);
        SetStdHandle(STD_ERROR_HANDLE, error);
        SetConsoleCtrlHandler(ignoreConsoleEvent, TRUE);
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    SetHandleInformation(startup.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(startup.hStdError, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    // Everything the program starts stays in the job, so ending the job ends
    // a tool the program is still waiting for, too.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | (console ? 0 : CREATE_NO_WINDOW),
                        block.data(), nullptr,
                        &startup, &process))
        return fail("CreateProcessW");
    if (job) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    CloseHandle(input);

    HANDLE watcher = CreateThread(nullptr, 0, awaitInputEnd, nullptr, 0, nullptr);
    HANDLE waits[] = {process.hProcess, watcher};
    const DWORD woken = WaitForMultipleObjects(watcher ? 2 : 1, waits, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0) {
        if (job) TerminateJobObject(job, 1);
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
        return 1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
