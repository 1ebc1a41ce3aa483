// Replacing a file by a copy, in process, in a temporary folder whose name
// is Hangul (so that the Windows build's UTF-16 paths are exercised too).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/file_replacement.hpp"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

// The label does double duty: it becomes the test's name suffix, so it must be unique and hold
// only letters, digits and underscores, and PrintTo shows it in place of a dump of the struct.
struct SplitCase {
    const char* label;
    std::string path;
    std::string folder;
    std::string name;
    friend void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.label; }
};

class SplitPath : public ::testing::TestWithParam<SplitCase> {};

// Folder and name put together give the path back, since the separator stays at the folder's end:
// "etc/web/users" becomes "etc/web/" and "users", and a bare name gets an empty folder.
TEST_P(SplitPath, KeepsTheSeparatorWithTheFolder) {
    const PathParts parts = splitPath(GetParam().path);
    EXPECT_EQ(parts.folder, GetParam().folder);
    EXPECT_EQ(parts.name, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Paths, SplitPath,
                         ::testing::Values(SplitCase{"bare_name", "users.htpasswd", "", "users.htpasswd"},
                                           SplitCase{"relative", "etc/web/users", "etc/web/", "users"},
                                           SplitCase{"absolute", "/users", "/", "users"},
                                           SplitCase{"dot_folder", "./-users", "./", "-users"},
                                           SplitCase{"hangul", "사용자/암호", "사용자/", "암호"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Each test gets a folder of its own, made before it and deleted after it. Tests name files by
// short UTF-8 names, and the helpers turn these into full paths.
class FileReplacement : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / fs::path(u8"quorvane-교체-");
        // += extends the folder's own name, where /= would add a subfolder; the random number
        // keeps runs at the same time apart.
        folder_ += std::to_string(std::random_device{}());
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // With an error code given, a failed deletion is ignored instead of throwing out of the
        // teardown.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // The UTF-8 path of `name` in the folder, as the service passes paths.
    std::string path(const std::string& name) const {
        // Going through char8_t makes fs::path take the bytes as UTF-8; from a plain std::string,
        // Windows would read them in its own code page.
        const std::u8string text = (folder_ / fs::path(std::u8string(name.begin(), name.end()))).u8string();
        return std::string(text.begin(), text.end());
    }
    static fs::path native(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
    void write(const std::string& name, const std::string& content) const {
        // The temporary stream closes at the end of the statement, so the content is written out
        // before the next step. An existing file is truncated, and binary mode keeps line feeds as
        // they are.
        std::ofstream(native(path(name)), std::ios::binary) << content;
    }
    // A file that cannot be opened reads as "", the same as an empty one, so a test that expects
    // "" must also check exists.
    std::string read(const std::string& name) const {
        std::ifstream in(native(path(name)), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    bool exists(const std::string& name) const { return fs::exists(native(path(name))); }

    fs::path folder_;
};

TEST_F(FileReplacement, InspectionTellsFilesFromTheRest) {
    write("암호.htpasswd", "alice:x\n");
    fs::create_directory(native(path("folder")));

    const auto file = inspectReplacementTarget(path("암호.htpasswd"));
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->path, path("암호.htpasswd"));
    EXPECT_TRUE(file->exists);
    EXPECT_TRUE(file->regularFile);
    EXPECT_EQ(file->links, 1u);
    EXPECT_FALSE(file->readOnly);

    const auto folder = inspectReplacementTarget(path("folder"));
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_TRUE(folder->exists);
    EXPECT_FALSE(folder->regularFile);

    // A missing file is a successful inspection with exists false, not an error.
    const auto missing = inspectReplacementTarget(path("missing"));
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(missing->exists);
    EXPECT_EQ(missing->path, path("missing"));
}

TEST_F(FileReplacement, CopyReplacesTheFileInOneStep) {
    write("암호.htpasswd", "alice:x\n");
    ASSERT_TRUE(makeReplacementCopy(path("암호.htpasswd"), path(".암호.staged")));
    EXPECT_EQ(read(".암호.staged"), "alice:x\n");

    // This stands for the service's edit: the staged copy gets its new content and is flushed
    // before it takes the target's name.
    write(".암호.staged", "alice:x\nbob:y\n");
    EXPECT_TRUE(flushFile(path(".암호.staged")));
    const Status replaced = replaceByCopy(path(".암호.staged"), path("암호.htpasswd"));
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_TRUE(flushFolderOf(path("암호.htpasswd")));
    EXPECT_EQ(read("암호.htpasswd"), "alice:x\nbob:y\n");
    // The replacement uses up the staged file, so its name is gone afterwards.
    EXPECT_FALSE(exists(".암호.staged"));
}

TEST_F(FileReplacement, TrialCopyIsEmpty) {
    write("users", "alice:x\n");
    // Passing false creates the copy without the source's content.
    ASSERT_TRUE(makeReplacementCopy(path("users"), path(".users.trial"), false));
    EXPECT_TRUE(exists(".users.trial"));
    EXPECT_EQ(read(".users.trial"), "");
    EXPECT_TRUE(removeFile(path(".users.trial")));
    EXPECT_FALSE(exists(".users.trial"));
}

TEST_F(FileReplacement, FailuresLeaveEverythingAsItWas) {
    write("users", "alice:x\n");
    write(".users.taken", "someone else's\n");

    // The copy's name is taken: never overwritten.
    const Status taken = makeReplacementCopy(path("users"), path(".users.taken"));
    EXPECT_FALSE(taken);
    EXPECT_EQ(read(".users.taken"), "someone else's\n");

    const Status missing = makeReplacementCopy(path("absent"), path(".absent.copy"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.kind(), ErrorKind::notFound);
    EXPECT_FALSE(exists(".absent.copy"));

    // The staged file was never made, so the replacement must fail with the target still intact.
    EXPECT_FALSE(replaceByCopy(path(".users.gone"), path("users")));
    EXPECT_EQ(read("users"), "alice:x\n");

    const Status removed = removeFile(path("absent"));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.kind(), ErrorKind::notFound);
}

}  // namespace
}  // namespace quorvane::platform
