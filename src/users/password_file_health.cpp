/*
 * Gathers the figures of the password file's health view and writes them as JSON.
 * tallyPasswordFile scans the file, whole or in parts, into one tally per part. findDuplicateNames
 * then searches those tallies shard by shard, and needs all of them together because the entries
 * of one name may lie in different parts. healthReport adds the tallies up and writes the totals
 * beside the duplicates and the settings it is given.
 */
#include "users/password_file_health.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "json/writer.hpp"
#include "users/helper_threads.hpp"
#include "users/listing_parts.hpp"
#include "users/user.hpp"

namespace quorvane::users {

boost::asio::awaitable<Result<std::vector<PasswordFileTally>>> tallyPasswordFile(
    std::shared_ptr<const PositionalSource> file, ByteSource& stream, std::uint64_t size, std::size_t parts) {
    // Zero or one part is read from the stream within this coroutine; several parts read through
    // the positional source instead, and the stream stays untouched.
    if (parts <= 1) {
        std::vector<PasswordFileTally> tallies;
        tallies.emplace_back(size);
        if (Status scanned = scanPasswordFile(stream, tallies.front()); !scanned) co_return failure(scanned);
        co_return tallies;
    }
    // Shared with the jobs, so that nothing they touch lives in this frame.
    struct Scans {
        std::vector<PasswordFileTally> tallies;
        std::vector<Status> outcomes;
    };
    auto scans = std::make_shared<Scans>();
    // Both vectors reach their full length before a job starts, so no growth moves an element
    // while jobs write to theirs. Each tally gets the rounded-down share: 10 bytes in 4 parts give
    // 2.
    for (std::size_t k = 0; k < parts; ++k) scans->tallies.emplace_back(size / parts);
    scans->outcomes.assign(parts, success());
    std::vector<std::function<void()>> jobs;
    for (std::size_t k = 0; k < parts; ++k) {
        // The job holds the file and the results by shared pointer and writes only at index k, so
        // the jobs need no lock among themselves.
        jobs.emplace_back([scans, file, size, parts, k] {
            const PartRange part = partRange(size, parts, k);
            LineRangeSource range(*file, part.begin, part.end);
            scans->outcomes[k] = scanPasswordFile(range, scans->tallies[k]);
        });
    }
    co_await runConcurrently(std::move(jobs));
    // One failed part fails the whole tally, since totals without it would be too low; with
    // several failures the lowest part's error is returned.
    for (const Status& outcome : scans->outcomes)
        if (!outcome) co_return failure(outcome);
    co_return std::move(scans->tallies);
}

boost::asio::awaitable<std::vector<DuplicateName>> findDuplicateNames(
    std::shared_ptr<const std::vector<PasswordFileTally>> tallies, bool concurrently) {
    constexpr std::size_t shards = PasswordFileTally::shards;
    // One slot per shard, so concurrent searches never write to the same element.
    auto found = std::make_shared<std::array<std::vector<DuplicateName>, shards>>();
    if (concurrently) {
        std::vector<std::function<void()>> jobs;
        for (std::size_t shard = 0; shard < shards; ++shard) {
            jobs.emplace_back(
                [tallies, found, shard] { (*found)[shard] = PasswordFileTally::duplicates(*tallies, shard); });
        }
        co_await runConcurrently(std::move(jobs));
    } else {
        // A short file's search is shorter than handing it to a thread.
        for (std::size_t shard = 0; shard < shards; ++shard)
            (*found)[shard] = PasswordFileTally::duplicates(*tallies, shard);
    }
    std::vector<DuplicateName> all;
    for (std::vector<DuplicateName>& some : *found) all.insert(all.end(), some.begin(), some.end());
    // Sorting by name gives a listing that does not follow the order of the shards.
    std::sort(all.begin(), all.end(),
              [](const DuplicateName& a, const DuplicateName& b) { return a.Username < b.Username; });
    co_return all;
}

std::string healthReport(std::span<const PasswordFileTally> tallies, std::span<const DuplicateName> duplicates,
                         const HealthSettings& settings) {
    std::uint64_t entries = 0;
    std::uint64_t unreadable = 0;
    for (const PasswordFileTally& tally : tallies) {
        entries += tally.entries();
        unreadable += tally.unreadableLines();
    }
    json::Writer out;
    out.beginObject();
    out.key(json::Key("entries")).integer(static_cast<std::int64_t>(entries));
    out.key(json::Key("hashes")).beginObject();
    // A kind without entries is still written, with 0, so the report has the same keys for every
    // file.
    for (const HashKind kind : allHashKinds) {
        std::uint64_t count = 0;
        for (const PasswordFileTally& tally : tallies) count += tally.count(kind);
        out.key(hashKindName(kind)).integer(static_cast<std::int64_t>(count));
    }
    out.endObject();
    out.key(json::Key("weak")).beginArray();
    for (const PasswordFileTally& tally : tallies) {
        for (const WeakEntry& weak : tally.weak()) {
            out.beginObject().key(json::Key(usernameKey)).string(weak.Username);
            out.key(json::Key("hash")).string(hashKindName(weak.Kind)).endObject();
        }
    }
    out.endArray();
    out.key(json::Key("duplicates")).beginArray();
    for (const DuplicateName& duplicate : duplicates) {
        out.beginObject().key(json::Key(usernameKey)).string(duplicate.Username);
        out.key(json::Key("entries")).integer(static_cast<std::int64_t>(duplicate.Entries)).endObject();
    }
    out.endArray();
    out.key(json::Key("unreadableLines")).integer(static_cast<std::int64_t>(unreadable));
    out.key(json::Key("newPasswords")).beginObject();
    out.key(json::Key("hash")).string(config::passwordHashName(settings.NewPasswordHash.Scheme));
    out.key(json::Key("cost"));
    // A missing cost is written as null, so the key is there either way.
    if (settings.NewPasswordHash.Cost) {
        out.integer(*settings.NewPasswordHash.Cost);
    } else {
        out.null();
    }
    out.endObject();
    out.key(json::Key("changes")).beginObject();
    out.key(json::Key("way")).string(settings.Changes.Way);
    out.key(json::Key("reason"));
    // Null here goes with a plain rename, the one way that carries no reason.
    if (settings.Changes.Reason) {
        out.string(*settings.Changes.Reason);
    } else {
        out.null();
    }
    out.endObject();
    out.endObject();
    return std::move(out).take();
}

}  // namespace quorvane::users
