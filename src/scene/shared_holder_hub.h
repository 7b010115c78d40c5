// A set of counted links to shared objects, unique by target: object groups, views and shader
// compile contexts keep what their content uses alive through one, and run the render-time
// preparation (and its undoing) of every target it holds.
//
// Links are kept in buckets chosen by the target address, each bucket sorted by address and
// searched by bisection. The set holds exactly one use of every target it contains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/shared_link.h"

class SharedHolderHubBase {
public:
    SharedHolderHubBase() { reset(); }
    SharedHolderHubBase(const SharedHolderHubBase&) = delete;
    SharedHolderHubBase& operator=(const SharedHolderHubBase&) = delete;
    ~SharedHolderHubBase() { free(); }

    // Adds the link unless it reaches no object; a target already held is not added again (no
    // second use). The flags are ORed into the stored link in both cases. Returns 1.
    int add(SharedHolderLinkAutoBase const& link, int flags);
    // Adds every link of the other set as add() does (one use more of each target not held yet).
    void addAll(SharedHolderHubBase const& other);
    // The stored link of a target, null when the set has none.
    SharedHolderLinkBase* find(const void* target);
    size_t count() const { return count_; }
    size_t bucketCount() const { return buckets_.size(); }
    // Releases one use of every stored link (the last use frees its object); the set returns to
    // its fresh state and accepts links again.
    void free();

    // Runs the preparation (or, with 0x400 in the status, the undoing) of every target in bucket
    // and address order with the link's flags, while the status stays above 0; an answer below 1
    // becomes the status. Returns the final status.
    int processElements(int status);

private:
    size_t bucketOf(const void* target) const;
    void reset();
    void grow();

    std::vector<std::vector<SharedHolderLinkBase>> buckets_;
    size_t count_ = 0;
};

// The link sets of an object group.
class ObjectHolderSharedLinks : public SharedHolderHubBase {};
