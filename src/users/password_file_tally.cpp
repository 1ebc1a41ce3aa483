#include "users/password_file_tally.hpp"

#include <bit>

namespace quorvane::users {

namespace {

// FNV-1a with a final mix, so that both the shard (low bits) and the slot
// (high bits) are spread for names that differ in one late byte
// ("user1", "user2").
std::uint64_t nameHash(std::string_view name) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

}  // namespace

void PasswordFileTally::entry(std::string_view name, std::string_view line) {
    if (name.empty() || name.size() == line.size()) {
        ++unreadable_;
        return;
    }
    ++entries_;
    const HashKind kind = hashKindOf(hashOfLine(line));
    ++kinds_[static_cast<std::size_t>(kind)];
    if (isWeakHashKind(kind)) weak_.push_back(WeakEntry{std::string(name), kind});
    refs_.push_back(NameRef{nameHash(name), names_.size(), static_cast<std::uint32_t>(name.size())});
    names_.append(name);
}

std::vector<DuplicateName> PasswordFileTally::duplicates(std::span<const PasswordFileTally> tallies, std::size_t shard,
                                                         std::size_t shards) {
    std::uint64_t total = 0;
    for (const PasswordFileTally& tally : tallies) total += tally.refs_.size();
    // Open addressing at most half full: a shard's names are about its share.
    const std::uint64_t expected = total / shards + 1;
    const std::size_t capacity = std::bit_ceil(static_cast<std::size_t>(expected * 2 + 16));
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
        const PasswordFileTally& tally = tallies[t];
        for (std::size_t r = 0; r < tally.refs_.size(); ++r) {
            const NameRef& ref = tally.refs_[r];
            if (ref.hash % shards != shard) continue;
            const auto check = static_cast<std::uint32_t>(ref.hash >> 32);
            const std::string_view name = tally.nameOf(ref);
            for (std::size_t at = (ref.hash >> 16) & mask;; at = (at + 1) & mask) {
                Slot& slot = slots[at];
                if (slot.tally == 0) {
                    slot = Slot{check, static_cast<std::uint32_t>(t + 1), static_cast<std::uint32_t>(r), 1};
                    break;
                }
                const PasswordFileTally& other = tallies[slot.tally - 1];
                if (slot.check == check && other.nameOf(other.refs_[slot.ref]) == name) {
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
        found.push_back(DuplicateName{tally.nameOf(tally.refs_[slot.ref]), slot.entries});
    }
    return found;
}

}  // namespace quorvane::users
