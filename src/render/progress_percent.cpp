// Progress lines of long tasks: "*** Done NN%" with pass, text and times, at most one line every
// half second.
#include "render/progress_percent.h"

#include "core/time_date_info.h"
#include "scene/render_host.h"
#include "platform/text_stream.h"

namespace {
// Whole seconds of a millisecond time, as "[D days ]HH:MM:SS".
void printDuration(PGTextStream& s, double ms) {
    TimeDateInfo t;
    // The cast drops the fraction of a second, so 3999 ms prints as 3 seconds.
    t.fromSeconds(static_cast<int64_t>(ms * 0.001));
    s << t.formatShort().text;
}
} // namespace

bool ProgressPercent::donePercent(PGTextStream& s, progress const& p) {
    uint32_t const now = w->clock();
    this->now.store(now, std::memory_order_relaxed);
    // A fraction that falls also counts as a new task; the clocks restart and nothing is printed.
    // The -1 left in lastFraction lets the next non-negative report print without waiting.
    if (p.fraction < 0.0f || p.fraction < lastFraction) {
        lastFraction = -1.0f;
        start = lastPrint = now;
        return true;
    }
    // Unsigned subtraction keeps the interval right when the 32-bit clock wraps past zero.
    uint32_t d = now - lastPrint;
    bool result = d > 500;
    if (lastFraction >= 0.0f && !result) {
        // Suppressed reports still move lastFraction, so a later drop is noticed. Capping at 1
        // keeps 1.2 followed by 1.0 from looking like a restart.
        lastFraction = p.fraction < 1.0f ? p.fraction : 1.0f;
        return false;
    }
    lastPrint = now;
    float percent = 100.0f * p.fraction;
    int whole = percent < 0.0f ? 0 : (percent > 100.0f ? 100 : static_cast<int>(percent));
    s << "*** Done " << whole << "%";
    if (p.passes != 0) s << " Pass " << static_cast<int>(p.pass) << "/" << static_cast<int>(p.passes) << " ";
    if (p.text) s << p.text << " ";
    uint32_t spent = now - start;
    if (spent > 3000) {
        double e = static_cast<double>(spent);
        if (p.flags & progress::printElapsed) {
            s << " elapsed: ";
            printDuration(s, e);
        }
        if ((p.flags & progress::printRemaining) && lastFraction > 0.0f && lastFraction < 1.0f) {
            // Assumes steady progress, using the previous report's fraction: 10 s spent at 0.25
            // gives 40 - 10 = 30 s.
            double remaining = e / lastFraction - e;
            if (remaining > 0.0) {
                s << " remaining: ";
                printDuration(s, remaining);
            }
        }
    }
    s << pgtsFlush;
    lastFraction = p.fraction < 1.0f ? p.fraction : 1.0f;
    return result;
}
