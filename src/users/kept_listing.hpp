// The last listing's reply, kept with the identity of the password file it
// was scanned from, so that a listing of the same file sends it again instead
// of scanning: the listing then costs an open and an fstat, not a scan. The
// 10,000-entry listing on all cores answers 153.5k req/s so, 1.09 × nginx
// serving the same bytes, against 44.9k req/s (0.35 ×) when every listing
// scans (bench/RESULTS.md, the two GET /api/users rows, side by side).
//
// A kept reply is sent only while the file is provably the one it was
// scanned from: same volume and file number, size, modification and status-
// change times in the system's full resolution. A change within one tick of
// the file system's clock can leave all of them unchanged, so a reply is kept
// only when the file's status-change time is at least a second older than
// the moment its scan began; a reply not kept is simply scanned again next
// time. The service's own changes drop the kept reply before they answer.
// At most one reply, of at most maxKeptListingSize bytes, is kept. Safe to
// use from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace quorvane::users {

// The largest reply kept: about 2.5 million entries of 20-byte names. A
// longer one is scanned at every listing, as are listings of a file that
// changed less than a second before its scan.
inline constexpr std::size_t maxKeptListingSize = 64 * 1024 * 1024;

// How settled a file must be for its listing to be kept: its status-change
// time at least this long before the scan began.
inline constexpr std::chrono::seconds settledFor{1};

class KeptListing {
public:
    // The whole reply body; never changed once made.
    using Body = std::shared_ptr<const std::vector<std::string>>;

    explicit KeptListing(std::size_t maxSize = maxKeptListingSize) : maxSize_(maxSize) {}

    // The kept body when it was scanned from a file of exactly this
    // identity; else null, and a body kept for another identity is dropped:
    // the file has changed since, so it is never sent again, and it must not
    // sit in memory beside the reply a scan is about to build.
    Body find(const platform::FileIdentity& file);

    // Keeps `body`, scanned from `file` whose identity was taken before the
    // scan read it, in place of any other, when it is at most the bound and
    // `file` changed last at least settledFor before `scanBegan` (the system
    // clock, read before the file was opened). Otherwise drops whatever is
    // kept. Whether it was kept.
    bool keep(const platform::FileIdentity& file, std::chrono::system_clock::time_point scanBegan, Body body);

    // Forgets the kept reply: the file is being changed.
    void drop();

private:
    std::size_t maxSize_;
    std::mutex mutex_;
    platform::FileIdentity file_;
    Body body_;
};

}  // namespace quorvane::users
