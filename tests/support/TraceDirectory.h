#ifndef RUVPOS_TESTS_SUPPORT_TRACEDIRECTORY_H
#define RUVPOS_TESTS_SUPPORT_TRACEDIRECTORY_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A fresh directory for trace files, removed with all in it after the test.
class TraceDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/ruvpos-trace-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // The file's bytes; empty when it cannot be read.
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir;
};

#endif
