// Temporary files of the tests, one set for all: a scratch directory that
// lives as long as its object, a single temporary file, and a test fixture
// with a scratch directory of its own.  They live under $TMPDIR (or /tmp).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/files.h"

namespace lightbar::testing {

// A fresh directory, removed with all it holds when the object goes,
// whatever modes a test gave the directory and its files meanwhile.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = temporary_directory() + "/lightbar-test-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
        path_ = pattern;
    }
    ~ScratchDir()
    {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, ignored);
        for (const auto& entry : fs::directory_iterator(path_, ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, ignored);
        fs::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `bytes` to a file of that name in the directory; its path.
    std::string file(const std::string& name, const std::string& bytes) const
    {
        std::string full = path_ + "/" + name;
        std::ofstream(full, std::ios::binary) << bytes;
        return full;
    }

private:
    std::string path_;
};

// A file holding `text`, whose name ends in `suffix`, removed when the
// object goes.
class TempFile {
public:
    explicit TempFile(const std::string& text = "", const char* suffix = ".cfg")
    {
        std::string pattern = temporary_directory() + "/lightbar-test-XXXXXX" + suffix;
        int fd = ::mkstemps(pattern.data(), static_cast<int>(std::strlen(suffix)));
        if (fd < 0)
            throw std::runtime_error("mkstemps " + pattern + ": " + std::strerror(errno));
        ::close(fd);
        path_ = pattern;
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    std::string read() const { return read_file(path_); }

private:
    std::string path_;
};

// A test with a scratch directory of its own, `dir_`.
class ScratchDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_.emplace();
        dir_ = scratch_->path();
    }
    void TearDown() override { scratch_.reset(); }
    // Writes `text` to the file `name` in the directory; its path.
    std::string write(const std::string& name, const std::string& text) { return scratch_->file(name, text); }
    static std::string read_file(const std::string& path) { return testing::read_file(path); }

    std::string dir_;

private:
    std::optional<ScratchDir> scratch_;
};

}  // namespace lightbar::testing
