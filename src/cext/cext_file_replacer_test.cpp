/*
 * Runs cextFileReplacer on real files in a temporary directory to show that a target changes only
 * through a successful commit. The first two cases write through writePath(), commit or abandon
 * the write, then read the target back and count the directory's entries, which exposes a leftover
 * temporary. The last case covers names that are passed through unchanged, and the error text
 * helper.
 */
#include "cext/cext_file_replacer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/test_support/temp_dir.h"

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails instead of throwing.
std::string read(std::string const& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Counts hidden entries and links too, so a leftover ".a.txt.<pid>-<n>.tmp" raises the result.
int countFiles(std::string const& dir) {
    int n = 0;
    for (auto const& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

TEST(FileReplacer, NewContentTakesTheNameOnlyWhenComplete) {
    TempDir dir("replacer");
    ASSERT_TRUE(dir.write("a.txt", "old"));
    // A new file under the common umask 022 would get 0644, so finding 0604 at the end shows that
    // the old mode was carried over.
    ASSERT_EQ(chmod(dir.path("a.txt").c_str(), 0604), 0);
    std::string const target = dir.path("a.txt");
    {
        cextFileReplacer file(target.c_str());
        ASSERT_TRUE(file.replacing());
        // Copied because writePath() points into a string that commit() empties.
        std::string temporary = file.writePath();
        EXPECT_EQ(temporary.rfind(dir.path() + "/.a.txt.", 0), 0u)
            << "beside the target, hidden: " << temporary;
        // The unnamed stream is closed at the end of the statement, so "new" is in the file before
        // the commit renames it.
        std::ofstream(temporary) << "new";
        EXPECT_EQ(read(target), "old") << "the target is untouched while the new content is written";
        // A second writer of the same name gets a temporary file of its own.
        cextFileReplacer other(target.c_str());
        EXPECT_NE(std::string(other.writePath()), temporary);
        EXPECT_TRUE(file.commit(true));
    }
    EXPECT_EQ(read(target), "new");
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0604u) << "the replaced file's permissions stay";
    EXPECT_EQ(countFiles(dir.path()), 1) << "no temporary file is left";
}

TEST(FileReplacer, FailedOrAbandonedWritesKeepTheEarlierFile) {
    TempDir dir("replacer");
    ASSERT_TRUE(dir.write("a.txt", "old"));
    std::string const target = dir.path("a.txt");
    {
        cextFileReplacer file(target.c_str());
        std::ofstream(file.writePath()) << "half";
        errno = ENOSPC;
        EXPECT_FALSE(file.commit(false));
        EXPECT_EQ(errno, ENOSPC) << "the writer's reason survives the clean-up";
    }
    {
        // No commit here: the destructor alone must remove the temporary.
        cextFileReplacer file(target.c_str());
        std::ofstream(file.writePath()) << "abandoned";
    }
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(countFiles(dir.path()), 1);
    // A target in a missing folder is written in place, and fails there on its own terms.
    cextFileReplacer missing(dir.path("no/such/x").c_str());
    EXPECT_FALSE(missing.replacing());
    EXPECT_STREQ(missing.writePath(), dir.path("no/such/x").c_str());
}

TEST(FileReplacer, WhatIsNoPlainHostFileIsWrittenInPlace) {
    TempDir dir("replacer");
    ASSERT_TRUE(dir.write("real.txt", "x"));
    // The replacer looks at the link itself (lstat), not at real.txt; a rename would put a plain
    // file in the link's place.
    std::filesystem::create_symlink(dir.path("real.txt"), dir.path("link.txt"));
    for (std::string const& path :
         {std::string("/dev/null"), dir.path("link.txt"), dir.path(), std::string("dizavo:wRomDisk/x.png"),
          std::string("ftp://host/x.png"), std::string("http://host/x.png")}) {
        cextFileReplacer file(path.c_str());
        EXPECT_FALSE(file.replacing()) << path;
        EXPECT_STREQ(file.writePath(), path.c_str());
        EXPECT_TRUE(file.commit(true)) << path;
    }
    EXPECT_EQ(countFiles(dir.path()), 2);
    char buffer[64];
    EXPECT_STREQ(cextErrorText(ENOSPC, buffer, sizeof buffer), "No space left on device");
}

} // namespace
