// A journal that cannot be written: each failure names the file and what
// went wrong, and leaves the journal as it was before the failed step.
#include "JournalTestSupport.h"

#include <sqlite3.h>

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace journaltest {
namespace {

using ruvposd::Journal;
using ruvposd::JournalError;
using ruvposd::JournalFailure;

const nlohmann::json request = {{"operation", "functionOne"}, {"amount", 1500}};

// The failure `step` throws, with its text.
template <typename Step> std::pair<JournalFailure, std::string> failureOf(Step step) {
    try {
        step();
    } catch (const JournalError& error) {
        return {error.kind(), error.what()};
    }
    ADD_FAILURE() << "the step did not fail";
    return {JournalFailure::Refused, ""};
}

// The rows and events, to hold against what they were before a failure.
std::string contents(const Journal& journal) {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& row : journal.list(0, 1000)) {
        all.push_back(ruvposd::toJson(row));
    }
    for (const auto& event : journal.eventsAfter(0, 1000)) {
        all.push_back({event.seq, event.data});
    }
    return all.dump();
}

class JournalLocked : public JournalDirectory {};

// A second program holding the write lock: the step waits a bounded time,
// fails as Locked, and the readers answer meanwhile.
TEST_F(JournalLocked, AWriteLockHeldElsewhereFailsTheStepAsLockedAndReadersGoOn) {
    Journal journal(dir);
    const auto first = journal.begin("k1", request);
    const std::string before = contents(journal);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::pair<JournalFailure, std::string> failure;
    std::thread writer([&] {
        started = true;
        failure = failureOf([&] { journal.begin("k2", request); });
        done = true;
    });
    while (!started) {
        std::this_thread::yield();
    }
    // The reader does not queue behind the writer that waits for the lock.
    EXPECT_TRUE(journal.get(first.record.id).has_value());
    EXPECT_EQ(journal.eventsAfter(0, 10).size(), 1u);
    EXPECT_FALSE(done) << "the read waited for the blocked write";
    writer.join();
    EXPECT_EQ(failure.first, JournalFailure::Locked);
    EXPECT_NE(failure.second.find(file.string()), std::string::npos) << failure.second;
    EXPECT_EQ(contents(journal), before);

    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_TRUE(journal.begin("k2", request).created);
}

// A small file system of the test's own, in a mount namespace of this test
// process alone, so that a test killed before its TearDown leaves no mount.
class JournalSmallDisk : public JournalDirectory {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "mounting a file system needs root";
        }
        JournalDirectory::SetUp();
        mountPoint = root / "small";
        ASSERT_TRUE(fs::create_directory(mountPoint));
        if (unshare(CLONE_NEWNS) != 0 && errno == EPERM) {
            GTEST_SKIP() << "root without the right to mount (no CAP_SYS_ADMIN)";
        }
        ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
            << std::strerror(errno);
        mounted = mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") == 0;
        ASSERT_TRUE(mounted) << std::strerror(errno);
        dir = mountPoint / "journal";
        file = dir / "journal.sqlite";
    }
    void TearDown() override {
        if (mounted) {
            umount2(mountPoint.c_str(), MNT_DETACH);
        }
        JournalDirectory::TearDown();
    }

    // Writes a file until the file system has no room left.
    void fill(const fs::path& path) {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::string block(4096, 'f');
        bool full = false;
        for (int i = 0; i < 512 && !full; ++i) {
            full = std::fwrite(block.data(), 1, block.size(), out) < block.size() ||
                   std::fflush(out) != 0;
        }
        std::fclose(out);
        ASSERT_TRUE(full) << "the file system did not fill up";
    }

    fs::path mountPoint;
    bool mounted = false;
};

TEST_F(JournalSmallDisk, AFullDiskFailsTheStepAsUnwritableAndTheJournalStaysAsBefore) {
    Journal journal(dir);
    const auto first = journal.begin("k1", request);
    const std::string before = contents(journal);
    const fs::path filler = mountPoint / "filler";
    fill(filler);
    // Larger than the room the write-ahead log already holds.
    const nlohmann::json big = {{"note", std::string(128 * 1024, 'x')}};
    const auto [kind, text] = failureOf([&] { journal.begin("k2", big); });
    EXPECT_EQ(kind, JournalFailure::Unwritable);
    EXPECT_EQ(text, "the journal " + file.string() + " cannot be written: the disk is full");
    EXPECT_EQ(contents(journal), before);

    fs::remove(filler);
    const auto next = journal.begin("k2", big);
    EXPECT_TRUE(next.created);
    EXPECT_EQ(next.record.id, first.record.id + 1);
    EXPECT_EQ(next.seq, first.seq + 1);
}

TEST_F(JournalSmallDisk, AReadOnlyFileSystemIsRefusedAtTheStartNamingTheFile) {
    { Journal(dir).begin("k1", request); }
    const std::string before = bytesOf(file);
    ASSERT_EQ(mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    const auto [kind, text] = failureOf([&] { Journal journal(dir); });
    EXPECT_EQ(kind, JournalFailure::Unwritable);
    EXPECT_NE(text.find(file.string()), std::string::npos) << text;
    EXPECT_NE(text.find("Read-only file system"), std::string::npos) << text;
    EXPECT_EQ(bytesOf(file), before);
}

// A file the service's user may only read (as root the mode would not stop
// the write, so the start runs as nobody in a child process).
TEST_F(JournalLocked, AFileTheUserMayOnlyReadIsRefusedAtTheStart) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "needs root and a second user (nobody)";
    }
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    { Journal(dir).begin("k1", request); }
    ASSERT_EQ(chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chmod(file.c_str(), 0400), 0);
    const std::string before = bytesOf(file);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int verdict = 3;
        if (setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0) {
            try {
                Journal journal(dir);
                verdict = 2;
            } catch (const JournalError& error) {
                const std::string text = error.what();
                verdict = error.kind() == JournalFailure::Unwritable &&
                                  text.find(file.string()) != std::string::npos
                              ? 0
                              : 1;
            }
        }
        _exit(verdict);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another failure, 2: opened, 3: no setuid";
    EXPECT_EQ(bytesOf(file), before);
}

} // namespace
} // namespace journaltest
