// The health view of the password file: one pass over the file with the
// listing's reading rules (the same lines, limits and failures) that counts
// its entries by hash kind and finds weak hashes, repeated names and lines
// no web server reads, beside how new passwords are hashed and how changes
// are made. A long file is tallied in line-aligned parts on the helper
// threads, as the listing is. The report never holds any part of a hash.
// For one request's coroutine; the work inside runs on helper threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "config/password_hash.hpp"
#include "users/password_file_change_way.hpp"
#include "users/line_range_source.hpp"
#include "users/password_file_scanner.hpp"
#include "users/password_file_tally.hpp"

namespace quorvane::users {

// What the report says besides the file's own state.
struct HealthSettings {
    config::HashChoice NewPasswordHash;
    ChangeWay Changes;
};

// The tallies of `file` (size `size` when opened) cut into `parts` parts,
// in file order: scanned concurrently from `file` at offsets when parts > 1,
// else in one scan through `stream` (the same file read in order, which is
// what a FIFO allows). The first failure in file order, as the listing's.
boost::asio::awaitable<Result<std::vector<PasswordFileTally>>> tallyPasswordFile(
    std::shared_ptr<const PositionalSource> file, ByteSource& stream, std::uint64_t size, std::size_t parts);

// The names more than one entry carries, over all `tallies`, in ascending
// byte order; the shards are searched concurrently when `concurrently`.
boost::asio::awaitable<std::vector<DuplicateName>> findDuplicateNames(
    std::shared_ptr<const std::vector<PasswordFileTally>> tallies, bool concurrently);

// The report as compact JSON (no line feed):
//   {"entries":N,
//    "hashes":{"bcrypt":N,"sha512":N,"sha256":N,"md5":N,"sha1":N,"crypt":N,"plain":N,"unknown":N},
//    "weak":[{"username":NAME,"hash":KIND},...],          file order
//    "duplicates":[{"username":NAME,"entries":N},...],    ascending names
//    "unreadableLines":N,
//    "newPasswords":{"hash":"bcrypt","cost":N or null},
//    "changes":{"way":"rename" or "in place","reason":TEXT or null}}
// No tallies (the file does not exist) gives zeros and empty lists.
std::string healthReport(std::span<const PasswordFileTally> tallies, std::span<const DuplicateName> duplicates,
                         const HealthSettings& settings);

}  // namespace quorvane::users
