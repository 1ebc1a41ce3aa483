/*
 * Decides from the arguments whether the program should print something and stop. The scan picks a
 * request, the matching text is built whole in memory, and one write sends it, its outcome
 * becoming the exit status. The scan and the usage text both take the help spellings from the
 * platform layer, so the text lists what the scan accepts.
 */
#include "config/command_line_options.hpp"

#include <algorithm>
#include <vector>

#include "platform/system.hpp"

namespace quorvane::config {

namespace {

constexpr std::string_view versionOption = "--version";

std::string joined(std::span<const std::string_view> spellings, std::string_view separator) {
    std::string out;
    for (const std::string_view spelling : spellings) {
        // The separator goes in only once something has been written, so none leads: "-h" and
        // "--help" with ", " give "-h, --help".
        if (!out.empty()) out += separator;
        out += spelling;
    }
    return out;
}

// "  OPTION          TEXT", the text in the column the keys use too.
std::string optionLine(std::string_view option, std::string_view text) {
    std::string line = "  " + std::string(option);
    // Pads to column 18: "--version" with its indent is 11 characters and gets 7 spaces. A line
    // already that long gets one, so option and text never run together.
    line.append(line.size() < 18 ? 18 - line.size() : 1, ' ');
    return line + std::string(text) + "\n";
}

}  // namespace

CommandLineRequest commandLineRequest(std::span<const std::string_view> arguments) {
    const std::span<const std::string_view> help = platform::helpSpellings();
    for (const std::string_view argument : arguments) {
        // Position decides, not the order of these two tests: "x --version --help" asks for the
        // version.
        if (std::find(help.begin(), help.end(), argument) != help.end()) return CommandLineRequest::usage;
        if (argument == versionOption) return CommandLineRequest::version;
    }
    return CommandLineRequest::serve;
}

std::string usageText() {
    const std::span<const std::string_view> help = platform::helpSpellings();
    // The numbers in this text are typed by hand: the port default and the hashCost ranges repeat
    // defaultPort and the hash rules table, and must be changed along with them. A closing
    // parenthesis directly followed by a double quote would end the raw string early.
    return "Usage: quorvane [" + joined(help, " | ") + " | " + std::string(versionOption) + "]\n" +
           R"(
Quorvane is a web service that administers the users of one password file
in the htpasswd format. Its admin page at / and its JSON API under
/api/users list the users, add a user or change a password, and remove a
user; every change is made by the htpasswd command, found on the executable
search path. GET /api/password-file reports the file's health: entries by
hash kind, weak hashes, repeated names and unreadable lines.

It reads config.json from its working directory at start-up, one JSON
object with the keys:
  htpasswdPath    the password file (required); a relative path is taken
                  from the working directory
  port            the TCP port on every local IPv4 and IPv6 address
                  (default 8000)
  allowedHosts    host names the API answers to besides IP addresses,
                  localhost and this machine's own name (optional)
  allowedClients  client addresses or prefixes such as "192.0.2.0/24"
                  allowed besides loopback (optional); other clients are
                  refused
  passwordHash    the hash htpasswd gives new passwords: "md5" (default,
                  $apr1$), "bcrypt", "sha256" or "sha512" (optional).
                  Apache httpd, nginx and lighttpd on Debian read all four;
                  nginx built for Windows reads only md5 and {SHA}
  hashCost        bcrypt's cost, 4 to 17, or the SHA-2 rounds, 1000 to
                  999999999 (optional; htpasswd's default when absent)
The admin page is index.html from the working directory. The log goes to
standard error.

Bounds: a refused client gets 403 and is closed within 3 s (2 s and 4 KiB
for its request head, 1 s for the answer); at most 512 refused connections
are held at once (a quarter of the descriptor limit when that is less),
others are closed at once. An add reads at most 64 KiB of body (413
beyond); names and passwords may have 255 bytes each (400 beyond). A stop
waits for the change in flight, and for its reply 2 s at most.

Options:
)" + optionLine(joined(help, ", "), "print this text and exit") +
           optionLine(versionOption, "print the version and exit") +
           R"(Other arguments are ignored.

See man 8 quorvane or the README for the API, the log lines and the rest.
)";
}

std::string versionText(std::string_view version) { return "quorvane " + std::string(version) + "\n"; }

std::optional<int> answerCommandLine(int argc, const char* const* argv, std::string_view version) {
    // Skips the program's name. With argc 0 the start stays at argv, giving an empty range instead
    // of one that begins past its end.
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    std::string text;
    switch (commandLineRequest(arguments)) {
        // An empty result means carry on, which the caller must keep apart from 0, a finished run
        // that succeeded.
        case CommandLineRequest::serve: return std::nullopt;
        case CommandLineRequest::usage: text = usageText(); break;
        case CommandLineRequest::version: text = versionText(version); break;
    }
    // A failed write yields status 1, so a script capturing the output can tell.
    if (platform::writeStandardOutput(text)) return 0;
    platform::writeStandardError("quorvane: standard output cannot be written\n");
    return 1;
}

}  // namespace quorvane::config
