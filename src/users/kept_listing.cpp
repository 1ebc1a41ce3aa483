#include "users/kept_listing.hpp"

#include <utility>

namespace quorvane::users {

KeptListing::Body KeptListing::find(const platform::FileIdentity& file) {
    Body stale;  // freed after the hold is released: declared before it
    const std::lock_guard hold(mutex_);
    if (body_ && file == file_) return body_;
    stale = std::exchange(body_, nullptr);
    return nullptr;
}

bool KeptListing::keep(const platform::FileIdentity& file, std::chrono::system_clock::time_point scanBegan,
                       Body body) {
    std::size_t size = 0;
    if (body)
        for (const std::string& piece : *body) size += piece.size();
    const bool settled = file.changed + settledFor <= scanBegan.time_since_epoch();
    const bool keeping = body && size <= maxSize_ && settled;
    // The old body, if any, is freed outside the hold.
    Body old;
    {
        const std::lock_guard hold(mutex_);
        old = std::exchange(body_, keeping ? std::move(body) : nullptr);
        file_ = file;
    }
    return keeping;
}

void KeptListing::drop() {
    Body old;  // freed after the hold is released: declared before it
    const std::lock_guard hold(mutex_);
    old = std::exchange(body_, nullptr);
}

}  // namespace quorvane::users
