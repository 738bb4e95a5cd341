// The journal's files: owner-only whatever the umask, tightened when
// looser, and a file that is not our journal refused with its bytes as they
// were.
#include "JournalTestSupport.h"

#include <sqlite3.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace journaltest {
namespace {

using ruvposd::Journal;
using ruvposd::JournalError;
using ruvposd::JournalFailure;

// Runs the journal's constructor against prepared directories and checks what it leaves on disk.
// Two tests open a good journal and read the modes back. The others put something wrong in place,
// catch the constructor's error through a helper that returns its kind and text, and then compare
// bytes and modes with those from before the attempt. The setup order matters: a case builds its
// files and closes its own handles first, then the state is recorded, and then the journal is
// opened.
class JournalFiles : public JournalDirectory {};

// The kind and text of the error `open` throws, or what it did instead.
template <typename Open> std::pair<JournalFailure, std::string> refusal(Open open) {
    // Only JournalError is caught; another exception type escapes and fails the test by itself.
    // When nothing is thrown, the failure is recorded here, and the Refused that is returned also
    // misses the Corrupt or Unwritable the callers expect.
    try {
        open();
    } catch (const JournalError& error) {
        return {error.kind(), error.what()};
    }
    ADD_FAILURE() << "nothing was refused";
    return {JournalFailure::Refused, ""};
}

// Edits the file through a plain SQLite connection, bypassing Journal, so a test can build states
// that Journal would not write. Closing the connection before returning matters, because the
// caller reads the file's bytes next. A failed ASSERT leaves only this helper, not the test that
// called it.
void sql(const fs::path& path, const char* statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST_F(JournalFiles, DirectoryFileAndCompanionsAreOwnerOnlyWhateverTheUmask) {
    // With a umask of 0 nothing is masked off, so a file created with 0666 would really show 0666.
    // The modes below can then only come from the journal's own choice. The umask belongs to the
    // whole process, so it is put back at the end.
    const mode_t previous = umask(0);
    {
        Journal journal(dir);
        paid(journal, "k1");
        EXPECT_EQ(modeOf(dir), 0700u);
        // SQLite keeps the -wal and -shm files while a connection is open and normally removes
        // them when the last one closes, so they are checked while the journal is still alive.
        for (const char* name : {"journal.sqlite", "journal.sqlite-wal", "journal.sqlite-shm"}) {
            EXPECT_EQ(modeOf(dir / name), 0600u) << name;
        }
    }
    umask(previous);
}

TEST_F(JournalFiles, LooserModesOfAnExistingJournalAreTightened) {
    { Journal(dir).begin("k1", {{"amount", 1}}); }
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    // The journal above is already closed, so an empty -shm file is put there by hand to stand for
    // a leftover with too wide a mode.
    const fs::path shm = dir / "journal.sqlite-shm";
    writeBytes(shm, "");
    ASSERT_EQ(chmod(shm.c_str(), 0666), 0);
    Journal journal(dir);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(shm), 0600u);
    // The first row of a fresh journal has id 1. Reading it back shows that tightening the modes
    // kept the contents.
    ASSERT_TRUE(journal.get(1).has_value());
    EXPECT_EQ(journal.get(1)->idempotencyKey, "k1");
}

struct Foreign {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& file)> make;
};

// Each is refused as not ours or damaged, and is not changed by a byte.
TEST_F(JournalFiles, AFileThatIsNotAWholeJournalOfOursIsRefusedAndLeftByteIdentical) {
    const Foreign cases[] = {
        {"garbage",
         [](const fs::path&, const fs::path& file) {
             std::string bytes(8192, '\0');
             // A fixed pattern, so each run sees the same bytes: index 0 gives 0, and index 1
             // gives 7919 >> 3 = 989, which is 0xDD as a byte. The leading zero already differs
             // from the text that starts an SQLite file.
             for (std::size_t i = 0; i < bytes.size(); ++i) {
                 bytes[i] = static_cast<char>((i * 7919u) >> 3);
             }
             writeBytes(file, bytes);
         }},
        {"a short text",
         [](const fs::path&, const fs::path& file) { writeBytes(file, "not a journal\n"); }},
        {"another program's SQLite database",
         [](const fs::path&, const fs::path& file) {
             // A sound database that has a table called operations and user_version 1, so neither
             // the table's name nor that number may be enough to pass for a journal.
             sql(file, "CREATE TABLE operations (id INTEGER); INSERT INTO operations VALUES (1);"
                       "PRAGMA user_version = 1;");
         }},
        {"a journal of a later version",
         [](const fs::path& dir, const fs::path& file) {
             { Journal(dir).begin("k1", {{"amount", 1}}); }
             // Everything but the version number is a real journal here, so the number alone must
             // cause the refusal.
             sql(file, "PRAGMA user_version = 2;");
         }},
        {"a truncated journal",
         [](const fs::path& dir, const fs::path& file) {
             {
                 Journal journal(dir);
                 // Forty finished dialogues spread the data over many pages, so cutting the file
                 // in half loses real content while its header stays whole.
                 for (int i = 0; i < 40; ++i) {
                     paid(journal, "k" + std::to_string(i));
                 }
             }
             fs::resize_file(file, fs::file_size(file) / 2);
         }},
        {"a journal with a damaged page",
         [](const fs::path& dir, const fs::path& file) {
             {
                 Journal journal(dir);
                 for (int i = 0; i < 40; ++i) {
                     paid(journal, "k" + std::to_string(i));
                 }
             }
             std::string bytes = bytesOf(file);
             // Makes sure the overwritten range, bytes 16384 to 20479, lies well inside the file.
             // The first page stays intact, so the damage can't be noticed from the header alone.
             ASSERT_GT(bytes.size(), 8u * 4096);
             std::fill(bytes.begin() + 4 * 4096, bytes.begin() + 5 * 4096, '\xff');
             writeBytes(file, bytes);
         }},
    };
    for (const Foreign& foreign : cases) {
        SCOPED_TRACE(foreign.name);
        // Starts each case from an empty directory that already has the strict mode, so no file of
        // the previous case can cause the refusal.
        fs::remove_all(dir);
        ASSERT_TRUE(fs::create_directory(dir));
        ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
        foreign.make(dir, file);
        const std::string before = bytesOf(file);
        // bytesOf gives an empty string for a file it can't read, and two empty strings would
        // compare equal and prove nothing.
        ASSERT_FALSE(before.empty());
        const std::size_t descriptors = openDescriptors();
        const auto [kind, text] = refusal([&] { Journal journal(dir); });
        EXPECT_EQ(openDescriptors(), descriptors);
        EXPECT_EQ(kind, JournalFailure::Corrupt);
        EXPECT_NE(text.find(file.string()), std::string::npos) << text;
        EXPECT_EQ(bytesOf(file), before);
        EXPECT_FALSE(fs::exists(dir / "journal.sqlite-wal"));
    }
}

// Nothing but a regular file is opened as the journal, and what is in its
// place keeps its mode and bytes.
TEST_F(JournalFiles, WhatIsNoRegularFileInTheFilesPlaceIsRefusedUnchanged) {
    const fs::path victim = root / "victim";
    writeBytes(victim, "root:x:0:0\n");
    ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
    // 0644 and 0755 are wider than the modes the journal sets, so a link that was followed would
    // show up as a tightened target.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    const struct {
        const char* name;
        std::function<void()> make;
        fs::path kept; // what must keep its mode
        unsigned mode;
    } cases[] = {
        {"a link to another file", [&] { fs::create_symlink(victim, file); }, victim, 0644},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); }, file, 0644},
        {"a directory", [&] { ASSERT_EQ(mkdir(file.c_str(), 0755), 0); }, file, 0755},
        {"a link in the write-ahead log's place",
         [&] { fs::create_symlink(victim, file.string() + "-wal"); }, victim, 0644},
        {"a link in the directory's place",
         [&] {
             // The directory is still empty at this point, so a plain remove is enough to free its
             // name for the link.
             fs::remove(dir);
             fs::create_directory_symlink(root, dir);
         },
         root, 0755},
    };
    for (const auto& place : cases) {
        SCOPED_TRACE(place.name);
        // remove_all deletes a link itself and not what it points to, so the victim file survives
        // from case to case.
        fs::remove_all(dir);
        ASSERT_TRUE(fs::create_directory(dir));
        place.make();
        const auto [kind, text] = refusal([&] { Journal journal(dir); });
        EXPECT_EQ(kind, JournalFailure::Unwritable);
        // The directory's path is also the start of the file's path, so this one check fits every
        // case.
        EXPECT_NE(text.find(dir.string()), std::string::npos) << text;
        EXPECT_EQ(modeOf(place.kept), place.mode);
        EXPECT_EQ(bytesOf(victim), "root:x:0:0\n");
        // A followed directory link would have created the database here.
        EXPECT_FALSE(fs::exists(root / "journal.sqlite"));
    }
}

// What another user owns is not the service's, though root could write it:
// it is neither changed nor used.
TEST_F(JournalFiles, ADirectoryOrFileOfAnotherUserIsRefusedUnchanged) {
    const passwd* nobody = getpwnam("nobody");
    // Only root may give a file away with chown, so without root there is nothing to test.
    if (geteuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "needs root and a second user (nobody)";
    }
    for (const bool directoryOfOther : {true, false}) {
        SCOPED_TRACE(directoryOfOther ? "directory" : "file");
        fs::remove_all(dir);
        { Journal(dir).begin("k1", {{"amount", 1}}); }
        const fs::path owned = directoryOfOther ? dir : file;
        ASSERT_EQ(chown(owned.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        // The mode is loosened after the change of owner, so a journal that tightened first and
        // checked the owner later would be caught by the mode check below.
        ASSERT_EQ(chmod(owned.c_str(), directoryOfOther ? 0755 : 0644), 0);
        const std::string before = bytesOf(file);
        const auto [kind, text] = refusal([&] { Journal journal(dir); });
        EXPECT_EQ(kind, JournalFailure::Unwritable);
        EXPECT_NE(text.find(owned.string()), std::string::npos) << text;
        EXPECT_NE(text.find("another user"), std::string::npos) << text;
        EXPECT_EQ(modeOf(owned), directoryOfOther ? 0755u : 0644u);
        EXPECT_EQ(bytesOf(file), before);
    }
}

} // namespace
} // namespace journaltest
