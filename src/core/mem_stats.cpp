// The memory statistics hook, which records and prints nothing.
#include "core/mem_stats.h"

struct MemStats::Statistics {};

MemStats g_memStats;

MemStats::~MemStats() {
    delete statistics;
}

void MemStats::setMarker(long) {}
void MemStats::displayMarkerStats(PGTextStream*) {}
void MemStats::displayAllocated(const char*, long, long) {}
void MemStats::displayStats(PGTextStream*) {}
