// Test doubles for the listing: sources over text in memory, read in order
// or at offsets and handed out in pieces of a chosen size so that lines fall
// across every buffer boundary; a scan that collects the entries; and a
// listing in parts scanned one after another, so that its bytes are checked
// without threads. For unit tests, fuzzers and microbenchmarks; header-only,
// so the Windows unit programs use it too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "users/line_range_source.hpp"
#include "users/listing_parts.hpp"
#include "users/password_file_scanner.hpp"
#include "users/user.hpp"

namespace quorvane::testing {

// Hands out `text` (which must outlive the source), at most `pieceSize`
// bytes per read.
class TextSource final : public users::ByteSource {
public:
    explicit TextSource(std::string_view text, std::size_t pieceSize = SIZE_MAX)
        : rest_(text), pieceSize_(pieceSize == 0 ? 1 : pieceSize) {}
    Result<std::size_t> read(std::span<char> buffer) override {
        const std::size_t n = std::min({buffer.size(), rest_.size(), pieceSize_});
        std::memcpy(buffer.data(), rest_.data(), n);
        rest_.remove_prefix(n);
        return n;
    }

private:
    std::string_view rest_;
    std::size_t pieceSize_;
};

// Hands out `text` (which must outlive the source) at offsets, at most
// `pieceSize` bytes per read.
class TextAtSource final : public users::PositionalSource {
public:
    explicit TextAtSource(std::string_view text, std::size_t pieceSize = SIZE_MAX)
        : text_(text), pieceSize_(pieceSize == 0 ? 1 : pieceSize) {}
    Result<std::size_t> readAt(std::span<char> buffer, std::uint64_t offset) const override {
        if (offset >= text_.size()) return std::size_t{0};
        const std::size_t n = std::min({buffer.size(), text_.size() - static_cast<std::size_t>(offset), pieceSize_});
        std::memcpy(buffer.data(), text_.data() + offset, n);
        return n;
    }

private:
    std::string_view text_;
    std::size_t pieceSize_;
};

// The scan of `source`, collecting its entries in order; a failure discards
// every entry found before it.
inline Result<std::vector<users::User>> collectEntries(users::ByteSource& source) {
    struct Collected final : users::EntrySink {
        void entry(std::string_view name, std::string_view /*line*/) override { entries.push_back(users::User{std::string(name)}); }
        std::vector<users::User> entries;
    } collected;
    if (auto scanned = users::scanPasswordFile(source, collected); !scanned) return failure(scanned);
    return std::move(collected.entries);
}

// The listing of `file` in `parts` parts, scanned one after another on the
// calling thread.
inline Result<std::vector<std::string>> listInPartsOneByOne(const users::PositionalSource& file, std::uint64_t size,
                                                            std::size_t parts) {
    users::ListingInParts listing(size, parts);
    for (std::size_t k = 0; k < parts; ++k) listing.scan(file, k);
    return std::move(listing).joined();
}

}  // namespace quorvane::testing
