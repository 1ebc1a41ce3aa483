// An ordered list of HTTP header fields with case-insensitive name lookup.
// Values are kept byte for byte as received or set. Not synchronised: one
// request or response owns its headers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.hpp"

namespace quorvane::http {

class Headers {
public:
    using Field = std::pair<std::string, std::string>;

    // Replaces every field of that name with one field.
    void set(std::string_view name, std::string_view value);
    // Appends a field, keeping any of the same name.
    void add(std::string_view name, std::string_view value);
    // Removes every field of that name; absent names are no error.
    void remove(std::string_view name);

    // The first field's value, or nothing when absent.
    std::optional<std::string_view> get(std::string_view name) const;
    std::size_t count(std::string_view name) const;
    bool has(std::string_view name) const { return count(name) != 0; }

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    void clear() { fields_.clear(); }

private:
    std::vector<Field> fields_;
};

}  // namespace quorvane::http
