// The listing in parts against the reference: the input's bytes after the
// first, read at offsets in pieces of a size the first byte chooses and cut
// into two or three parts where the input's length puts the cuts (so that a
// line may begin before a cut, span a whole part, or end the file), list the
// reference's names as the general JSON writer writes an array of `User`
// objects, or fail as the whole scan does. Inputs stay within
// scripts/fuzz.sh's -max_len (1 KiB); the 64 KiB line limit is the unit
// tests' case (tests/users/listing_parts_test.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json/writer.hpp"
#include "password_file_reference.hpp"
#include "support/text_source.hpp"
#include "users/line_range_source.hpp"
#include "users/listing_parts.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
    __builtin_printf("listing_parts invariant broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane::users;
    using quorvane::testing::listInPartsOneByOne;
    using quorvane::testing::TextAtSource;
    if (size == 0) return 0;
    const std::size_t piece = quorvane::fuzzing::pieceSize(data[0]);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto expected = quorvane::fuzzing::referenceNames(text);
    const TextAtSource file(text, piece);
    const auto listed = listInPartsOneByOne(file, text.size(), 2 + size % 2);
    if (listed.ok() != expected.has_value()) fail("the listing in parts and the reference disagree on failing");
    if (!listed) {
        if (listed.error() != lineTooLongText) fail("the listing in parts failed with another text");
        return 0;
    }
    quorvane::json::Writer writer;
    writer.beginArray();
    for (const std::string& name : *expected) writer.beginObject().key("username").string(name).endObject();
    writer.endArray();
    std::string joined;
    for (const auto& p : listed.value()) joined += p;
    if (joined != std::move(writer).take()) fail("the listing in parts differs from the reference's names as JSON");
    return 0;
}
