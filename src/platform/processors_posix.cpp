/*
 * Counts the CPUs in the affinity mask, else those online, else answers 1.
 */
#include "platform/processors.hpp"

#include <sched.h>
#include <unistd.h>

namespace quorvane::platform {

unsigned usableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    // The mask call fails, for one, when the kernel's mask is larger than cpu_set_t.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace quorvane::platform
