/*
 * Fills the span in a single BCryptGenRandom call.
 */
#include "platform/random.hpp"

#include <windows.h>

#include <bcrypt.h>

namespace quorvane::platform {

bool fillRandom(std::span<unsigned char> bytes) {
    // BCRYPT_USE_SYSTEM_PREFERRED_RNG requires the algorithm handle to be null.
    return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace quorvane::platform
