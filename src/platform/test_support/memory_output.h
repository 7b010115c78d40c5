// A FILE* whose writes land in memory, for tests of the streams that write standard output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

struct MemoryOutput {
    char* data = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&data, &size);
    ~MemoryOutput() {
        fclose(file);
        free(data);
    }
    MemoryOutput() = default;
    MemoryOutput(MemoryOutput const&) = delete;
    MemoryOutput& operator=(MemoryOutput const&) = delete;

    // Everything written so far.
    std::string bytes() {
        fflush(file);
        return std::string(data, size);
    }
    // The same without the carriage returns that start shown lines.
    std::string lines() {
        std::string text;
        for (char c : bytes())
            if (c != '\r') text += c;
        return text;
    }
};
