// A decoded JSON value. Strings hold valid UTF-8 only, unless the reader was
// asked to keep what is not (json::Text::Kept): it has otherwise already
// replaced invalid bytes and escaped lone surrogates with U+FFFD. Numbers keep
// their literal text so that callers decide how to read them.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane::json {

struct Value;
using Array = std::vector<Value>;
// Members in the order they appeared, duplicates kept.
using Object = std::vector<std::pair<std::string, Value>>;

struct Null {};
struct Number {
    std::string literal;  // e.g. "-12", "8080.5", "1e3"
};

struct Value {
    std::variant<Null, bool, Number, std::string, Array, Object> data;

    // Declared here and defined out of line: Value is still incomplete inside
    // its own Object type, and some compilers otherwise instantiate the
    // variant's members while std::pair<std::string, Value> is being checked.
    Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();
    template <class Alternative>
    explicit Value(Alternative alternative) : data(std::move(alternative)) {}

    bool isNull() const { return std::holds_alternative<Null>(data); }
    // "null", "boolean", "number", "string", "array" or "object".
    const char* typeName() const;
};

}  // namespace quorvane::json
