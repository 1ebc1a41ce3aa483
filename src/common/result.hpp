// A value or the text of the failure that prevented it. Failures cross module
// boundaries as values of this type, never as exceptions.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quorvane {

struct Failure {
    std::string message;
};

// A new failure with this text.
inline Failure failure(std::string message) { return Failure{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure f) : state_(std::in_place_index<1>, std::move(f.message)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }

    // Only when !ok().
    const std::string& error() const { return std::get<1>(state_); }

private:
    std::variant<T, std::string> state_;
};

// Passes a failure up unchanged: `if (!read) return failure(read);`. Only
// when !result.ok().
template <class T>
Failure failure(const Result<T>& result) {
    return Failure{result.error()};
}

// Success carries nothing.
struct Done {};
using Status = Result<Done>;
inline Status success() { return Done{}; }

}  // namespace quorvane
