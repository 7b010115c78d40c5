// Image clips of LightWave objects and scenes: numbered records naming an image, a sequence or
// another clip, their display names, and their bitmaps.
#include "lightwave/object/lwo2_clip.h"

#include <algorithm>
#include <climits>
#include <string>
#include <unordered_map>

#include "cext/cext_fsm.h"
#include "lightwave/lw_plugin.h"
#include "lightwave/object/lwo2_bytes.h"
#include "platform/text_stream.h"
#include "scene/bitmap_holder.h"

namespace {

// Display names are built in a buffer of this many characters (with the terminator); longer ones
// are cut, which also keeps chains of references from growing their names without bound.
constexpr size_t displayRoom = 1024;

// Stops silently at 1023 characters, so later calls on a full buffer add nothing. A null text
// counts as empty, which lets callers pass a missing name.
void appendCut(std::string& out, const char* text) {
    for (; text && *text && out.size() < displayRoom - 1; ++text)
        out.push_back(*text);
}

void appendNumber(std::string& out, long long n) {
    appendCut(out, std::to_string(n).c_str());
}

// The part of a path after its last '/' or '\'; a separator in the first character does not count.
const char* baseName(const char* path) {
    // "C:\maps/wood.iff" gives "wood.iff", while "/wood.iff" comes back whole because the scan
    // starts at its second character. A path ending in a separator gives an empty name.
    const char* base = path;
    for (const char* c = path + (path[0] ? 1 : 0); *c; ++c)
        if (*c == '/' || *c == '\\') base = c + 1;
    return base;
}

} // namespace

// Takes ownership of the clip. byIndex does not find it until createCache has run again.
void Lwo2ClipList::append(Lwo2Clip* clip) {
    if (clip) clips.emplace_back(clip);
}

// One past the largest index, not the number of clips: indices 0 and 7 give 8. An empty list, or
// one with only negative indices, gives 0. The sum is made in 64 bits because adding 1 to
// INT32_MAX would overflow.
int32_t Lwo2ClipList::indexSpan() const {
    int64_t largest = -1;
    for (const auto& c : clips)
        largest = std::max<int64_t>(largest, c->clipIndex);
    return static_cast<int32_t>(std::min<int64_t>(largest + 1, INT32_MAX));
}

// Fills out with one entry per non-negative index, ascending, as the binary search in find needs.
// The entries borrow the clips, so they must not outlive the list.
void Lwo2ClipList::buildIndex(const std::vector<std::unique_ptr<Lwo2Clip>>& clips,
                              std::vector<IndexEntry>& out) {
    out.clear();
    out.reserve(clips.size());
    for (const auto& c : clips)
        if (c->clipIndex >= 0) out.push_back({c->clipIndex, c.get()});
    // Stable: among clips of one index the last in the list stays, replacing the earlier ones.
    std::stable_sort(out.begin(), out.end(),
                     [](const IndexEntry& a, const IndexEntry& b) { return a.index < b.index; });
    // Compacts in place: indices 5, 2, 5 sort to 2, 5, 5, and the second 5 overwrites the first,
    // leaving two entries.
    size_t kept = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (kept && out[kept - 1].index == out[i].index)
            out[kept - 1] = out[i];
        else
            out[kept++] = out[i];
    }
    out.resize(kept);
}

Lwo2Clip* Lwo2ClipList::find(const std::vector<IndexEntry>& index, int32_t clipIndex) {
    auto it = std::lower_bound(index.begin(), index.end(), clipIndex,
                               [](const IndexEntry& e, int32_t i) { return e.index < i; });
    return it != index.end() && it->index == clipIndex ? it->clip : nullptr;
}

Lwo2Clip* Lwo2ClipList::byIndex(int32_t index) const {
    return index >= 0 && index < tableSize ? find(table, index) : nullptr;
}

void Lwo2ClipList::processClips() {
    if (clips.empty()) return;
    // A local index, so naming does not depend on createCache having run.
    std::vector<IndexEntry> byIndexNow;
    buildIndex(clips, byIndexNow);
    // Running counts replace the backward scans over the list: XREF clips per reference, LREF
    // clips per file name.
    std::unordered_map<int32_t, long long> xrefsSeen;
    std::unordered_map<std::string, long long> lrefsSeen;
    std::string buffer;
    for (const auto& c : clips) {
        buffer.clear();
        if (c->kind == lwoId("XREF")) {
            // The target's name is read as it stands at this moment, so a target earlier in the
            // list already has its new name. With a target named "wood.iff", its references become
            // "wood.iff(1)" and "wood.iff(2)"; without a target only "(1)" remains.
            Lwo2Clip* target = find(byIndexNow, c->reference);
            if (target) appendCut(buffer, target->displayName.get());
            long long n = ++xrefsSeen[c->reference];
            appendCut(buffer, "(");
            appendNumber(buffer, n);
            appendCut(buffer, ")");
        } else {
            appendCut(buffer, baseName(c->fileName.c_str()));
            if (c->kind == lwoId("ISEQ")) {
                appendCut(buffer, " (sequence)");
                // Option 0 adds nothing after "(sequence)", 1 adds "+", and 3 adds "+3".
                if (c->option > 0) appendCut(buffer, "+");
                if (c->option > 1) appendNumber(buffer, c->option);
            } else if (c->kind == lwoId("LREF")) {
                // Counted by the full file name, not the shortened one. The first use stays
                // unnumbered and the second gets "(1)".
                long long n = lrefsSeen[c->fileName.c_str()]++;
                if (n > 0) {
                    appendCut(buffer, "(");
                    appendNumber(buffer, n);
                    appendCut(buffer, ")");
                }
            }
        }
        c->displayName = buffer.c_str();
    }
}

void Lwo2ClipList::createCache() {
    table.clear();
    tableSize = indexSpan();
    if (log) *log << "DBG clips=" << static_cast<int>(tableSize) << pgtsEndLine;
    buildIndex(clips, table);
}

// Returns null on success, or the file name of the first STIL clip that got no bitmap, in which
// case references stay unresolved. Clips that already have a bitmap are skipped, so a repeated
// call loads only what is lacking. With a host, processClips must have run first, since display
// names identify clips without a host id.
const char* Lwo2ClipList::loadClipBitmaps(BitmapHolder* holder, float time, bool load, LwPlugin* host) {
    if (!load) return nullptr;
    for (const auto& c : clips) {
        if (c->kind != lwoId("STIL") || !c->bitmap.isEmpty()) continue;
        cextFencedReads fenced(c->readFence.get());
        c->bitmap.assign(
            loadBitmap(holder, c->fileName.get(), time, host, c->displayName.get(), c->hostClipId));
        if (c->bitmap.isEmpty()) return c->fileName.c_str();
    }
    if (log) *log << "DBG clips references" << pgtsEndLine;
    std::vector<IndexEntry> byIndexNow;
    buildIndex(clips, byIndexNow);
    // Runs after all stills are loaded, so a reference may stand before its target in the list.
    for (const auto& c : clips) {
        if (c->kind != lwoId("XREF") || !c->bitmap.isEmpty()) continue;
        if (Lwo2Clip* target = find(byIndexNow, c->reference)) c->bitmap.assign(target->bitmap);
    }
    return nullptr;
}

SharedLinkAuto<Bitmap> Lwo2ClipList::loadBitmap(BitmapHolder* holder, const char* fileName, float time,
                                                LwPlugin* host, const char* displayName, void* hostClipId) {
    if (!holder) return SharedLinkAuto<Bitmap>();
    if (!host) return fileName ? holder->load(fileName, nullptr, time, 0) : SharedLinkAuto<Bitmap>();
    // The key under which the holder keeps host bitmaps: the host's id if there is one, else the
    // display name, with prefixes keeping the two apart. Time is not part of it, so a bitmap found
    // is reused whatever the time.
    t_string name;
    const char* prefix;
    if (hostClipId) {
        prefix = "lwid:";
        name += hostClipId;
    } else {
        prefix = "lwname:";
        name = displayName;
    }
    SharedLinkAuto<Bitmap> found = holder->findExternal(name.c_str(), prefix);
    if (!found.isEmpty()) return found;
    Bitmap* made = host->bitmap(displayName, hostClipId, 1, time);
    return holder->addExternal(made, name.c_str(), prefix);
}

SharedLinkAuto<Bitmap> Lwo2ClipList::loadBitmapIfNeeded(BitmapHolder* holder, float time, int32_t index,
                                                        void* hostClipId, LwPlugin* host) {
    Lwo2Clip* c = byIndex(index);
    if (c && !c->bitmap.isEmpty()) return c->bitmap;
    // Reached also when the clip exists but has no bitmap; the result is returned without being
    // stored in the clip.
    if (hostClipId && host) return loadBitmap(holder, nullptr, time, host, nullptr, hostClipId);
    return SharedLinkAuto<Bitmap>();
}

void Lwo2ClipList::free() {
    // The table goes first because its entries point into the clips.
    table.clear();
    table.shrink_to_fit();
    clips.clear();
    clips.shrink_to_fit();
    tableSize = 0;
    madeClips = 0;
}

// The other list must not be this one, as free would destroy the clips before they move. The
// lookup table is not carried over; createCache builds it anew.
void Lwo2ClipList::takeOver(Lwo2ClipList& other) {
    free();
    clips = std::move(other.clips);
    other.clips.clear();
    tableSize = other.tableSize;
    madeClips = other.madeClips;
    other.free();
}
