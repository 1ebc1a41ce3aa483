// This machine's own names as the operating system reports them, for the
// Host check of the API. Called once at start-up; safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace quorvane::platform {

// The host name, and the fully qualified name where the system keeps one
// apart from it, in UTF-8; empty when the system reports none. No resolver
// is asked: a lookup could stall the start-up on a slow network.
std::vector<std::string> machineHostNames();

}  // namespace quorvane::platform
