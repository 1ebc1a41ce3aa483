// A value, or the failure that prevented it: a kind that callers branch on and
// a text for people and the log. Failures cross module boundaries as values of
// this type, never as exceptions, and no caller compares their texts: a
// distinction that matters to a caller is a kind of its own.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quorvane {

// What went wrong, as far as some caller decides differently because of it.
// Add a kind only for a caller that needs it; everything else is `other`.
enum class ErrorKind {
    other,
    notFound,      // the thing, or a folder on its path, does not exist
    notADirectory, // the path runs through something that is no directory
    accessDenied,  // it exists, and the service may not use it
    temporary,     // says nothing about the thing itself; worth retrying after a pause
    outOfRange,    // it exists, and the part asked for lies beyond its end (a byte range past a file's end)
    unsupported,   // this platform or this thing cannot do it; the caller takes another way
    tooLarge,      // more than the caller takes (a request body beyond its limit)
};

struct Failure {
    ErrorKind kind = ErrorKind::other;
    std::string message;
};

// A new failure with this text, of kind `other` unless given.
inline Failure failure(std::string message) { return Failure{ErrorKind::other, std::move(message)}; }
inline Failure failure(ErrorKind kind, std::string message) { return Failure{kind, std::move(message)}; }

// E is the failure's type: Failure everywhere, except in a layer whose
// callers answer by a richer value (the HTTP layer's refusal carries the
// status to answer with).
template <class T, class E = Failure>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E f) : state_(std::in_place_index<1>, std::move(f)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // Only when !ok().
    const std::string& error() const { return std::get<1>(state_).message; }
    ErrorKind kind() const { return std::get<1>(state_).kind; }
    const E& failure() const { return std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

// Passes a failure up unchanged, kind and text: `if (!read) return
// failure(read);`. Only when !result.ok().
template <class T>
Failure failure(const Result<T>& result) {
    return result.failure();
}

// Success carries nothing.
struct Done {};
using Status = Result<Done>;
inline Status success() { return Done{}; }

}  // namespace quorvane
