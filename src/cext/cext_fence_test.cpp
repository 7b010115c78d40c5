#include "cext/cext_fence.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "cext/cext_dir_lister.h"
#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "cext/test_support/file_system_test.h"

namespace {

// A package folder pkg/ holding in.txt, sub/deep.txt, a pipe and links of every kind, beside a
// file of the user's (secret.txt) that no name below pkg/ may reach.
class Fence : public FileSystemFolderTest {
protected:
    void SetUp() override {
        FileSystemFolderTest::SetUp();
        ASSERT_EQ(::mkdir((dir + "/pkg").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((dir + "/pkg/sub").c_str(), 0700), 0);
        ASSERT_TRUE(tmp.write("secret.txt", "SECRET"));
        ASSERT_TRUE(tmp.write("pkg/in.txt", "IN"));
        ASSERT_TRUE(tmp.write("pkg/sub/deep.txt", "DEEP"));
        ASSERT_EQ(::mkfifo((dir + "/pkg/pipe").c_str(), 0600), 0);
        ASSERT_EQ(::symlink("../secret.txt", (dir + "/pkg/up").c_str()), 0);
        ASSERT_EQ(::symlink((dir + "/secret.txt").c_str(), (dir + "/pkg/abs").c_str()), 0);
        ASSERT_EQ(::symlink("sub/deep.txt", (dir + "/pkg/within").c_str()), 0);
        ASSERT_EQ(::symlink("sub", (dir + "/pkg/subdir").c_str()), 0);
        // Links that stay inside by ways that leave it: the absolute name of a folder inside, and
        // a climb out through the folder's parent and back in.
        ASSERT_EQ(::symlink((dir + "/pkg/sub").c_str(), (dir + "/pkg/abssub").c_str()), 0);
        ASSERT_EQ(::symlink("../pkg/sub/deep.txt", (dir + "/pkg/around").c_str()), 0);
        // Links whose absolute names lead out: to a file beside the folder that is missing, and
        // to a folder of the user's that is not one above the package.
        ASSERT_EQ(::symlink((dir + "/nothing.txt").c_str(), (dir + "/pkg/absmissing").c_str()), 0);
        ASSERT_EQ(::mkdir((dir + "/mine").c_str(), 0700), 0);
        ASSERT_TRUE(tmp.write("mine/back.txt", "MINE"));
        ASSERT_EQ(::symlink((dir + "/mine").c_str(), (dir + "/pkg/absmine").c_str()), 0);
    }

    // What the fence opens of name: the file's text, or "refused <why>" / "absent".
    std::string read(cextFolderFence const& fence, std::string const& name) {
        cextFolderFence::Refusal why = cextFolderFence::notRefused;
        int fd = fence.openRead(name.c_str(), false, &why);
        if (fd < 0) return why == cextFolderFence::notRefused ? "absent" : "refused " + std::to_string(why);
        char buffer[16] = {};
        ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        return std::string(buffer, n > 0 ? size_t(n) : 0);
    }
};

// Names as readers form them (absolute, relative to the working folder, with "..", through links)
// open only what lies below the folder; a pipe is refused without waiting for a writer.
TEST_F(Fence, OpensOnlyBelowItsFolder) {
    cextFolderFence fence((dir + "/pkg/").c_str());
    ASSERT_TRUE(fence.ok());
    std::string const pkg = dir + "/pkg/";
    const std::string outside = "refused " + std::to_string(cextFolderFence::outside);
    const std::string leadsOut = "refused " + std::to_string(cextFolderFence::leadsOut);
    struct Case {
        std::string name, seen;
    } const cases[] = {
        {pkg + "in.txt", "IN"},
        {pkg + "sub/deep.txt", "DEEP"},
        {pkg + "./sub//deep.txt", "DEEP"},
        {pkg + "within", "DEEP"},
        {pkg + "subdir/deep.txt", "DEEP"},
        {pkg + "sub/../in.txt", "IN"},
        {pkg + "missing.txt", "absent"},
        {pkg + "sub", "absent"}, // a folder is no file
        {dir + "/secret.txt", outside},
        {dir + "/nothing.txt", "absent"},
        {"/etc/passwd", outside},
        {pkg + "../secret.txt", leadsOut},
        {pkg + "up", leadsOut},
        {pkg + "abs", leadsOut},
        {pkg + "pipe", "refused " + std::to_string(cextFolderFence::notAFile)},
        {pkg + "abssub/deep.txt", "DEEP"},
        {pkg + "abssub/../in.txt", "IN"},
        {pkg + "abssub/../../pkg/in.txt", "IN"},
        {pkg + "around", "DEEP"},
        {pkg + "abssub/../../secret.txt", leadsOut},
        {pkg + "absmissing", leadsOut},
        {pkg + "absmine/back.txt", leadsOut},
        {pkg + "absmine/../pkg/in.txt", leadsOut},
        {pkg + "absmine/none/../../pkg/in.txt", leadsOut},
    };
    for (auto const& c : cases)
        EXPECT_EQ(read(fence, c.name), c.seen) << c.name;

    // The same by hand, as on a kernel without the call: links within are followed, none out.
    int base = ::open(pkg.c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(base, 0);
    for (char const* inside : {"in.txt", "within", "subdir/deep.txt", "sub/../in.txt", "subdir/../in.txt",
                               "abssub/deep.txt", "abssub/../../pkg/in.txt", "around", "../pkg/in.txt"}) {
        int fd = cext_openBelowByComponents(base, inside, O_RDONLY);
        EXPECT_GE(fd, 0) << inside;
        if (fd >= 0) ::close(fd);
    }
    for (char const* out : {"up", "abs", "../secret.txt", "sub/../../secret.txt", "/etc/passwd", "absmissing",
                            "absmine/back.txt", "absmine/../pkg/in.txt", "../nothing/../pkg/in.txt"}) {
        errno = 0;
        EXPECT_EQ(cext_openBelowByComponents(base, out, O_RDONLY), -1) << out;
        EXPECT_EQ(errno, EXDEV) << out;
    }
    ::close(base);
}

// A link swapped over and over by another thread between a folder inside and the user's folder
// outside, by relative and absolute names: no open, by the kernel's resolution or by hand, ever
// reaches the outside file.
TEST_F(Fence, ALinkSwappedDuringTheOpenNeverLeadsOut) {
    ASSERT_EQ(::mkdir((dir + "/pkg/inside").c_str(), 0700), 0);
    ASSERT_TRUE(tmp.write("pkg/inside/x.vs", "inside"));
    ASSERT_TRUE(tmp.write("x.vs", "OUTSIDE"));
    std::string const link = dir + "/pkg/link", next = dir + "/pkg/link.next";
    ASSERT_EQ(::symlink("inside", link.c_str()), 0);
    std::atomic<bool> stop{false};
    // By relative and by absolute names: an absolute link is walked by hand from the root.
    std::string const targets[] = {"..", "inside", dir, dir + "/pkg/inside"};
    std::thread swapper([&] {
        for (unsigned k = 0; !stop.load(); ++k) {
            ::unlink(next.c_str());
            if (::symlink(targets[k % 4].c_str(), next.c_str()) == 0) ::rename(next.c_str(), link.c_str());
        }
    });
    cextFolderFence fence((dir + "/pkg").c_str());
    int base = ::open((dir + "/pkg").c_str(), O_PATH | O_DIRECTORY);
    int inside = 0, outsideSeen = 0;
    std::string const name = dir + "/pkg/link/x.vs";
    for (int i = 0; i < 20000; ++i) {
        std::string seen;
        if (i % 2 == 0) {
            seen = read(fence, name);
        } else {
            int fd = cext_openBelowByComponents(base, "link/x.vs", O_RDONLY);
            char buffer[16] = {};
            if (fd >= 0) {
                seen.assign(buffer, std::max<ssize_t>(0, ::read(fd, buffer, sizeof buffer - 1)));
                ::close(fd);
            }
        }
        if (seen == "inside") ++inside;
        if (seen == "OUTSIDE") ++outsideSeen;
    }
    stop.store(true);
    swapper.join();
    ::close(base);
    EXPECT_EQ(outsideSeen, 0);
    EXPECT_GT(inside, 0);
}

// The file layer of a thread with a fenced restriction: host files below the fence open, others
// are refused and said once by the search that tried them, and only when none of its names opens.
class Refusals : public cextOpenRestriction {
public:
    void refused(char const* path, bool) override { said += std::string("write ") + path + "\n"; }
    cextFolderFence const* readFence() const override { return fence; }
    void refusedRead(char const* path, int why) override {
        said += "read " + std::string(path) + " " + std::to_string(why) + "\n";
    }
    cextFolderFence const* fence = nullptr;
    std::string said;
};

TEST_F(Fence, TheFileLayerReadsBelowTheFenceOnly) {
    cextFolderFence fence((dir + "/pkg").c_str());
    Refusals restriction;
    restriction.fence = &fence;
    cextOpenRestriction* before = cext_setOpenRestriction(&restriction);
    cext_object* in = cext_fopen((dir + "/pkg/in.txt").c_str(), "rb");
    EXPECT_NE(in, nullptr);
    fclose(in);
    EXPECT_EQ(cext_fopen((dir + "/secret.txt").c_str(), "rb"), nullptr);
    EXPECT_EQ(restriction.said, "read " + dir + "/secret.txt 1\n");
    restriction.said.clear();
    {
        // A search: the refused name first, then one that opens: nothing is said.
        cextHeldRefusals held;
        EXPECT_EQ(cext_fopen((dir + "/secret.txt").c_str(), "rb"), nullptr);
        cext_object* found = cext_fopen((dir + "/pkg/in.txt").c_str(), "rb");
        ASSERT_NE(found, nullptr);
        held.opened();
        fclose(found);
    }
    EXPECT_EQ(restriction.said, "");
    {
        cextHeldRefusals held;
        EXPECT_EQ(cext_fopen((dir + "/secret.txt").c_str(), "rb"), nullptr);
        EXPECT_EQ(cext_fopen((dir + "/pkg/up").c_str(), "rb"), nullptr);
    }
    EXPECT_EQ(restriction.said, "read " + dir + "/secret.txt 1\n");
    // Listing: the folder below opens, the one outside does not.
    cextDirLister* below = fs->dirOpen((dir + "/pkg/sub").c_str());
    ASSERT_NE(below, nullptr);
    EXPECT_TRUE(below->ok());
    fs->dirClose(below);
    cextDirLister* out = fs->dirOpen(dir.c_str());
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(out->ok());
    fs->dirClose(out);
    cext_setOpenRestriction(before);
}

// A file opened with its folder: the folder held is the one the file was opened in, and stays so
// when that folder is renamed away and a link to the user's folder put in its place; its fence
// then refuses the user's file that the name "pkg" now leads to. A confined thread opens both
// below its fence: a file whose folder lies outside, or whose name is a link out, or a pipe, is
// refused; one below opens with its own folder held.
TEST_F(Fence, AFileOpenedWithItsFolderKeepsThatFolder) {
    std::shared_ptr<cextFolderFence> folder;
    cext_object* file = cext_fopenWithFolder((dir + "/pkg/in.txt").c_str(), &folder);
    ASSERT_NE(file, nullptr);
    fclose(file);
    ASSERT_TRUE(folder && folder->ok());
    EXPECT_EQ(std::string(folder->folder()), dir + "/pkg/");
    ASSERT_EQ(::rename((dir + "/pkg").c_str(), (dir + "/away").c_str()), 0);
    ASSERT_EQ(::symlink(".", (dir + "/pkg").c_str()), 0);
    EXPECT_EQ(read(*folder, dir + "/away/in.txt"), "IN");
    EXPECT_EQ(read(*folder, dir + "/pkg/secret.txt"), "refused " + std::to_string(cextFolderFence::outside));
    EXPECT_EQ(read(*folder, dir + "/secret.txt"), "refused " + std::to_string(cextFolderFence::outside));
    // Names that are no files open nothing, and hold no folder.
    EXPECT_EQ(cext_fopenWithFolder((dir + "/away/").c_str(), &folder), nullptr);
    EXPECT_EQ(folder, nullptr);
    EXPECT_EQ(cext_fopenWithFolder((dir + "/away/sub").c_str(), &folder), nullptr);
    EXPECT_EQ(cext_fopenWithFolder((dir + "/away/missing").c_str(), &folder), nullptr);

    cextFolderFence fence((dir + "/away/").c_str());
    Refusals restriction;
    restriction.fence = &fence;
    cextOpenRestriction* before = cext_setOpenRestriction(&restriction);
    file = cext_fopenWithFolder((dir + "/away/sub/deep.txt").c_str(), &folder);
    EXPECT_NE(file, nullptr);
    if (file) fclose(file);
    ASSERT_TRUE(folder && folder->ok());
    EXPECT_EQ(read(*folder, dir + "/away/sub/deep.txt"), "DEEP");
    for (std::string const name : {dir + "/secret.txt", dir + "/away/up", dir + "/away/pipe"}) {
        restriction.said.clear();
        EXPECT_EQ(cext_fopenWithFolder(name.c_str(), &folder), nullptr) << name;
        EXPECT_EQ(folder, nullptr) << name;
        EXPECT_NE(restriction.said.find("read " + name + " "), std::string::npos) << name;
    }
    cext_setOpenRestriction(before);
}

// The folder that holds an open file is the folder of the file's bytes, whatever name opened it:
// a link as the last part leads to its target's folder (and the fence of a file opened with its
// folder is that one), a folder renamed since the open is found under its new name; a pipe and a
// removed file lie in no folder.
TEST_F(Fence, TheFolderHoldingAnOpenFileIsTheFolderOfItsBytes) {
    char real[PATH_MAX];
    ASSERT_NE(::realpath(dir.c_str(), real), nullptr);
    std::string const home(real);
    auto holding = [](std::string const& name) {
        int const fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::string("no open");
        std::string folder;
        int const held = cext_folderHolding(fd, &folder);
        ::close(fd);
        if (held < 0) return std::string("none");
        ::close(held);
        return folder;
    };
    EXPECT_EQ(holding(dir + "/pkg/within"), home + "/pkg/sub/");
    EXPECT_EQ(holding(dir + "/pkg/subdir/deep.txt"), home + "/pkg/sub/");
    EXPECT_EQ(holding(dir + "/pkg/up"), home + "/");
    EXPECT_EQ(holding(dir + "/pkg/pipe"), "none");
    int const fd = ::open((dir + "/pkg/in.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::rename((dir + "/pkg").c_str(), (dir + "/away").c_str()), 0);
    ASSERT_EQ(::symlink(".", (dir + "/pkg").c_str()), 0);
    std::string folder;
    int held = cext_folderHolding(fd, &folder);
    EXPECT_EQ(folder, home + "/away/");
    if (held >= 0) ::close(held);
    ASSERT_EQ(::unlink((dir + "/away/in.txt").c_str()), 0);
    held = cext_folderHolding(fd, &folder);
    EXPECT_EQ(held, -1);
    if (held >= 0) ::close(held);
    ::close(fd);

    // Opened with its folder through a link, a file's fence is its target's folder.
    std::shared_ptr<cextFolderFence> fence;
    cext_object* file = cext_fopenWithFolder((dir + "/away/within").c_str(), &fence);
    ASSERT_NE(file, nullptr);
    fclose(file);
    ASSERT_TRUE(fence && fence->ok());
    EXPECT_EQ(std::string(fence->folder()), home + "/away/sub/");
    EXPECT_EQ(read(*fence, dir + "/away/sub/deep.txt"), "DEEP");
    EXPECT_EQ(read(*fence, dir + "/secret.txt"), "refused " + std::to_string(cextFolderFence::outside));
    // A pipe comes with a fence of no folder, which refuses every name.
    file = cext_fopenWithFolder((dir + "/away/pipe").c_str(), &fence);
    ASSERT_NE(file, nullptr);
    fclose(file);
    ASSERT_TRUE(fence);
    EXPECT_FALSE(fence->ok());
    EXPECT_EQ(read(*fence, dir + "/away/sub/deep.txt"),
              "refused " + std::to_string(cextFolderFence::noFolder));
}

} // namespace
