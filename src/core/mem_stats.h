// The hook for memory statistics. This system keeps none: every operation
// records and prints nothing.
#pragma once

class PGTextStream;

class MemStats {
public:
    MemStats() : statistics(nullptr) {}
    MemStats(const MemStats&) = delete;
    MemStats& operator=(const MemStats&) = delete;
    ~MemStats();

    void setMarker(long marker);
    void displayMarkerStats(PGTextStream* stream);
    void displayAllocated(const char* title, long size, long marker);
    void displayStats(PGTextStream* stream);

private:
    struct Statistics;
    Statistics* statistics; // never set here
};

// The one statistics object of the program.
extern MemStats g_memStats;
