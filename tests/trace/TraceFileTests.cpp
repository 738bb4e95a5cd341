/*
 * Checks appendToTraceFile and traceFilePath in a folder of the test's own: the mode and growth of
 * the file, the paths that are refused, and the path taken unchanged from RUVPOS_TRACE.
 */
#include "TraceFile.h"

#include "TraceDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

using TraceFileTest = TraceDirectory;

TEST_F(TraceFileTest, AppendsToAFileOnlyItsOwnerReadsAndNeverTruncates) {
    const std::string path = dir + "/trace.txt";
    // With no umask, the 0600 seen below must come from the function itself. The old mask is put
    // back before any check can end the test.
    const mode_t saved = umask(0);
    const bool first = ruvpos::appendToTraceFile(path, "one\n");
    umask(saved);
    EXPECT_TRUE(first);
    struct stat seen {};
    ASSERT_EQ(stat(path.c_str(), &seen), 0);
    EXPECT_EQ(seen.st_mode & 0777, 0600u);
    EXPECT_TRUE(ruvpos::appendToTraceFile(path, "two\n"));
    EXPECT_EQ(contents(path), "one\ntwo\n");
}

// Neither fails nor blocks nor touches what is no regular file, and errno
// stays as the dialogue left it.
TEST_F(TraceFileTest, LeavesAloneWhatIsNoRegularFile) {
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO has no reader, so a plain blocking open for writing would hang here.
    const std::string cases[] = {dir, fifo, "/dev/null", dir + "/missing/trace.txt", ""};
    for (const std::string& path : cases) {
        // Set anew for each path, as a failing system call would overwrite it.
        errno = EAGAIN;
        EXPECT_FALSE(ruvpos::appendToTraceFile(path, "text\n")) << path;
        EXPECT_EQ(errno, EAGAIN) << path;
    }
}

TEST_F(TraceFileTest, ReadsThePathAsGiven) {
    ASSERT_EQ(unsetenv("RUVPOS_TRACE"), 0);
    EXPECT_EQ(ruvpos::traceFilePath(), "");
    // The space and the ".." must come back untouched, with no normalising.
    const std::string path = dir + "/a b/../trace.txt";
    ASSERT_EQ(setenv("RUVPOS_TRACE", path.c_str(), 1), 0);
    EXPECT_EQ(ruvpos::traceFilePath(), path);
    ASSERT_EQ(unsetenv("RUVPOS_TRACE"), 0);
}

} // namespace
