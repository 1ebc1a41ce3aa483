#include "json/value.hpp"

#include <iterator>

namespace quorvane::json {

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
// Nested containers are taken apart with a work list instead of recursive
// destructor calls, so that a value nested as deep as the reader allows is
// freed in constant stack space, whatever thread it dies on.
Value::~Value() {
    const auto moveChildren = [](Value& from, std::vector<Value>& to) {
        if (auto* array = std::get_if<Array>(&from.data)) {
            for (Value& element : *array) to.push_back(std::move(element));
            array->clear();
        } else if (auto* object = std::get_if<Object>(&from.data)) {
            for (auto& member : *object) to.push_back(std::move(member.second));
            object->clear();
        }
    };
    const auto hasChildren = [](const Value& value) {
        if (const auto* array = std::get_if<Array>(&value.data)) return !array->empty();
        if (const auto* object = std::get_if<Object>(&value.data)) return !object->empty();
        return false;
    };
    if (!hasChildren(*this)) return;
    std::vector<Value> pending;
    moveChildren(*this, pending);
    while (!pending.empty()) {
        Value last = std::move(pending.back());
        pending.pop_back();
        moveChildren(last, pending);
    }  // each `last` dies with no children left
}

const char* Value::typeName() const {
    static constexpr const char* names[] = {"null", "boolean", "number", "string", "array", "object"};
    static_assert(std::variant_size_v<decltype(data)> == std::size(names));
    return names[data.index()];
}

}  // namespace quorvane::json
