// How much parallel hardware this process may use. Safe to call from any
// thread; the answer reflects the moment of the call.
#pragma once

namespace quorvane::platform {

// The number of processors this process is allowed to run on: its CPU
// affinity (so `taskset` or a container's CPU set counts), not the machine's
// total. At least 1.
unsigned usableProcessors();

}  // namespace quorvane::platform
