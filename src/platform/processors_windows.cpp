#include "platform/processors.hpp"

#include <windows.h>

#include <bit>

namespace quorvane::platform {

unsigned usableProcessors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // The mask covers the process's processor group; a process confined to
    // fewer processors (start /affinity, a job object) sees only those.
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return active > 0 ? static_cast<unsigned>(active) : 1u;
}

}  // namespace quorvane::platform
