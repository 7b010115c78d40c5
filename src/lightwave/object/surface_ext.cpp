// The holder of a scene's plug-in data records by kind and owner, and the typed panel
// parameters those records save and load.
#include "lightwave/object/surface_ext.h"

#include <atomic>
#include <cmath>

#include "cext/cext_stream.h"
#include "lightwave/lw_plugin.h"

// Keeps plug-in data records in one list per kind and moves their parameters to and from tagged
// binary groups. A record enters through add, which stamps it with an owner key and its kind; find
// and sub rely on those two fields afterwards. A panel links its parameters through addParam, and
// load, save and assignment walk that one list, so the order of adding fixes both the stored order
// and the pairing of values in a copy.
const char* const SurfaceExtLinkable::vornShaderPluginNames[4] = {"Vorn3SurfaceOptions", "Vorn3IndirectRays",
                                                                  "Vorn3LightPortal", "Vorn3SurfacePhotonN"};

// ---- holder ----

uint64_t newSurfaceExtOwnerKey() {
    // The atomic increment gives two threads different keys. The first key is 1, which leaves 0
    // free to mean no owner.
    static std::atomic<uint64_t> last{0};
    return ++last;
}

namespace {

// Guards each index into lists: typeCount (5), the kind of a record that is in no holder, is
// rejected here along with negative values.
bool validKind(int kind) {
    return kind >= 0 && kind < SurfaceExtLinkable::typeCount;
}

} // namespace

SurfaceExtHolder::~SurfaceExtHolder() {
    free();
}

SurfaceExtHolder::List::Node* SurfaceExtHolder::listHead(SurfaceExtLinkable::Type kind) const {
    return validKind(kind) ? lists[kind].head() : nullptr;
}

void SurfaceExtHolder::free() {
    for (List& list : lists)
        list.totalFree();
}

void SurfaceExtHolder::add(uint64_t owner, SurfaceExtLinkable* record, SurfaceExtLinkable::Type kind) {
    if (!record || !validKind(kind)) return;
    record->owner = owner;
    record->type = kind;
    lists[kind].append(record);
}

// The list is chosen by the record's own type, so type must not be changed while the record is
// linked. After this call the caller has to delete the record.
void SurfaceExtHolder::sub(SurfaceExtLinkable* record) {
    if (!record || !validKind(record->type)) return;
    lists[record->type].remove(record);
}

// When several records share an owner and kind, the one added first wins.
SurfaceExtLinkable* SurfaceExtHolder::find(uint64_t owner, SurfaceExtLinkable::Type kind) const {
    for (List::Node* n = listHead(kind); n; n = n->next)
        if (n->item->owner == owner) return n->item;
    return nullptr;
}

unsigned long SurfaceExtHolder::count(SurfaceExtLinkable::Type kind) const {
    return validKind(kind) ? lists[kind].count() : 0;
}

// ---- parameters ----

int XPGint::load(cext_stream* s, int remaining) {
    if (remaining < 4) return -1;
    int v = value;
    if (s->read(&v)) value = v;
    // The four bytes count as used even when the read failed, because the panel's load tracks its
    // place by declared sizes.
    return 4;
}

void XPGint::save(cext_stream* s) {
    s->write(static_cast<int>(value));
}

int XPGdouble::load(cext_stream* s, int remaining) {
    if (remaining < 4) return -1;
    float v = static_cast<float>(value);
    if (s->read(&v)) value = v;
    return 4;
}

// The narrowing loses digits: 0.1 saved and loaded again comes back as about 0.10000000149.
void XPGdouble::save(cext_stream* s) {
    s->write(static_cast<float>(value));
}

// ---- panel ----

void XPanelGUI::addParam(XPanelGUIel& el, const char* label, const char* typeName) {
    // The element is linked, not copied, so it must live as long as the panel and be added only
    // once, since its next pointer is overwritten here.
    el.id = nextId++;
    el.tag = currentTag;
    el.label = label;
    el.typeName = typeName;
    el.owner = this;
    el.next = nullptr;
    if (last)
        last->next = &el;
    else
        first = &el;
    last = &el;
    ++count;
}

int XPanelGUI::load(cext_stream* s) {
    for (;;) {
        int header = 0;
        if (!s->read(&header) || header == 0) break;
        // The shift is done unsigned so that a header with its top bit set gives no negative tag.
        // Example: 8200 is 2 * 4096 + 8, so tag 2 with 8 bytes, room for two 4-byte values.
        const int tag = static_cast<int>(static_cast<uint32_t>(header) >> 12);
        int remaining = header & 0xFFF;

        XPanelGUIel* p = first;
        while (p && p->tag != tag)
            p = p->next;
        // The group's count decides what is read: a longer group has its tail skipped, a shorter one
        // leaves the later parameters of the tag at their values, and a value that would reach past
        // the count is not read, so the next header is always found where the count says.
        while (p && remaining > 0) {
            const int used = p->load(s, remaining);
            if (used < 0) break;
            remaining -= used;
            p = p->next;
            if (p && p->tag != tag) break;
        }
        // Also skips the whole group when no parameter carries its tag.
        if (remaining > 0) s->skipBytes(static_cast<unsigned long>(remaining));
        if (!s->ok()) break;
    }
    return 0;
}

int XPanelGUI::save(cext_stream* s) {
    int previousTag = 0;
    // A first tag of 0 equals the initial previousTag, so this flag is what forces the first
    // header.
    bool started = false;
    for (XPanelGUIel* p = first; p; p = p->next) {
        if (!started || p->tag != previousTag) {
            int size = 0;
            for (XPanelGUIel* q = first; q; q = q->next)
                if (q->tag == p->tag) size += q->fileSize();
            s->write(static_cast<int>(static_cast<uint32_t>(p->tag) * 4096u +
                                      (static_cast<uint32_t>(size) & 0xFFFu)));
            previousTag = p->tag;
            started = true;
        }
        p->save(s);
    }
    s->write(0);
    return 0;
}

// Values pass through untyped pointers, so both panels must hold the same parameter types in the
// same order. Ids, tags and labels stay as they are.
XPanelGUI& XPanelGUI::operator=(const XPanelGUI& other) {
    if (&other == this) return *this;
    for (XPanelGUIel *a = first, *b = other.first; a && b; a = a->next, b = b->next)
        a->copy(*b);
    return *this;
}

void XPanelGUI::update() {
    if (hostPanel && holder && holder->port) holder->port->panelRefresh(hostPanel);
}

void XPanelGUI::addNonDefaultParamToDescription(t_string& text, const char* label, double value,
                                                double defaultValue) {
    if (!(value < defaultValue || value > defaultValue)) return;
    text += " ";
    text += label;
    text += value;
}

void appendFixed(t_string& text, double value, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 9) decimals = 9;
    double scale = 1;
    for (int i = 0; i < decimals; i++)
        scale *= 10;
    const double scaled = std::round(value * scale);
    // Beyond 2^53 there are no fractional digits left to round; NaN and infinities have none.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9007199254740992.0) {
        text += value;
        return;
    }
    // Example: -1.046 with 2 decimals scales and rounds to -105, so m is 105 and unit 100, giving
    // "-", "1", "." and the rest 5 padded to "05". A value that rounds to zero, such as -0.001,
    // gets no minus sign.
    const uint64_t m = static_cast<uint64_t>(std::fabs(scaled));
    const uint64_t unit = static_cast<uint64_t>(scale);
    if (scaled < 0) text += "-";
    text += static_cast<unsigned long>(m / unit);
    if (decimals > 0) {
        t_string part;
        part.uint_init(m % unit, decimals, 10, '0');
        text += ".";
        text += part;
    }
}
