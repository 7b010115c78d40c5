// The hub of counted links to shared objects, unique by target, with their render-time setup.
#include "scene/shared_holder_hub.h"

#include <algorithm>

namespace {

constexpr size_t freshBuckets = 4;
constexpr uintptr_t addressDivisor = 8 * 16;
constexpr size_t loadLimit = 8;

// One use more or less of what a stored (uncounting) link reaches.
void changeUses(SharedHolderLinkBase const& stored, int delta) {
    SharedHolderLinkAutoBase view;
    view.pointer = stored.pointer;
    view.flags = stored.flags;
    view.changeUseCountAndDelete(delta);
    view.pointer = nullptr; // the view owns nothing
}

bool lessByTarget(SharedHolderLinkBase const& l, const void* target) {
    return reinterpret_cast<uintptr_t>(l.pointer) < reinterpret_cast<uintptr_t>(target);
}

} // namespace

void SharedHolderHubBase::reset() {
    buckets_.clear();
    buckets_.resize(freshBuckets);
    count_ = 0;
}

size_t SharedHolderHubBase::bucketOf(const void* target) const {
    return (reinterpret_cast<uintptr_t>(target) / addressDivisor) % buckets_.size();
}

SharedHolderLinkBase* SharedHolderHubBase::find(const void* target) {
    std::vector<SharedHolderLinkBase>& b = buckets_[bucketOf(target)];
    auto it = std::lower_bound(b.begin(), b.end(), target, lessByTarget);
    return it != b.end() && it->pointer == target ? &*it : nullptr;
}

void SharedHolderHubBase::grow() {
    std::vector<std::vector<SharedHolderLinkBase>> old;
    old.swap(buckets_);
    buckets_.resize(old.size() * 2);
    for (auto& b : old)
        for (SharedHolderLinkBase& l : b) {
            std::vector<SharedHolderLinkBase>& nb = buckets_[bucketOf(l.pointer)];
            nb.insert(std::lower_bound(nb.begin(), nb.end(), l.pointer, lessByTarget), l);
        }
}

int SharedHolderHubBase::add(SharedHolderLinkAutoBase const& link, int flags) {
    SharedHolderLinkRaw probe;
    probe.pointer = link.pointer;
    probe.flags = link.flags;
    const bool reachesObject = probe.linkedPointer() != nullptr;
    probe.pointer = nullptr; // the probe took no use
    if (!reachesObject) return 1;
    // The two low bits say how the target is counted; they are the link's own. Raytrace flags
    // that happen to carry them must not turn a counted link into an uncounted one (the use
    // taken here would never be given back, or the other way round).
    const uint64_t kindBits = SharedHolderLinkBase::flagBareObject | SharedHolderLinkBase::flagUncounted;
    const uint64_t extra = static_cast<uint64_t>(static_cast<uint32_t>(flags)) & ~kindBits;
    if (SharedHolderLinkBase* stored = find(link.pointer)) {
        stored->flags |= extra;
        return 1;
    }
    if (count_ / (2 * buckets_.size()) > loadLimit) grow();
    SharedHolderLinkBase stored;
    stored.pointer = link.pointer;
    stored.flags = link.flags | extra;
    changeUses(stored, +1);
    std::vector<SharedHolderLinkBase>& b = buckets_[bucketOf(link.pointer)];
    b.insert(std::lower_bound(b.begin(), b.end(), link.pointer, lessByTarget), stored);
    ++count_;
    return 1;
}

void SharedHolderHubBase::addAll(SharedHolderHubBase const& other) {
    if (&other == this) return;
    for (auto const& b : other.buckets_)
        for (SharedHolderLinkBase const& l : b) {
            SharedHolderLinkAutoBase view;
            view.pointer = l.pointer;
            view.flags = l.flags;
            add(view, static_cast<int>(static_cast<uint32_t>(l.flags)));
            view.pointer = nullptr; // the view owns nothing
        }
}

void SharedHolderHubBase::free() {
    // Releasing a use may free an object whose destructor reaches this set again: take the links
    // out first.
    std::vector<std::vector<SharedHolderLinkBase>> released;
    released.swap(buckets_);
    reset();
    for (auto& b : released)
        for (SharedHolderLinkBase& l : b)
            changeUses(l, -1);
}

int SharedHolderHubBase::processElements(int status) {
    for (auto& b : buckets_)
        for (SharedHolderLinkBase& l : b) {
            if (status <= 0) return status;
            const int linkFlags = static_cast<int>(l.flags);
            SharedCountedObject* bare = l.bareObject();
            SharedHolderEntry* entry = l.entry();
            if (status & 0x400) {
                if (bare)
                    bare->raytraceExit(linkFlags);
                else
                    entry->raytraceExit(linkFlags);
                continue;
            }
            int answer = bare ? bare->raytraceInit(linkFlags) : entry->raytraceInit(linkFlags);
            if (answer < 1) status = answer;
        }
    return status;
}
