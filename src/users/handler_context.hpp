// What the user handlers work on: the password file's path, the lock that
// guards the file, the username rule, the Host names the API answers to, the
// hash for new passwords (all taken from config::ServerSettings as checked
// there), and the listing kept while the file is unchanged. The route table
// builds one at start-up and hands it to every call; tests build their own around a
// temporary file. Read-only once built, so connections share it without
// locking; copies share one lock and one kept listing.
#pragma once

#include <memory>
#include <string>

#include "address/host_allow_list.hpp"
#include "config/password_hash.hpp"
#include "config/server_settings.hpp"
#include "users/kept_listing.hpp"
#include "users/password_file_lock.hpp"

namespace re2 {
class RE2;
}

namespace quorvane::users {

struct HandlerContext {
    std::string HtpasswdPath;                         // exactly as configured
    std::shared_ptr<PasswordFileLock> Lock;           // never null
    std::shared_ptr<const re2::RE2> UsernamePattern;  // never null
    address::HostAllowList AllowedHosts;
    config::HashChoice NewPasswordHash;  // what an add asks htpasswd for
    // Never null. Kept by listings; dropped by every change the service
    // makes, under the lock held alone.
    std::shared_ptr<KeptListing> KeptReply = std::make_shared<KeptListing>();
};

// What the handlers need of the settings, as loadConfig checked them (the
// path, the username pattern, the allowed hosts, the hash for new
// passwords), around `lock`, which the caller keeps to stop changes with.
HandlerContext makeHandlerContext(const config::ServerSettings& settings, std::shared_ptr<PasswordFileLock> lock);

}  // namespace quorvane::users
