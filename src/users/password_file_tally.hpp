// What the health view counts in the password file, gathered entry by entry
// as the scanner hands them over: entries by hash kind, the weak ones by
// name, the lines no web server reads as an entry, and every name, for the
// search for names that occur more than once. A long file is tallied in
// parts, one tally per part, whose figures add up and whose names are
// searched together. A tally belongs to the one scan that fills it; the
// search only reads tallies, so its shards may run concurrently.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "users/hash_kind.hpp"
#include "users/password_file_scanner.hpp"

namespace quorvane::users {

struct WeakEntry {
    std::string Username;
    HashKind Kind;
};

struct DuplicateName {
    std::string_view Username;  // valid as long as the tallies searched
    std::uint64_t Entries;      // how many entries carry it, at least 2
};

class PasswordFileTally final : public EntrySink {
public:
    // The names are kept in this many shards, by hash, as they come, so that
    // each shard is searched for repeats on its own, concurrently on the
    // helper threads when the file was tallied in parts (that pair of steps
    // is bench/RESULTS.md's tricks' row `health_parts`: 1,000,000 entries in
    // 25.49 ms, against 46.27 ms in one pass, +81.8 %).
    static constexpr std::size_t shards = 4;

    // `expectedBytes`: about how much of the file this tally will see (0:
    // unknown), so that its names are stored without being moved as they
    // grow.
    explicit PasswordFileTally(std::uint64_t expectedBytes = 0);

    // A line the listing lists is an entry here when it holds a ":" after a
    // non-empty name, as web servers read user:hash; any other (no ":", or
    // an empty name) is an unreadable line.
    void entry(std::string_view name, std::string_view line) override;

    std::uint64_t entries() const { return entries_; }
    std::uint64_t unreadableLines() const { return unreadable_; }
    std::uint64_t count(HashKind kind) const { return kinds_[static_cast<std::size_t>(kind)]; }
    // The entries of a weak kind (isWeakHashKind), in file order.
    const std::vector<WeakEntry>& weak() const { return weak_; }

    // The names of `shard` (< shards) that more than one entry among all
    // `tallies` carries, in no set order. Together the shards find each
    // such name once.
    static std::vector<DuplicateName> duplicates(std::span<const PasswordFileTally> tallies, std::size_t shard);

private:
    struct NameRef {
        std::uint64_t hash;
        std::uint64_t place;  // offset in names_ << 16 | size (a name is below 64 KiB)
    };
    std::string_view nameOf(const NameRef& ref) const {
        return std::string_view(names_).substr(ref.place >> 16, ref.place & 0xFFFF);
    }

    std::uint64_t entries_ = 0;
    std::uint64_t unreadable_ = 0;
    std::array<std::uint64_t, hashKindCount> kinds_{};
    std::vector<WeakEntry> weak_;
    std::string names_;  // every entry's name, one after another
    std::array<std::vector<NameRef>, shards> refs_;
};

}  // namespace quorvane::users
