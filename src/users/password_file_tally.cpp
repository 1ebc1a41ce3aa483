#include "users/password_file_tally.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quorvane::users {

namespace {

// Eight bytes at a time, each word mixed in by a multiplication, and a
// final mix, so that both the shard (low bits) and the slot (higher bits)
// are spread for names that differ in one late byte ("user1", "user2"); a
// name costs a multiplication per word, not one per byte.
std::uint64_t nameHash(std::string_view name) {
    constexpr std::uint64_t multiplier = 0xff51afd7ed558ccdULL;
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ name.size();
    const char* p = name.data();
    std::size_t left = name.size();
    for (; left >= 8; p += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * multiplier;
        h ^= h >> 29;
    }
    if (left > 0) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < left; ++i) word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
        h = (h ^ word) * multiplier;
        h ^= h >> 29;
    }
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

}  // namespace

PasswordFileTally::PasswordFileTally(std::uint64_t expectedBytes) {
    // A usual line (name, ":", a hash of 37 to 60 bytes) is longer than 40
    // bytes, its name shorter than a quarter of it; room reserved beyond
    // what is used is never touched.
    const auto lines = static_cast<std::size_t>(expectedBytes / 40);
    names_.reserve(static_cast<std::size_t>(expectedBytes / 4));
    for (std::vector<NameRef>& refs : refs_) refs.reserve(lines / shards + lines / 16);
}

void PasswordFileTally::entry(std::string_view name, std::string_view line) {
    if (name.empty() || name.size() == line.size()) {
        ++unreadable_;
        return;
    }
    ++entries_;
    const HashKind kind = hashKindOf(hashOfLine(line));
    ++kinds_[static_cast<std::size_t>(kind)];
    if (isWeakHashKind(kind)) weak_.push_back(WeakEntry{std::string(name), kind});
    const std::uint64_t hash = nameHash(name);
    refs_[hash % shards].push_back(NameRef{hash, static_cast<std::uint64_t>(names_.size()) << 16 | name.size()});
    names_.append(name);
}

std::vector<DuplicateName> PasswordFileTally::duplicates(std::span<const PasswordFileTally> tallies, std::size_t shard) {
    // The shard's names of all tallies numbered one after another: name k of
    // tally t is number first[t] + k.
    std::vector<std::size_t> first(tallies.size() + 1, 0);
    for (std::size_t t = 0; t < tallies.size(); ++t) first[t + 1] = first[t] + tallies[t].refs_[shard].size();
    const std::size_t total = first.back();
    const auto nameNumbered = [&](std::size_t number) {
        const std::size_t t = static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), number) - first.begin()) - 1;
        return tallies[t].nameOf(tallies[t].refs_[shard][number - first[t]]);
    };

    // Open addressing, at most half full, 8 bytes a slot: the table is new
    // memory on every request, and its pages cost as much as its probes.
    struct Slot {
        std::uint32_t check;   // the hash's top bits, for a quick mismatch
        std::uint32_t number;  // the name's number plus 1; 0: empty
    };
    const std::size_t capacity = std::bit_ceil(total * 2 + 16);
    const std::size_t mask = capacity - 1;
    std::vector<Slot> slots(capacity, Slot{0, 0});
    // The number of the first entry of a name, once for every later one.
    std::vector<std::uint32_t> repeats;

    for (std::size_t t = 0; t < tallies.size(); ++t) {
        const std::vector<NameRef>& refs = tallies[t].refs_[shard];
        for (std::size_t r = 0; r < refs.size(); ++r) {
            const NameRef& ref = refs[r];
            const auto check = static_cast<std::uint32_t>(ref.hash >> 32);
            for (std::size_t at = (ref.hash >> 8) & mask;; at = (at + 1) & mask) {
                Slot& slot = slots[at];
                if (slot.number == 0) {
                    slot = Slot{check, static_cast<std::uint32_t>(first[t] + r + 1)};
                    break;
                }
                if (slot.check == check && nameNumbered(slot.number - 1) == tallies[t].nameOf(ref)) {
                    repeats.push_back(slot.number - 1);
                    break;
                }
            }
        }
    }

    std::vector<DuplicateName> found;
    std::sort(repeats.begin(), repeats.end());
    for (std::size_t i = 0; i < repeats.size();) {
        std::size_t j = i;
        while (j < repeats.size() && repeats[j] == repeats[i]) ++j;
        found.push_back(DuplicateName{nameNumbered(repeats[i]), 1 + (j - i)});
        i = j;
    }
    return found;
}

}  // namespace quorvane::users
