// The pause between accept attempts after temporary failures: 5 ms after the
// first, doubling after each further one, never more than 1 s, and back to
// 5 ms after a success. Used only by the accept loop.
#pragma once

#include <chrono>
#include <string>

namespace quorvane::http {

class AcceptBackoff {
public:
    // The pause before the next attempt after one more failure.
    std::chrono::milliseconds afterFailure();
    // Called after a successful accept.
    void reset() { delay_ = std::chrono::milliseconds(0); }

private:
    std::chrono::milliseconds delay_{0};
};

// A pause as the log line writes it: "5ms", "640ms", "1s".
std::string formatDelay(std::chrono::milliseconds delay);

}  // namespace quorvane::http
