/*
 * Maps real files from a temporary directory and looks at the address, the length and the
 * descriptor that result. Successful mappings are compared with the bytes written; refused ones
 * must leave a null address and, where checked, a descriptor of -1.
 */
#include "core/mapped_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/test_support/temp_dir.h"

namespace {

class MappedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        dir = tmp.path();
    }
    std::string write(char const* name, std::string const& content) {
        tmp.write(name, content);
        return tmp.path(name);
    }
    TempDir tmp{"mapped_file_test"};
    std::string dir;
};

} // namespace

TEST_F(MappedFileTest, MapsWholeFileOrAPrefix) {
    std::string content(10000, 'x');
    // Distinct first and last bytes show that the mapping starts at offset 0 and reaches the end.
    content[0] = 'A';
    content[9999] = 'Z';
    std::string path = write("data.bin", content);
    {
        MappedFile m(path.c_str(), 0, 0);
        ASSERT_TRUE(m.isMapped());
        EXPECT_EQ(m.length, 10000u);
        EXPECT_EQ(std::memcmp(m.address, content.data(), content.size()), 0);
        EXPECT_GE(m.core.fd, 0);
    }
    MappedFile prefix(path.c_str(), 0, 100);
    ASSERT_TRUE(prefix.isMapped());
    // A nonzero length is kept rather than replaced by the file's 10000.
    EXPECT_EQ(prefix.length, 100u);
    EXPECT_EQ(static_cast<char const*>(prefix.address)[0], 'A');
}

TEST_F(MappedFileTest, FailuresLeaveNoMapping) {
    std::string missing = dir + "/missing.bin";
    {
        MappedFile m(missing.c_str());
        EXPECT_EQ(m.address, nullptr);
        EXPECT_EQ(m.core.fd, -1);
    } // the destructor does nothing
    MappedFile empty(write("empty.bin", "").c_str());
    EXPECT_EQ(empty.address, nullptr);
    // Opening a directory read-only succeeds, so this reaches the check for a regular file.
    MappedFile folder(dir.c_str());
    EXPECT_EQ(folder.address, nullptr);
    // A length beyond the end of the file would fault on reading: refused.
    MappedFile tooLong(write("short.bin", "abc").c_str(), 0, 4096);
    EXPECT_EQ(tooLong.address, nullptr);
    EXPECT_EQ(tooLong.core.fd, -1);
    MappedFile none(nullptr);
    EXPECT_EQ(none.address, nullptr);
}
