#include "log/caught_exception.hpp"

#include <exception>
#include <string>

#include "log/log.hpp"

namespace quorvane::log {

void caughtException(std::string_view where) noexcept {
    // Called where nothing may escape; a line that cannot even be built
    // (memory exhausted) is dropped.
    try {
        std::string text(where);
        text += ": ";
        try {
            throw;
        } catch (const std::exception& error) {
            text += error.what();
        } catch (...) {
            text += "an exception that is not a std::exception";
        }
        line(text);
    } catch (...) {
    }
}

}  // namespace quorvane::log
