// The password-file scanner against a plain reference reading of the same
// bytes, delivered in pieces of a size the input's first byte chooses, and
// the same scan over a source that fails halfway. Inputs are taken as they
// are and stay within scripts/fuzz.sh's -max_len (1 KiB), so every run is
// quick and 30 s reach deep into the reading rules; lines at and beyond the
// 64 KiB limit are the unit tests' cases
// (tests/users/password_file_scanner_test.cpp), since inputs that long would
// hold the fuzzer to a few hundred runs a second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "password_file_reference.hpp"
#include "support/text_source.hpp"
#include "users/password_file_scanner.hpp"

namespace {

using namespace quorvane::users;
using quorvane::testing::collectEntries;
using quorvane::testing::TextSource;

[[noreturn]] void fail(const char* what) {
    __builtin_printf("password_file_scanner invariant broken: %s\n", what);
    std::abort();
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
    const std::size_t piece = quorvane::fuzzing::pieceSize(data[0]);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto expected = quorvane::fuzzing::referenceNames(text);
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

    // A read failure always ends the scan with the source's text.
    FailingSource failing(text, text.size() / 2);
    const auto broken = collectEntries(failing);
    if (broken) fail("a read failure was not reported");
    if (broken.error() != "read failed" && broken.error() != lineTooLongText) fail("unexpected failure text");
    return 0;
}
