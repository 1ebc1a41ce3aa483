#include "http/response.hpp"

#include <unistd.h>

namespace quorvane::http {

std::uint64_t FileBody::size() const {
    std::uint64_t total = 0;
    for (const auto& p : pieces) total += p.text.size() + p.length;
    return total;
}

std::shared_ptr<const int> ownDescriptor(int fd) {
    return std::shared_ptr<const int>(new int(fd), [](const int* p) {
        if (*p >= 0) ::close(*p);
        delete p;
    });
}

}  // namespace quorvane::http
