/*
 * Runs a source holder against real files in a temporary folder and against literal strings, and
 * compares joined texts, error texts and printed descriptions with exact expected strings. Pieces
 * go in first, source() then joins them, and errorText() is read after that call because the join
 * sets it. Once a join has succeeded its text is cached, so a test that wants a fresh result calls
 * free() or starts with a new holder.
 */
#include "script/source_holder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "cext/cext_fsm.h"
#include "cext/test_support/file_system_test.h"
#include "platform/text_stream.h"
#include "script/script_test_support.h"

namespace {

class SourceHolderTest : public FileSystemFolderTest {
protected:
    // The path comes back even when the write fails, because EXPECT_TRUE records the failure
    // without leaving the function.
    std::string writeFile(char const* name, std::string const& content) {
        EXPECT_TRUE(tmp.write(name, content));
        return tmp.path(name);
    }
};

TEST_F(SourceHolderTest, JoinsStringsAndFilesInOrder) {
    std::string kernel = writeFile("k.cl", "kernel void f() {}\n");
    SourceHolder h;
    h.add_string("a");
    h.add_string("b");
    h.add_string("#define CL_HOST_BIT64\n");
    h.add_file(kernel.c_str());
    char const* text = h.source();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ab#define CL_HOST_BIT64\nkernel void f() {}\n");
    EXPECT_STREQ(h.errorText(), "");

    // The joined text is kept: no file is read again, later entries wait for free().
    ASSERT_EQ(unlink(kernel.c_str()), 0);
    h.add_string("late");
    // Both sides are char pointers, so this compares addresses: the same buffer must come back. A
    // rebuild would return null here, since the deleted file reads as length 0.
    EXPECT_EQ(h.source(), text);
    h.free();
    EXPECT_EQ(h.entries().count(), 0u);
    h.add_string("again");
    EXPECT_STREQ(h.source(), "again");
}

TEST_F(SourceHolderTest, MissingOrEmptyPiecesFail) {
    // A length of 0 is how source() recognises a missing piece, so an empty file and an empty
    // literal give the same "not found" error.
    std::string empty = writeFile("empty.cl", "");
    struct Case {
        std::string add; // "s:" literal, "f:" file
        std::string error;
    } cases[] = {
        {"f:" + dir + "/nothere.cl", "File '" + dir + "/nothere.cl' not found"},
        {"f:" + empty, "File '" + empty + "' not found"},
        {"s:", "File '' not found"},
    };
    for (auto const& c : cases) {
        SourceHolder h;
        // A good piece comes first, so the failure arises at the second one and must still give
        // null, not the partial text "x".
        h.add_string("x");
        if (c.add[0] == 's')
            h.add_string(c.add.c_str() + 2);
        else
            h.add_file(c.add.c_str() + 2);
        EXPECT_EQ(h.source(), nullptr);
        EXPECT_EQ(h.errorText(), c.error);
    }
    // The holder keeps its entries, and a later call tries again.
    SourceHolder h;
    std::string later = dir + "/later.cl";
    h.add_file(later.c_str());
    EXPECT_EQ(h.source(), nullptr);
    writeFile("later.cl", "ok");
    EXPECT_STREQ(h.source(), "ok");
    EXPECT_STREQ(h.errorText(), "");
}

TEST_F(SourceHolderTest, IncludeDirectivesBecomeCommentsOutsideQuotes) {
    // The replacement "//" has two characters, so just "#i" is overwritten and "nclude" stays; the
    // text keeps its length.
    struct Case {
        char const* in;
        char const* out;
    } cases[] = {
        {"#include \"a.h\"\nx", "//nclude \"a.h\"\nx"},
        {"s = \"#include\";\n#include <b>", "s = \"#include\";\n//nclude <b>"},
        {"c = '#include';", "c = '#include';"},
        {"s = \"q\\\"#include\";", "s = \"q\\\"#include\";"}, // an escaped quote does not end it
        {"s = \"q\\\\\"#include", "s = \"q\\\\\"//nclude"},   // an escaped backslash does
        {"#include#include", "//nclude//nclude"},
        {"\"open #include", "\"open #include"}, // a string to the end ends the scan
        {"no directive", "no directive"},
    };
    for (auto const& c : cases) {
        SourceHolder h;
        h.add_string(c.in);
        ASSERT_NE(h.source(), nullptr) << c.in;
        EXPECT_STREQ(h.source(), c.out) << c.in;
    }
    // A replacement that leaves the pattern as it was is not matched again.
    SourceHolder h;
    h.add_string("abab");
    ASSERT_NE(h.source(), nullptr);
    // One character is copied, "a" over "a", so "abab" is unchanged; the next call copies none.
    // Then "ba" matches at index 1 and takes "xy" from "xyz", giving "axyb".
    h.qreplace("ab", "a");
    h.qreplace("ab", "");
    h.qreplace("ba", "xyz");
    EXPECT_STREQ(h.source(), "axyb"); // only as many characters as the pattern has
}

TEST_F(SourceHolderTest, FilePathsAreNormalised) {
    writeFile("k.cl", "k");
    SourceHolder h;
    // This test makes no "sub" folder, so the file can be opened only if "sub/.." is collapsed in
    // the stored path.
    std::string viaDotDot = dir + "/sub/../k.cl";
    std::string backslashed = dir + "\\k.cl";
    h.add_file(viaDotDot.c_str());
    h.add_file(backslashed.c_str());
    auto* first = static_cast<SourceHolder::FileEntry*>(h.entries().head()->item);
    auto* second = static_cast<SourceHolder::FileEntry*>(h.entries().head()->next->item);
    EXPECT_EQ(std::string(first->filename()), dir + "/k.cl");
    EXPECT_EQ(std::string(second->filename()), dir + "/k.cl");
    EXPECT_EQ(std::string(first->get_unique_id().c_str()), "file:" + dir + "/k.cl");
    // Two entries with the same path are not merged; the file's "k" is joined twice.
    EXPECT_STREQ(h.source(), "kk");
}

TEST_F(SourceHolderTest, Display) {
    std::string path = writeFile("k.cl", "12345");
    SourceHolder h;
    h.add_file(path.c_str());
    // Eleven characters: the tab and the newline are shown as blanks, hence the two spaces before
    // "size" in the expected line.
    h.add_string("short\ttext\n");
    // 45 characters, of which the first 40 are shown, followed by "...".
    h.add_string("0123456789012345678901234567890123456789+tail");
    CollectStream s;
    for (auto* n = h.entries().head(); n; n = n->next)
        n->item->display(s, &h);
    EXPECT_EQ(s.text, "  * file   : '" + path + "' size : 5\n" +
                          "  * string : short text  size : 11\n"
                          "  * string : 0123456789012345678901234567890123456789... size : 45\n");
    auto* hidden = static_cast<SourceHolder::StringEntry*>(h.entries().tail()->item);
    hidden->hidden = true;
    s.text.clear();
    hidden->display(s, &h);
    EXPECT_EQ(s.text, "");
    // Literal entries keep the base class's empty id; a file entry gives "file:" and its path.
    EXPECT_TRUE(hidden->get_unique_id().isEmpty());
}

} // namespace
