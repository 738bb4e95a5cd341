// What the journal's tests share: a fresh directory per test, a file's
// bytes and mode, and a finished dialogue.
#ifndef RUVPOSD_JOURNAL_TEST_SUPPORT_H
#define RUVPOSD_JOURNAL_TEST_SUPPORT_H

#include "Journal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace journaltest {

namespace fs = std::filesystem;

// Gives each test its own temporary root and the paths of a journal beneath it, and offers small
// helpers to read and write files, read modes and count descriptors. The directory for the journal
// is only named, not created, so a test can let the journal make it or put something else there
// first.
class JournalDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ruvposd-journal-XXXXXX").string();
        // mkdtemp fills in the X characters in place, so the path is taken from pattern only after
        // the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        dir = root / "journal";
        file = dir / "journal.sqlite";
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code form does not throw, so a failed cleanup can't hide a test's own result.
        fs::remove_all(root, ignored);
    }

    fs::path root;
    fs::path dir;
    fs::path file;
};

inline std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline unsigned modeOf(const fs::path& path) {
    struct stat status {};
    // stat follows links, so this gives the mode of a link's target. A failed call gives 0xffff,
    // which no masked mode can equal.
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0xffffu;
}

// The process's open descriptors: a refused start must leave none behind.
inline std::size_t openDescriptors() {
    // Listing the directory opens a descriptor of its own, which is counted on each call and so
    // cancels out when two counts are compared.
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A dialogue through every phase to its end.
inline std::int64_t paid(ruvposd::Journal& journal, const std::string& key,
                         ruvposd::State end = ruvposd::State::Approved) {
    using ruvposd::Phase;
    // The key must be new to the journal: begin would return an ended row for a used one, and the
    // first advance would be refused.
    const auto begun = journal.begin(key, {{"operation", "functionOne"}, {"amount", 1500}});
    for (Phase phase : {Phase::RequestAcknowledged, Phase::AmountWriting, Phase::AmountAcknowledged,
                        Phase::ReplyReceived}) {
        journal.advance(begun.record.id, phase);
    }
    journal.finish(begun.record.id, end, {{"card", "****1234"}}, nullptr);
    return begun.record.id;
}

} // namespace journaltest

#endif
