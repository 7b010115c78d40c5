// Per-thread scratch buffers: one entry per render thread while ray tracing.
#pragma once

class MiscDynamicStack {
public:
    struct Entry {
        char* buffer; // array new, or null
        unsigned long capacity;
        unsigned long used;
    };

    MiscDynamicStack() : entries(nullptr), count(0) {}
    MiscDynamicStack(const MiscDynamicStack&) = delete;
    MiscDynamicStack& operator=(const MiscDynamicStack&) = delete;
    ~MiscDynamicStack() { free(); }

    // Frees the old entries, then makes n empty ones.
    void init(unsigned long n);
    void free();

    unsigned long getCount() const { return count; }
    Entry* get(unsigned long i) const { return i < count ? entries + i : nullptr; }

private:
    Entry* entries;
    unsigned long count;
};
