/*
 * Checks the key derivation on its own, then the whole command through vxcryptMain. One good run
 * writes a source into a temporary directory, and it must equal what vxcryptSource gives for the
 * same text. The failing runs that follow mostly name that same output, so the comparison at the
 * end shows that they left it alone.
 */
#include "vxcrypt.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/test_support/temp_dir.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(Vxcrypt, KeyFollowsTheTextAndStaysSmall) {
    EXPECT_EQ(vxcryptKey("echo 1;"), vxcryptKey("echo 1;"));
    EXPECT_NE(vxcryptKey("echo 1;"), vxcryptKey("echo 2;"));
    for (const char* text : {"", "a", "include \"x\";\n"}) {
        uint32_t key = vxcryptKey(text);
        EXPECT_GE(key, 1u);
        EXPECT_LE(key, 65521u);
    }
}

TEST(Vxcrypt, WritesTheSourceAndRefusesBadInput) {
    TempDir dir("vxcrypt_test");
    ASSERT_TRUE(dir.ok());
    std::string in = dir.path("s.vs"), out = dir.path("s.cpp"), zero = dir.path("z.vs");
    ASSERT_TRUE(dir.write("s.vs", "echo 1;\n"));
    // The explicit length keeps all three bytes; from the bare literal the string would end at the
    // NUL and hold just "a".
    ASSERT_TRUE(dir.write("z.vs", std::string("a\0b", 3)));

    const char* good[] = {"vxcrypt", in.c_str(), out.c_str(), "scriptData"};
    ASSERT_EQ(vxcryptMain(4, good), 0);
    std::string source = readFile(out);
    EXPECT_EQ(source, vxcryptSource("echo 1;\n", "scriptData", in));
    // 9 is the eight characters of "echo 1;\n" plus the terminating 0 byte.
    EXPECT_NE(source.find("const EmbeddedStartupScript scriptData = {enciphered, 9ul, "), std::string::npos);
    EXPECT_EQ(source.find("echo"), std::string::npos);

    const char* missing[] = {"vxcrypt", "/nonexistent/s.vs", out.c_str(), "x"};
    EXPECT_EQ(vxcryptMain(4, missing), 1);
    const char* withZero[] = {"vxcrypt", zero.c_str(), out.c_str(), "x"};
    EXPECT_EQ(vxcryptMain(4, withZero), 1);
    const char* noSymbol[] = {"vxcrypt", in.c_str(), out.c_str(), ""};
    EXPECT_EQ(vxcryptMain(4, noSymbol), 1);
    const char* unwritable[] = {"vxcrypt", in.c_str(), "/nonexistent/dir/s.cpp", "x"};
    EXPECT_EQ(vxcryptMain(4, unwritable), 1);
    // A count of 2 cuts the good arguments down to the program name and SCRIPT.
    EXPECT_EQ(vxcryptMain(2, good), 1);
    // The earlier output is untouched by the failed runs.
    EXPECT_EQ(readFile(out), source);
    EXPECT_TRUE(dir.remove());
}

} // namespace
