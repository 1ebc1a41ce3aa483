#include "platform/host_names.hpp"

#include <unistd.h>

namespace quorvane::platform {

std::vector<std::string> machineHostNames() {
    // 255 bytes is the longest name a host may have; one more keeps the
    // result terminated even where gethostname truncates without saying so.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return {};
    return {std::string(name)};
}

}  // namespace quorvane::platform
