// A positional source over a text that fails every read reaching a given
// offset, for the scans in parts.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "support/text_source.hpp"
#include "users/line_range_source.hpp"

namespace quorvane::users {

class FailingFrom final : public PositionalSource {
public:
    // `text` must outlive the source.
    FailingFrom(std::string_view text, std::uint64_t from) : inner_(text), from_(from) {}
    Result<std::size_t> readAt(std::span<char> buffer, std::uint64_t offset) const override {
        if (offset + buffer.size() > from_) return failure("read users.htpasswd: input/output error");
        return inner_.readAt(buffer, offset);
    }

private:
    testing::TextAtSource inner_;
    std::uint64_t from_;
};

}  // namespace quorvane::users
