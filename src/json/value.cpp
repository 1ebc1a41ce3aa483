#include "json/value.hpp"

namespace quorvane::json {

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

const char* Value::typeName() const {
    static constexpr const char* names[] = {"null", "boolean", "number", "string", "array", "object"};
    static_assert(std::variant_size_v<decltype(data)> == std::size(names));
    return names[data.index()];
}

}  // namespace quorvane::json
