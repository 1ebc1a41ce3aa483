// A file's identity from its open handle, on the real file system: what
// leaves it as it was and what tells a change, including the changes that
// keep the size and put the modification time back. Private folders emptied
// for another use and removed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "platform/files.hpp"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

class FileIdentityOf : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("quorvane-identity-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
        write("users", "alice:x\nbobby:y\n");
        // A whole second, which every way of setting a file's time can put back exactly.
        fs::last_write_time(file(), std::chrono::floor<std::chrono::seconds>(fs::last_write_time(file())));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path file(const std::string& name = "users") const { return folder_ / name; }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(file(name), std::ios::binary) << content;
    }
    FileIdentity identityNow() const {
        Result<File> opened = openFile(file().string(), OpenFor::reading);
        EXPECT_TRUE(opened) << opened.error();
        if (!opened) return {};
        Result<FileIdentity> identity = identityOf(*opened);
        EXPECT_TRUE(identity) << identity.error();
        return identity ? *identity : FileIdentity{};
    }
    // Overwrites the first bytes in place; the size stays and the
    // modification time is put back.
    void changeInPlace(const std::string& bytes) const {
        const auto modified = fs::last_write_time(file());
        {
            std::fstream out(file(), std::ios::in | std::ios::out | std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        fs::last_write_time(file(), modified);
    }
    // Longer than the coarsest tick of a file system's clock these tests run on.
    static void letTheClockMove() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

    fs::path folder_;
};

TEST_F(FileIdentityOf, UnchangedFileKeepsItsIdentityAcrossOpens) {
    const FileIdentity first = identityNow();
    EXPECT_EQ(identityNow(), first);
    EXPECT_EQ(first.size, 16);
    // Written just now, by this machine's clock.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    EXPECT_LT(std::chrono::abs(now - first.changed), std::chrono::minutes(5));
    EXPECT_LT(std::chrono::abs(now - first.modified), std::chrono::minutes(5));
}

TEST_F(FileIdentityOf, InPlaceChangeWithTheTimePutBackTellsByItsStatusChange) {
    const FileIdentity before = identityNow();
    letTheClockMove();
    changeInPlace("ai");
    const FileIdentity after = identityNow();
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_GT(after.changed, before.changed);
    EXPECT_NE(after, before);
}

TEST_F(FileIdentityOf, FileRenamedOverTellsByItsNumber) {
    const FileIdentity before = identityNow();
    write("replacement", "ailce:x\nbobby:y\n");
    fs::last_write_time(file("replacement"), fs::last_write_time(file()));
    // The old file stays, under a second name, so its number cannot be handed to the new one.
    fs::create_hard_link(file(), file("old"));
    fs::rename(file("replacement"), file());
    const FileIdentity after = identityNow();
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_EQ(after.volume, before.volume);
    EXPECT_NE(std::make_pair(after.fileHigh, after.fileLow), std::make_pair(before.fileHigh, before.fileLow));
}

// A folder kept from one use to the next: emptied of what a program left in
// it, files, folders and links alike, without following a link out of it.
TEST_F(FileIdentityOf, AnEmptiedFolderStaysWithNothingInItAndNothingOutsideTouched) {
    const fs::path kept = folder_ / "kept";
    ASSERT_TRUE(makePrivateFolder(kept.string()));
    write("kept/htpasswd.tmp.1", "alice:hash\n");
    fs::create_directories(kept / "inner/deeper");
    write("kept/inner/deeper/htpasswd.tmp.2", "bobby:hash\n");
    write("outside", "stays\n");
    std::error_code noLinks;
    fs::create_symlink(file("outside"), kept / "link", noLinks);
    fs::create_directory_symlink(folder_, kept / "folder-link", noLinks);

    ASSERT_TRUE(emptyFolder(kept.string()));
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_TRUE(fs::is_empty(kept));
    EXPECT_TRUE(fs::exists(file("outside")));
    EXPECT_TRUE(fs::exists(file()));
    // Taken again as the service's own, and emptied again when empty.
    EXPECT_TRUE(makePrivateFolder(kept.string()));
    EXPECT_TRUE(emptyFolder(kept.string()));

    EXPECT_EQ(emptyFolder((folder_ / "missing").string()).kind(), ErrorKind::notFound);
    // A link put in the folder's place is not followed into its target.
    if (!noLinks) {
        fs::create_directory_symlink(folder_, folder_ / "linked", noLinks);
        if (!noLinks) {
            EXPECT_FALSE(emptyFolder((folder_ / "linked").string()));
            EXPECT_TRUE(fs::exists(file("outside")));
        }
    }
    EXPECT_TRUE(removeFolder(kept.string()));
    EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace quorvane::platform
