// Test fixtures that run scripts through an interpreter over a fresh instance
// whose text stream writes into memory, and compare what was printed; the script
// language is registered as the program registers it. The
// second also registers the file-system module with the instance and gives the
// test a temporary folder for script files. Header-only so that it enters no
// library.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cext/test_support/file_system_test.h"
#include "commands/script_commands.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/mult_base.h"
#include "platform/text_stream.h"
#include "render/scene.h"

// A memory file that a standard-output stream can write into.
class MemoryOutput {
public:
    MemoryOutput() { file_ = open_memstream(&data_, &size_); }
    MemoryOutput(MemoryOutput const&) = delete;
    MemoryOutput& operator=(MemoryOutput const&) = delete;
    ~MemoryOutput() {
        if (file_) std::fclose(file_);
        std::free(data_);
    }

    FILE* file() const { return file_; }
    // What was written since the last call. The stream starts each shown line
    // with a carriage return (progress lines are redrawn in place): those are
    // dropped.
    std::string take() {
        if (!file_) return "";
        std::fflush(file_);
        std::string text;
        for (size_t i = taken_; i < size_; ++i)
            if (data_[i] != '\r') text += data_[i];
        taken_ = size_;
        return text;
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t taken_ = 0;
    FILE* file_ = nullptr;
};

// An instance (reset once) over a memory text stream and an interpreter over
// its scene.
class ScriptRun {
public:
    // False when the memory file could not be made. The stream reads typed lines from in (none
    // when null); with a text base the instance can make file streams; with a pixel base its
    // views get windows.
    // The whole script language is registered first, as the program does at start-up.
    bool startInstance(FILE* in = nullptr, PTBase* textBase = nullptr, PXBase* pixels = nullptr) {
        if (!out.file()) return false;
        registerScriptCommands();
        stream = new PGStdioStream(nullptr, in, out.file());
        stream->increaseUseCount();
        w = new winstance(root, textBase, stream, pixels, nullptr, nullptr);
        w->reset(1);
        parser = new VornScriptParser(*w->scene());
        return true;
    }
    void stopInstance() {
        delete parser;
        parser = nullptr;
        delete w;
        w = nullptr;
        if (stream) stream->decreaseUseCount();
        stream = nullptr;
    }

    // Runs the text as a script named "s"; what it printed since the last
    // call, its result in *result (0 success, 1 error reported).
    std::string run(const char* text, int* result = nullptr) {
        int r = parser->parseScene(text, "s", 0);
        if (result) *result = r;
        return output();
    }
    std::string run(const std::string& text, int* result = nullptr) { return run(text.c_str(), result); }
    // What was printed since the last call.
    std::string output() { return out.take(); }

    // Scripts that must fail, each printing its message.
    struct Failing {
        const char* script;
        const char* message;
    };
    template <size_t N> void expectFailures(const Failing (&cases)[N]) {
        for (const Failing& c : cases) {
            int result = 0;
            std::string printed = run(c.script, &result);
            EXPECT_EQ(result, 1) << c.script;
            EXPECT_NE(printed.find(c.message), std::string::npos) << c.script << "\n" << printed;
        }
    }

    // The platform root, counting the milliseconds the instance asks it to wait.
    class CountingRoot : public MultLinux {
    public:
        int wait(int milliseconds) override {
            if (milliseconds > 0) waited += milliseconds;
            return MultLinux::wait(milliseconds);
        }
        long long waited = 0;
    };

    CountingRoot root;
    MemoryOutput out;
    PGStdioStream* stream = nullptr;
    winstance* w = nullptr;
    VornScriptParser* parser = nullptr;
};

class ScriptRunTest : public ::testing::Test, public ScriptRun {
protected:
    void SetUp() override { ASSERT_TRUE(startInstance()); }
    void TearDown() override { stopInstance(); }
};

// Argument readers run on text put directly under the cursor of the interpreter's argument
// source, as a command hands its arguments over after its own words.
class ArgumentReaderTest : public ScriptRunTest {
protected:
    // Puts the text under the cursor with a clear error record.
    void at(const char* text) {
        parser->clearError();
        parser->source->setCursor(text);
    }
    // The reported error, empty when none.
    std::string error() const {
        const ParseError& e = parser->source->error;
        return e.ok() ? "" : e.reportText();
    }
};

// Scripts that open files: the file-system module is in the instance's
// registry, and the test has a folder of its own (dir).
class ScriptFilesTest : public FileSystemFolderTest, public ScriptRun {
protected:
    ScriptFilesTest() { registry = &winstance::mods; }
    void SetUp() override {
        FileSystemFolderTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(startInstance());
    }
    void TearDown() override {
        stopInstance();
        FileSystemFolderTest::TearDown();
    }

    // Writes a script file in the test's folder; its path.
    std::string writeFile(const char* name, const std::string& text) {
        EXPECT_TRUE(tmp.write(name, text)) << name;
        return tmp.path(name);
    }
};
