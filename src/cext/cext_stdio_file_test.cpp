#include "cext/cext_stdio_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "core/terminate_request.h"
#include "cext/test_support/file_system_test.h"

namespace {

class PipeWrites : public FileSystemFolderTest {
protected:
    void SetUp() override {
        FileSystemFolderTest::SetUp();
        // A reader that goes away must fail the write, not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        pipePath = dir + "/pipe";
        ASSERT_EQ(::mkfifo(pipePath.c_str(), 0600), 0);
    }
    void TearDown() override {
        terminate_request::requested.store(false);
        FileSystemFolderTest::TearDown();
    }
    // Makes the request to terminate from another thread a little later, as the signal would.
    // A stream deaf to it would wait for ever: when done is not set within a minute, rescue
    // (opening or draining the pipe) lets it go on, and the test fails on what it sees.
    std::thread requestSoon(std::atomic<bool>& done, std::function<void()> rescue) {
        return std::thread([&done, rescue] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            terminate_request::request();
            for (int i = 0; i < 600 && !done.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done.load()) rescue();
        });
    }

    std::string pipePath;
};

// Several times what a pipe holds, in a pattern whose every byte tells its place.
std::string manyBytes() {
    std::string bytes(1u << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// A pipe the user reads from elsewhere is a place to write to: the open waits for the reader
// that comes later, and every byte reaches it in order, past what the pipe holds at once.
TEST_F(PipeWrites, AReaderThatComesLaterGetsEveryByte) {
    const std::string bytes = manyBytes();
    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int fd = ::open(pipePath.c_str(), O_RDONLY);
        if (fd < 0) return;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
            // A slow reader: the writer finds the pipe full now and then.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
    });
    std::unique_ptr<cextStdioFile> file(new cextStdioFile(pipePath.c_str(), "wb"));
    ASSERT_TRUE(file->ok());
    EXPECT_TRUE(file->isPipe());
    EXPECT_EQ(file->writeBytes(bytes.data(), static_cast<unsigned long>(bytes.size())), bytes.size());
    EXPECT_TRUE(file->ok());
    EXPECT_TRUE(file->closeChecked());
    reader.join();
    EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes";
}

// Nobody opens the pipe to read: the open waits until the request to terminate and then fails,
// for writing and for appending alike.
TEST_F(PipeWrites, AnOpenNobodyAnswersEndsAtTheTerminateRequest) {
    for (const char* mode : {"wb", "ab"}) {
        terminate_request::requested.store(false);
        std::atomic<bool> done{false};
        int rescuer = -1;
        std::thread request =
            requestSoon(done, [&] { rescuer = ::open(pipePath.c_str(), O_RDONLY | O_NONBLOCK); });
        cextStdioFile file(pipePath.c_str(), mode);
        const int error = errno;
        done.store(true);
        request.join();
        if (rescuer >= 0) ::close(rescuer);
        EXPECT_FALSE(file.ok()) << mode;
        EXPECT_EQ(error, EINTR) << mode;
    }
}

// A reader opens the pipe and never reads: the write that finds it full ends short at the
// request, and the stream says it failed.
TEST_F(PipeWrites, AWriteIntoAFullPipeEndsAtTheTerminateRequest) {
    const int holder = ::open(pipePath.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    const std::string bytes = manyBytes();
    cextStdioFile file(pipePath.c_str(), "wb");
    ASSERT_TRUE(file.ok());
    std::atomic<bool> done{false};
    std::thread request = requestSoon(done, [&] {
        char buffer[65536];
        while (!done.load())
            if (::read(holder, buffer, sizeof buffer) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    const uint64_t written = file.writeBytes(bytes.data(), static_cast<unsigned long>(bytes.size()));
    done.store(true);
    request.join();
    EXPECT_LT(written, bytes.size());
    EXPECT_FALSE(file.ok());
    EXPECT_FALSE(file.closeChecked());
    ::close(holder);
}

// Files and devices are written as before: a missing folder fails at once, and a device that
// refuses bytes shows it at the close.
TEST_F(PipeWrites, FilesAndDevicesDoNotWait) {
    cextStdioFile missing((dir + "/no/such.txt").c_str(), "wb");
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(errno, ENOENT);
    cextStdioFile plain((dir + "/plain.txt").c_str(), "wb");
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain.isPipe());
    EXPECT_EQ(plain.writeBytes("abc", 3), 3u);
    EXPECT_TRUE(plain.closeChecked());
    cextStdioFile again((dir + "/plain.txt").c_str(), "ab");
    EXPECT_EQ(again.writeBytes("de", 2), 2u);
    EXPECT_TRUE(again.closeChecked());
    std::ifstream written(dir + "/plain.txt", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "abcde");
    cextStdioFile full("/dev/full", "wb");
    if (full.ok()) {
        EXPECT_EQ(full.writeBytes("abc", 3), 3u);
        EXPECT_FALSE(full.closeChecked());
    }
}

} // namespace
