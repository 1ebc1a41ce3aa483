#include "users/password_file_tally.hpp"

#include <bit>
#include <cstring>

namespace quorvane::users {

namespace {

// Eight bytes at a time, each word mixed in by a multiplication, and a
// final mix, so that both the shard (low bits) and the slot (higher bits)
// are spread for names that differ in one late byte ("user1", "user2"). A
// byte at a time (FNV-1a) made the health view of 1,000,000 entries a
// tenth slower.
std::uint64_t nameHash(std::string_view name) {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ name.size();
    const char* p = name.data();
    std::size_t left = name.size();
    while (left > 0) {
        std::uint64_t word = 0;
        const std::size_t n = left < 8 ? left : 8;
        std::memcpy(&word, p, n);
        h = (h ^ word) * 0xff51afd7ed558ccdULL;
        h ^= h >> 29;
        p += n;
        left -= n;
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
    std::size_t total = 0;
    for (const PasswordFileTally& tally : tallies) total += tally.refs_[shard].size();
    // Open addressing, at most half full.
    const std::size_t capacity = std::bit_ceil(total * 2 + 16);
    const std::size_t mask = capacity - 1;
    // 16 bytes a slot; a part's names number far below 2^32.
    struct Slot {
        std::uint32_t check = 0;  // the hash's top bits, for a quick mismatch
        std::uint32_t tally = 0;  // index into tallies plus 1; 0: empty
        std::uint32_t ref = 0;
        std::uint32_t entries = 0;
    };
    std::vector<Slot> slots(capacity);
    std::size_t repeated = 0;

    for (std::size_t t = 0; t < tallies.size(); ++t) {
        const std::vector<NameRef>& refs = tallies[t].refs_[shard];
        for (std::size_t r = 0; r < refs.size(); ++r) {
            const NameRef& ref = refs[r];
            const auto check = static_cast<std::uint32_t>(ref.hash >> 32);
            for (std::size_t at = (ref.hash >> 8) & mask;; at = (at + 1) & mask) {
                Slot& slot = slots[at];
                if (slot.tally == 0) {
                    slot = Slot{check, static_cast<std::uint32_t>(t + 1), static_cast<std::uint32_t>(r), 1};
                    break;
                }
                if (slot.check != check) continue;
                const PasswordFileTally& other = tallies[slot.tally - 1];
                if (other.nameOf(other.refs_[shard][slot.ref]) == tallies[t].nameOf(ref)) {
                    if (++slot.entries == 2) ++repeated;
                    break;
                }
            }
        }
    }

    std::vector<DuplicateName> found;
    found.reserve(repeated);
    if (repeated == 0) return found;
    for (const Slot& slot : slots) {
        if (slot.entries < 2) continue;
        const PasswordFileTally& tally = tallies[slot.tally - 1];
        found.push_back(DuplicateName{tally.nameOf(tally.refs_[shard][slot.ref]), slot.entries});
    }
    return found;
}

}  // namespace quorvane::users
