// A stand-in for Apache's htpasswd as a Windows program, for the black-box
// tests of quorvane.exe (Debian has no Windows htpasswd). It knows the two
// command lines the service runs, with the real tool's messages and exit
// codes:
//   htpasswd -i FILE USER   password from standard input (one trailing line
//                           end dropped); "Adding password for user USER" or
//                           "Updating password for user USER"
//   htpasswd -D FILE USER   "Deleting password for user USER", or
//                           "User USER not found" (still exit status 0)
// Entries are written as USER:{SHA}base64(SHA-1(password)), a form the real
// tool verifies (htpasswd -vb FILE USER PASSWORD). The file must exist, as
// with the real tool without -c. Messages go to standard error, with CR LF line ends as
// the Windows builds of the real tool write them. With
// HTPASSWD_STANDIN_DELAY_MS set, it first leaves an empty file "tool-started"
// in its working folder and waits that long, as a slow change would. Plain
// C++ but for the C runtime call that switches standard input to binary
// mode.
#include <fcntl.h>
#include <io.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The real tool's exit codes.
constexpr int kFilePermission = 1;
constexpr int kSyntax = 2;
constexpr int kOverflow = 5;
constexpr int kBadUser = 6;

std::array<std::uint8_t, 20> sha1(std::string_view message) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string data(message);
    const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
    data += static_cast<char>(0x80);
    while (data.size() % 64 != 56) data += '\0';
    for (int shift = 56; shift >= 0; shift -= 8) data += static_cast<char>((bits >> shift) & 0xFF);
    const auto rotl = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (std::size_t block = 0; block < data.size(); block += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            w[i] = 0;
            for (int b = 0; b < 4; ++b) w[i] = (w[i] << 8) | static_cast<std::uint8_t>(data[block + 4 * i + b]);
        }
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
            else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
            else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
            else f = b ^ c ^ d, k = 0xCA62C1D6;
            const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d, d = c, c = rotl(b, 30), b = a, a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    std::array<std::uint8_t, 20> digest{};
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

std::string base64(const std::array<std::uint8_t, 20>& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | ((i + 1 < bytes.size() ? bytes[i + 1] : 0) << 8) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

int fail(int code, const std::string& message) {
    std::cerr << "htpasswd: " << message << "\n";
    return code;
}

// A UTF-8 path as the wide path the file streams open it by.
std::filesystem::path widePath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The file's lines, without their line ends; false when it cannot be read.
bool readLines(const std::string& file, std::vector<std::string>& lines) {
    std::ifstream in(widePath(file), std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return !in.bad();
}

bool writeLines(const std::string& file, const std::vector<std::string>& lines) {
    std::ofstream out(widePath(file), std::ios::binary | std::ios::trunc);
    for (const auto& line : lines) out << line << '\n';
    return static_cast<bool>(out.flush());
}

}  // namespace

// wmain: the arguments as UTF-16, so a password file path or user name in
// Hangul arrives whole; inside they are UTF-8.
int wmain(int argc, wchar_t** argv) {
    if (const char* delay = std::getenv("HTPASSWD_STANDIN_DELAY_MS")) {
        std::ofstream("tool-started").put('\n');
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::u8string text = std::filesystem::path(argv[i]).u8string();
        args.emplace_back(text.begin(), text.end());
    }
    if (args.size() != 3 || (args[0] != "-i" && args[0] != "-D")) {
        std::cerr << "Usage:\n\thtpasswd -i passwordfile username\n\thtpasswd -D passwordfile username\n";
        return kSyntax;
    }
    const std::string& file = args[1];
    const std::string& user = args[2];
    if (user.size() > 255) return fail(kOverflow, "username too long (> 255)");
    if (user.find(':') != std::string::npos) return fail(kBadUser, "username contains illegal character ':'");

    std::vector<std::string> lines;
    if (!readLines(file, lines)) return fail(kFilePermission, "cannot modify file " + file + "; use '-c' to create it");
    const std::string prefix = user + ":";
    auto entry = lines.end();
    for (auto it = lines.begin(); it != lines.end(); ++it)
        if (it->starts_with(prefix)) entry = it;

    if (args[0] == "-D") {
        if (entry == lines.end()) {
            std::cerr << "User " << user << " not found\n";
            return 0;
        }
        lines.erase(entry);
        std::cerr << "Deleting password for user " << user << "\n";
    } else {
        // Binary mode: the password's bytes as sent, a CR or a Ctrl-Z included.
        _setmode(_fileno(stdin), _O_BINARY);
        std::string password{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
        if (password.ends_with('\n')) password.pop_back();
        if (password.ends_with('\r')) password.pop_back();
        if (password.size() > 255) return fail(kOverflow, "password too long (>256)");
        const std::string line = prefix + "{SHA}" + base64(sha1(password));
        if (entry == lines.end()) {
            lines.push_back(line);
            std::cerr << "Adding password for user " << user << "\n";
        } else {
            *entry = line;
            std::cerr << "Updating password for user " << user << "\n";
        }
    }
    if (!writeLines(file, lines)) return fail(kFilePermission, "cannot modify file " + file + "; use '-c' to create it");
    return 0;
}
