/*
 * Keeps the last pause as its only state, zero meaning no failure yet, and renders pauses as text.
 */
#include "http/accept_backoff.hpp"

namespace quorvane::http {

std::chrono::milliseconds AcceptBackoff::afterFailure() {
    using std::chrono::milliseconds;
    delay_ = delay_.count() == 0 ? milliseconds(5) : delay_ * 2;
    if (delay_ > milliseconds(1000)) delay_ = milliseconds(1000);
    return delay_;
}

std::string formatDelay(std::chrono::milliseconds delay) {
    const auto ms = delay.count();
    if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    if (ms >= 1000) {
        // Adding 1000 keeps the fraction's leading zeros: 1050 leaves 50, becomes "1050", is cut
        // to "050" and trimmed to "1.05s".
        std::string text = std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
        while (text.back() == '0') text.pop_back();
        return text + "s";
    }
    return std::to_string(ms) + "ms";
}

}  // namespace quorvane::http
