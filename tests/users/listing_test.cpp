// GET "/api/users" against the real service, with password files written by hand.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/system.hpp"
#include "users/listing_parts.hpp"
#include "users_service.hpp"

namespace quorvane::testing {
namespace {

// Checks what the user listing answers for many kinds of password file: absent, ordinary, very
// long, malformed or impossible to open. A test normally writes the file into the fixture's
// folder, starts the service on it, asks for the list and compares status, body and log text. An
// absent path gives 200 and an empty list, while a failed open and a failed scan both give 500,
// each with its own sentence and log prefix. One test replaces the file while the service runs,
// and the next reply must show it.
class Listing : public UsersService {};

TEST_F(Listing, MissingFileIsAnEmptyListLabelledAsPlainText) {
    start();
    const HttpReply reply = list();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[]\n");
    // The body is the same as for a file that exists but is empty, which goes out as
    // application/json, so this header is what tells the two replies apart.
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(logCount("Error"), 0u);
}

TEST_F(Listing, MissingFolderOnThePathIsAnEmptyListToo) {
    startWithPath("no/such/folder/users");
    const HttpReply reply = list();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[]\n");
}

struct FileCase {
    const char* label;
    std::string file;
    std::string body;
    friend void PrintTo(const FileCase& c, std::ostream* out) { *out << c.label; }
};

class ListingFiles : public UsersService, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ListingFiles, SendsTheEntryNamesAsJson) {
    dir.write("users.htpasswd", GetParam().file);
    start();
    const HttpReply reply = list();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, GetParam().body);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
}

INSTANTIATE_TEST_SUITE_P(
    Files, ListingFiles,
    ::testing::Values(
        FileCase{"empty_file", "", "[]\n"},
        FileCase{"comments_and_blank_lines_only", "# users\n\n#alice:x\n\n", "[]\n"},
        FileCase{"four_lines", "alice:$apr1$abc$def\n#comment\n\nbob\n",
                 R"([{"username":"alice"},{"username":"bob"}])" "\n"},
        FileCase{"windows_line_endings", "alice:$apr1$abc$def\r\n#comment\r\n\r\nbob\r\n",
                 R"([{"username":"alice"},{"username":"bob"}])" "\n"},
        FileCase{"leading_space_and_empty_name", " alice:x\n:y\n", R"([{"username":" alice"},{"username":""}])" "\n"},
        FileCase{"markup_characters_escaped", "<a>&b:x\n", R"([{"username":"\u003ca\u003e\u0026b"}])" "\n"},
        FileCase{"byte_order_mark_kept", "\xEF\xBB\xBF" "alice:x\n", "[{\"username\":\"\xEF\xBB\xBF" "alice\"}]\n"},
        FileCase{"repeated_names_and_korean", "김:x\nbob:1\nbob:2", R"([{"username":"김"},{"username":"bob"},{"username":"bob"}])" "\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// A reply of about 1.3 MB is composed in many pieces; both ways of framing it
// (chunked for HTTP/1.1, until the close for HTTP/1.0) must send the same
// bytes as one whole body would.
TEST_F(Listing, LongListIsSentWholeInEveryFraming) {
    std::string file;
    std::string body = "[";
    for (int i = 0; i < 50'000; ++i) {
        // Counting from 100000 keeps each number at six digits, and every thousandth name ends in
        // the three characters that need escaping: i = 1000 gives user-101000<&>.
        const std::string name = "user-" + std::to_string(100000 + i) + (i % 1000 == 0 ? "<&>" : "");
        file += name + ":$apr1$abcdefgh$0123456789abcdefghijkl\n";
        std::string escaped = name;
        if (i % 1000 == 0) escaped.replace(escaped.size() - 3, 3, "\\u003c\\u0026\\u003e");
        body += (i == 0 ? "" : ",") + std::string(R"({"username":")") + escaped + "\"}";
    }
    body += "]\n";
    dir.write("users.htpasswd", file);
    start();

    const HttpReply chunked = list();
    EXPECT_EQ(chunked.status, 200);
    EXPECT_TRUE(chunked.chunked);
    EXPECT_EQ(chunked.body, body);

    // HTTP/1.0 knows no chunks, so the end of the connection marks the end of the body.
    Connection http10(service->port());
    ASSERT_TRUE(http10.send("GET /api/users HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
    const HttpReply untilClose = http10.read();
    EXPECT_EQ(untilClose.status, 200);
    EXPECT_EQ(untilClose.body, body);
}

// A file long enough to be listed in parts concurrently (several megabytes per
// part), with lines of every kind spread over it, gives the bytes one scan
// in one go gives; an over-long line near its end fails it all.
TEST_F(Listing, FileListedInPartsGivesTheSameBytes) {
    std::string file;
    std::string body = "[";
    const std::string hash = ":$apr1$abcdefgh$0123456789abcdefghijkl";
    // Size ends this loop, not a count, so the file stays long enough for three parts if
    // minPartSize changes.
    for (int i = 0; file.size() < 3 * users::minPartSize + 12345; ++i) {
        std::string name = "user-" + std::to_string(i);
        std::string escaped = name;
        if (i % 997 == 0) {
            name += "<\xEC\x82\xAC>";
            escaped += "\\u003c\xEC\x82\xAC\\u003e";
        }
        // Comment and blank lines go in front of an entry and add nothing to the body. The periods
        // 997, 11, 13 and 2 share no factor, so the special cases meet in changing combinations.
        switch (i % 11) {
            case 3: file += "# comment " + std::to_string(i) + "\n"; break;
            case 5: file += "\n"; break;
            case 7: file += "\r\n"; break;
            default: break;
        }
        // Every thirteenth entry has no colon, so its whole line is the name, and odd entries end
        // in CRLF: i = 13 writes user-13 and CRLF alone.
        file += name + (i % 13 == 0 ? "" : hash) + (i % 2 ? "\r\n" : "\n");
        body += (i == 0 ? "" : ",") + std::string(R"({"username":")") + escaped + "\"}";
    }
    file += "last-without-feed";
    // The line break inside the raw literal is the feed that ends the reply.
    body += R"(,{"username":"last-without-feed"}]
)";
    // With fewer parts the comparison below could pass without trying the split it is meant for.
    ASSERT_GE(users::partCount(file.size(), 15), 3u);
    dir.write("users.htpasswd", file);
    start();
    const HttpReply reply = list();
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == body) << "reply of " << reply.body.size() << " bytes, expected " << body.size();

    // The added feed closes the unfinished last line, so the 70000 bytes form a line of their own,
    // over the limit of 65535.
    dir.write("users.htpasswd", file + "\n" + std::string(70000, 'x') + "\n");
    const HttpReply failed = list();
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(logCount("Error scanning .htpasswd file: line scanner: token too long"), 1u) << service->stderrText();
}

TEST_F(Listing, OverLongLineFailsTheWholeListingWithOneLogLine) {
    // One byte over the limit. The valid entries on either side must not be sent, since the body
    // is the error sentence alone.
    dir.write("users.htpasswd", "alice:x\n" + std::string(65536, 'a') + "\nbob:y\n");
    start();
    const HttpReply reply = list();
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "사용자 파일을 스캔할 수 없습니다.\n");
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(logCount("Error scanning .htpasswd file: "), 1u) << service->stderrText();
}

TEST_F(Listing, LongestAllowedLineIsListed) {
    // Two bytes are left for the colon and the x, so the line is exactly 65535 bytes without its
    // feed.
    const std::string name(65535 - 2, 'n');
    dir.write("users.htpasswd", name + ":x\n");
    start();
    const HttpReply reply = list();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"([{"username":")" + name + "\"}]\n");
}

TEST_F(Listing, DirectoryAsThePathFailsOnTheFirstRead) {
    QUORVANE_SKIP_ON_WINDOWS("on Windows a folder fails at open, not at read, with the system's own text");
    // Writing a file below users.htpasswd makes that name a folder. POSIX systems let a folder be
    // opened for reading and refuse the read, so the log speaks of scanning, not opening.
    dir.write("users.htpasswd/inside", "alice:x\n");
    start();
    const HttpReply reply = list();
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "사용자 파일을 스캔할 수 없습니다.\n");
    EXPECT_EQ(logCount("Error scanning .htpasswd file: read users.htpasswd: " + platform::errorText(EISDIR) + "\n"), 1u)
        << service->stderrText();
}

TEST_F(Listing, OtherOpenFailureIsAnError) {
    QUORVANE_SKIP_ON_WINDOWS("on Windows a file in place of a folder is a path not found, so the list is empty");
    expectOpenFailureThroughAFile([this] { return list(); });
}

TEST_F(Listing, PathWithANulCharacterOpensNothing) {
    // "users.htpasswd\u0000x" must not be read as "users.htpasswd". The
    // system's own text for the refusal differs between platforms.
    dir.write("users.htpasswd", "alice:x\n");
    start(ServiceOptions{
        .configJson = R"({"htpasswdPath":"users.htpasswd\u0000x","port":)" + std::string(kPortSlot) + "}"});
    const HttpReply reply = list();
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "사용자 파일을 읽을 수 없습니다.\n");
    EXPECT_EQ(logCount(std::string("Error opening .htpasswd file: open users.htpasswd") + '\0' + "x: "), 1u)
        << service->stderrText();
    if (!judgingWindowsBuild()) {
        EXPECT_EQ(logCount(std::string("Error opening .htpasswd file: open users.htpasswd") + '\0' + "x: " +
                           platform::errorText(EINVAL) + "\n"),
                  1u)
            << service->stderrText();
    }
}

TEST_F(Listing, UnreadableFileIsAnError) {
    QUORVANE_SKIP_ON_WINDOWS("file modes do not bind a Windows program under wine");
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    dir.write("users.htpasswd", "alice:x\n");
    std::filesystem::permissions(dir.path() / "users.htpasswd", std::filesystem::perms::none);
    start();
    const HttpReply reply = list();
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "사용자 파일을 읽을 수 없습니다.\n");
    EXPECT_EQ(logCount("Error opening .htpasswd file: open users.htpasswd: " + platform::errorText(EACCES) + "\n"), 1u);
}

// Changes made behind the service's back, on the real file system. A reply
// may be kept while the file is provably unchanged; each change here leaves
// the size and the modification time as they were (the time is put back),
// so only the file's number or its status-change time tells it.
class ListingAfterAChange : public UsersService {
protected:
    std::filesystem::path file() const { return dir.path() / "users.htpasswd"; }

    // Overwrites bytes at `offset` without truncating, the modification time put back.
    void changeInPlace(std::size_t offset, std::string_view bytes) const {
        const auto modified = std::filesystem::last_write_time(file());
        {
            std::fstream out(file(), std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(static_cast<std::streamoff>(offset));
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        std::filesystem::last_write_time(file(), modified);
    }

    // Long enough for the file's last change to count as settled before the next scan.
    static void letTheFileSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(1300)); }

    static constexpr std::string_view before = "alice:x\nbobby:y\n";
    static constexpr std::string_view beforeJson = R"([{"username":"alice"},{"username":"bobby"}])" "\n";
    static constexpr std::string_view swappedJson = R"([{"username":"ailce"},{"username":"bobby"}])" "\n";
};

TEST_F(ListingAfterAChange, InPlaceChangeOfASettledFileIsListedAtOnce) {
    dir.write("users.htpasswd", before);
    letTheFileSettle();
    start();
    // The second listing is the one a kept reply answers, with the scan's bytes and framing.
    const HttpReply scanned = list();
    const HttpReply kept = list();
    EXPECT_EQ(scanned.body, beforeJson);
    EXPECT_EQ(kept.body, beforeJson);
    for (const char* name : {"Content-Type", "Content-Length", "Connection", "Transfer-Encoding"})
        EXPECT_EQ(kept.header(name), scanned.header(name)) << name;
    changeInPlace(1, "il");
    const HttpReply changed = list();
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, swappedJson);
    EXPECT_EQ(changed.header("Content-Type"), "application/json");
}

// The file changed within the second before the first scan: a change in the
// same tick of the file system's clock would leave every time as it was, so
// that listing is not kept, and the change is listed at the next one. Once
// the file has settled, its listing is kept and a change is still seen.
TEST_F(ListingAfterAChange, InPlaceChangeOfAFreshFileIsListedNextAndAfterItSettles) {
    dir.write("users.htpasswd", before);
    start();
    EXPECT_EQ(list().body, beforeJson);
    changeInPlace(1, "il");
    EXPECT_EQ(list().body, swappedJson);

    letTheFileSettle();
    EXPECT_EQ(list().body, swappedJson);
    EXPECT_EQ(list().body, swappedJson);
    changeInPlace(1, "li");
    EXPECT_EQ(list().body, beforeJson);
}

TEST_F(ListingAfterAChange, FileRenamedOverTheOldOneIsListedAtOnce) {
    dir.write("users.htpasswd", before);
    letTheFileSettle();
    start();
    EXPECT_EQ(list().body, beforeJson);
    EXPECT_EQ(list().body, beforeJson);
    dir.write("replacement", "ailce:x\nbobby:y\n");
    std::filesystem::last_write_time(dir.path() / "replacement", std::filesystem::last_write_time(file()));
    std::filesystem::rename(dir.path() / "replacement", file());
    EXPECT_EQ(list().body, swappedJson);
}

// A FIFO as the password file: the open and the reads never wait, so no
// listing holds a server thread. Each listing has a few seconds, far more
// than it needs and far less than the client's usual patience.
class ListingFifo : public UsersService {
protected:
    void SetUp() override {
        QUORVANE_SKIP_ON_WINDOWS("a FIFO is a POSIX kind of file; Windows keeps its pipes out of folders");
        fifo = (dir.path() / "users.htpasswd").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << platform::errorText(errno);
    }

    HttpReply listWithin(std::chrono::seconds timeout) {
        Connection connection(service->port());
        if (!connection.send("GET /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) return {};
        return connection.read(false, timeout);
    }

    std::string fifo;
};

TEST_F(ListingFifo, WithoutAWriterListsAsEmptyAndLeavesThePageServed) {
    start();
    // More listings than the service has threads.
    for (int i = 0; i < 60; ++i) {
        const HttpReply reply = listWithin(std::chrono::seconds(20));
        ASSERT_EQ(reply.status, 200) << "listing " << i;
        EXPECT_EQ(reply.body, "[]\n");
    }
    const HttpReply page = request(service->port(), "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(logCount("Error"), 0u) << service->stderrText();
}

TEST_F(ListingFifo, WithAWriterListsWhatItHoldsWithoutWaitingForMore) {
    // Opened for reading and writing, so that the open does not wait for a
    // reader; the writer stays open and never writes again.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0) << platform::errorText(errno);
    const std::string lines = "alice:x\n#comment\nbob:y\n";
    ASSERT_EQ(::write(writer, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    start();
    const HttpReply first = listWithin(std::chrono::seconds(20));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"([{"username":"alice"},{"username":"bob"}])" "\n");
    // Emptied by the first listing, with the writer still there.
    const HttpReply second = listWithin(std::chrono::seconds(20));
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, "[]\n");
    EXPECT_EQ(request(service->port(), "GET", "/").status, 200);
    ::close(writer);
}

}  // namespace
}  // namespace quorvane::testing
