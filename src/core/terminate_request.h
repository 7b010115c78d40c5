// A request to end the program (a terminate signal), seen by code that has no text stream to ask:
// readers of outside input poll it between blocks, so that a read that would never end by itself
// (a device, an endless stream) stops at the first request. The request stays once made.
#pragma once

#include <atomic>

namespace terminate_request {

inline std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the request is made from a signal handler");

// Async-signal-safe: a lock-free store.
inline void request() {
    requested.store(true, std::memory_order_relaxed);
}
inline bool pending() {
    return requested.load(std::memory_order_relaxed);
}

} // namespace terminate_request
