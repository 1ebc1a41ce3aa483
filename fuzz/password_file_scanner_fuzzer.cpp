// The password-file scanner against a plain reference reading of the same
// bytes, delivered in pieces of a size the input chooses; and the listing in
// parts (cut where the input's length puts the cuts) against the listing in
// one go. So that lines near
// the 64 KiB limit are reachable from short inputs, the byte 0x01 followed by
// a count k stands for k * 512 letters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/text_source.hpp"
#include "users/password_file_scanner.hpp"
#include "users/user_list_writer.hpp"

namespace {

using namespace quorvane::users;
using quorvane::testing::collectEntries;
using quorvane::testing::listInPartsOneByOne;
using quorvane::testing::TextAtSource;
using quorvane::testing::TextSource;

[[noreturn]] void fail(const char* what) {
    __builtin_printf("password_file_scanner invariant broken: %s\n", what);
    std::abort();
}

std::string expand(std::string_view input) {
    std::string out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '\x01' && i + 1 < input.size()) {
            out.append(static_cast<std::size_t>(static_cast<unsigned char>(input[i + 1])) * 512, 'a');
            ++i;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

// Names by the reading rules, or nothing for a line that is too long.
std::optional<std::vector<std::string>> reference(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const auto feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        text = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
        if (line.size() >= maxLineBuffer) return std::nullopt;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        names.emplace_back(line.substr(0, line.find(':')));
    }
    return names;
}

// A source that fails after handing out `before` bytes.
class FailingSource final : public ByteSource {
public:
    FailingSource(std::string_view text, std::size_t before) : inner_(text.substr(0, before)) {}
    quorvane::Result<std::size_t> read(std::span<char> buffer) override {
        auto n = inner_.read(buffer);
        if (n && *n == 0) return quorvane::failure("read failed");
        return n;
    }

private:
    TextSource inner_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the piece size: whole, 1..127 bytes, or steps of 1 KiB.
    const std::size_t piece = data[0] == 0 ? SIZE_MAX : data[0] < 128 ? data[0] : (data[0] - 127u) * 1024;
    const std::string text = expand(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

    const auto expected = reference(text);
    TextSource source(text, piece);
    const auto scanned = collectEntries(source);
    if (!expected) {
        if (scanned) fail("an over-long line was accepted");
        if (scanned.error() != lineTooLongText) fail("an over-long line failed with another text");
    } else {
        if (!scanned) fail("a file within the limits failed");
        if (scanned->size() != expected->size()) fail("entry count differs from the reference");
        for (std::size_t i = 0; i < expected->size(); ++i)
            if (scanned.value()[i].Username != (*expected)[i]) fail("a name differs from the reference");
    }

    // In parts: the same reply bytes, or the same failure.
    TextSource whole(text, piece);
    UserListWriter writer;
    const auto wholeScan = scanPasswordFile(whole, writer);
    const TextAtSource file(text, piece);
    const std::size_t parts = 2 + data[0] % 7;
    const auto listed = listInPartsOneByOne(file, text.size(), parts);
    if (listed.ok() != wholeScan.ok()) fail("the listing in parts failed where the whole one did not, or not");
    if (!listed) {
        if (listed.error() != wholeScan.error()) fail("the listing in parts failed with another text");
    } else {
        std::string joinedParts;
        for (const auto& p : listed.value()) joinedParts += p;
        std::string joinedWhole;
        for (const auto& p : std::move(writer).take()) joinedWhole += p;
        if (joinedParts != joinedWhole) fail("the listing in parts differs from the whole one");
    }

    // A read failure always ends the scan with the source's text.
    FailingSource failing(text, text.size() / 2);
    const auto broken = collectEntries(failing);
    if (broken) fail("a read failure was not reported");
    if (broken.error() != "read failed" && broken.error() != lineTooLongText) fail("unexpected failure text");
    return 0;
}
