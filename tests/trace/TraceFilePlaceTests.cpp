// What the trace file's path may lead to when the register runs as root and
// the trace's folder can be written by another user: nothing but the
// register's own regular file is ever written, and what is no regular file
// is never opened, also while the name is swapped during the appends.
#include "TraceFile.h"

#include "TraceDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const std::string entry = "# 2027-01-02 03:04:05.678 UTC, dialogue on /dev/ttyUSB0\n"
                          "      1.5 ms  ECR->POS  ACK\n";
const std::string victimText = "root:x:0:0:root:/root:/bin/bash\n";
const std::string othersText = "the other user's\n";

// The second user, who can write the trace's folder.
struct OtherUser {
    uid_t uid;
    gid_t gid;
};

bool otherUser(OtherUser& user) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == geteuid()) {
        return false;
    }
    user = {nobody->pw_uid, nobody->pw_gid};
    return true;
}

// A reader of a FIFO that sees whether any writer ever opened it: once a
// writer has come and gone, its end reports a hang-up.
class FifoReader {
  public:
    explicit FifoReader(const std::string& path)
        : fd_(mkfifo(path.c_str(), 0666) == 0 ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1) {}
    ~FifoReader() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool ready() const { return fd_ >= 0; }
    // Whether a writer opened the FIFO or anything reached it.
    bool sawWriter() const {
        pollfd watched{fd_, POLLIN, 0};
        return poll(&watched, 1, 0) != 0;
    }

  private:
    int fd_;
};

class TracePlace : public TraceDirectory {
  protected:
    void SetUp() override {
        if (geteuid() != 0 || !otherUser(other)) {
            GTEST_SKIP() << "needs root and a second user (nobody)";
        }
        TraceDirectory::SetUp();
        // A folder that the other user can write, as a shared log folder.
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        victim = dir + "/passwd";
        writeFile(victim, victimText, 0600);
        fifo = std::make_unique<FifoReader>(dir + "/fifo");
        ASSERT_TRUE(fifo->ready());
    }

    static void writeFile(const std::string& path, const std::string& text, mode_t mode) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(fchmod(fd, mode), 0);
        close(fd);
    }

    // What the other user left under `name`, the way each of them would.
    void plant(const std::string& name, const std::string& kind) {
        const std::string path = dir + "/" + name;
        if (kind == "symlink to root's file") {
            ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        } else if (kind == "symlink to a missing file") {
            ASSERT_EQ(symlink((dir + "/created").c_str(), path.c_str()), 0);
        } else if (kind == "symlink to a FIFO") {
            ASSERT_EQ(symlink((dir + "/fifo").c_str(), path.c_str()), 0);
        } else if (kind == "file of the other user") {
            writeFile(path, othersText, 0666);
            ASSERT_EQ(chown(path.c_str(), other.uid, other.gid), 0);
            othersFiles.push_back(path);
            return;
        } else if (kind == "hard link to root's file") {
            ASSERT_EQ(link(victim.c_str(), path.c_str()), 0);
            return;
        } else if (kind == "FIFO with a reader") {
            ASSERT_EQ(link((dir + "/fifo").c_str(), path.c_str()), 0);
            return;
        } else {
            FAIL() << "no such kind: " << kind;
        }
        ASSERT_EQ(lchown(path.c_str(), other.uid, other.gid), 0);
    }

    // The bytes of a regular file the path leads to; a FIFO is not read.
    static std::string fileContents(const std::string& path) {
        struct stat seen {};
        return stat(path.c_str(), &seen) == 0 && S_ISFIFO(seen.st_mode) ? "(FIFO)" : contents(path);
    }

    // Nothing the other user planted was written, created or opened.
    void expectUntouched(const std::string& kind) {
        EXPECT_EQ(contents(victim), victimText) << kind;
        EXPECT_FALSE(fifo->sawWriter()) << kind << ": a writer opened the FIFO";
        EXPECT_NE(access((dir + "/created").c_str(), F_OK), 0) << kind << ": created";
        for (const std::string& path : othersFiles) {
            EXPECT_EQ(contents(path), othersText) << kind;
        }
    }

    OtherUser other{};
    std::string victim;
    std::unique_ptr<FifoReader> fifo;
    std::vector<std::string> othersFiles;
};

const std::vector<std::string>& plantedKinds() {
    static const std::vector<std::string> kinds = {
        "symlink to root's file", "symlink to a missing file", "symlink to a FIFO",
        "file of the other user", "hard link to root's file",  "FIFO with a reader"};
    return kinds;
}

TEST_F(TracePlace, WhatAnotherUserPlantsIsNeverWritten) {
    for (const std::string& kind : plantedKinds()) {
        const std::string path = dir + "/" + kind;
        plant(kind, kind);
        const std::string before = fileContents(path);
        EXPECT_FALSE(ruvpos::appendToTraceFile(path, entry)) << kind;
        EXPECT_EQ(fileContents(path), before) << kind;
        expectUntouched(kind);
    }
}

// The name is swapped between the register's own file and each thing the
// other user planted while the register appends: only its own file ever
// takes an entry, each one whole, and the FIFO never sees a writer.
TEST_F(TracePlace, ANameSwappedDuringTheAppendsLeadsNowhereElse) {
    const std::string path = dir + "/trace.txt";
    writeFile(path, "", 0600);
    std::vector<std::string> swaps;
    for (const std::string& kind : plantedKinds()) {
        plant("planted " + kind, kind);
        swaps.push_back(dir + "/planted " + kind);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> failedSwaps{0};
    std::thread swapper([&] {
        for (std::size_t turn = 0; !stop; ++turn) {
            const std::string& other = swaps[turn % swaps.size()];
            // Twice: the name holds the planted thing, then its own file again.
            for (int twice = 0; twice < 2; ++twice) {
                if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) !=
                    0) {
                    ++failedSwaps;
                }
            }
        }
    });
    int written = 0;
    for (int append = 0; append < 3000; ++append) {
        written += ruvpos::appendToTraceFile(path, entry) ? 1 : 0;
    }
    stop = true;
    swapper.join();
    ASSERT_EQ(failedSwaps, 0) << "the file system cannot exchange names";
    // With the name back on its own file, an append goes through.
    written += ruvpos::appendToTraceFile(path, entry) ? 1 : 0;
    std::string expected;
    for (int i = 0; i < written; ++i) {
        expected += entry;
    }
    const std::string own = contents(path);
    EXPECT_TRUE(own == expected) << "the register's own file holds " << own.size()
                                 << " bytes, not the " << written << " whole entries it took";
    expectUntouched("swapped");
}

// The name is missing, then holds each planted thing for a moment, while the
// register appends: whatever it creates is its own new file, and nothing
// planted is opened or written.
TEST_F(TracePlace, ANameThatComesAndGoesLeadsNowhereElse) {
    const std::string path = dir + "/trace.txt";
    std::vector<std::string> planted;
    for (const std::string& kind : plantedKinds()) {
        plant("planted " + kind, kind);
        planted.push_back(dir + "/planted " + kind);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> failedMoves{0};
    std::thread mover([&] {
        for (std::size_t turn = 0; !stop; ++turn) {
            const std::string& thing = planted[turn % planted.size()];
            // In, over what the register may have created meanwhile, and out.
            if (rename(thing.c_str(), path.c_str()) != 0 ||
                rename(path.c_str(), thing.c_str()) != 0) {
                ++failedMoves;
            }
        }
    });
    for (int append = 0; append < 3000; ++append) {
        ruvpos::appendToTraceFile(path, entry);
    }
    stop = true;
    mover.join();
    EXPECT_EQ(failedMoves, 0);
    expectUntouched("coming and going");
}

// With the host's standard input closed, the trace file's descriptor may be
// 0, and the trace is written all the same, the descriptor closed after.
TEST_F(TraceDirectory, IsWrittenOnDescriptorZero) {
    const std::string path = dir + "/trace.txt";
    const int input = dup(0);
    ASSERT_GE(input, 0);
    // A new file, then the same one existing.
    const std::pair<const char*, const char*> appends[] = {{"one\n", "one\n"},
                                                           {"two\n", "one\ntwo\n"}};
    for (const auto& [text, expected] : appends) {
        ASSERT_EQ(close(0), 0);
        const bool written = ruvpos::appendToTraceFile(path, text);
        const bool zeroClosed = fcntl(0, F_GETFD) < 0;
        ASSERT_EQ(dup2(input, 0), 0);
        EXPECT_TRUE(written) << text;
        EXPECT_TRUE(zeroClosed) << text;
        EXPECT_EQ(contents(path), expected);
    }
    close(input);
}

} // namespace
