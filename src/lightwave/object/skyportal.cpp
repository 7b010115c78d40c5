// Light portals: surfaces through which a chosen light sends its photons and caustics, each
// with a photon and a caustics group carrying a switch and an importance share.
#include "lightwave/object/skyportal.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "cext/cext_stream.h"

namespace {

// The cast drops the high half first, so 0x20000001 gives kind 2 whatever stands in the upper 32
// bits.
uint32_t kindBits(uint64_t id) {
    return static_cast<uint32_t>(id) >> 28;
}

uint64_t toId(void* p) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

// ---- importance ----

void* XPGdoublePortal::get() {
    // The shares have to be fresh before the total is built from them. This read is also what
    // brings a change in another portal into this group's text.
    group.record.refreshShares();
    group.rebuildTotal();
    return XPGdouble::get();
}

void XPGdoublePortal::set(const void* v) {
    XPGdouble::set(v);
    // Works with the others' share from the last refresh; only the group's own importance is new
    // here.
    group.rebuildTotal();
    group.record.update();
}

// ---- light choice ----

void* XPGpopchoicePortal::get() {
    SkyportalData* data = record.data;
    data->refreshFreeLights(&record);
    // Stays 0 when nothing matches, so an empty list reads the same as a match on the first entry.
    value = 0;
    const char* own = record.lightName.c_str();
    for (int i = 0; i < data->freeCount; i++) {
        const LightListEntry* e = data->freeLights[i];
        // A stored name is the whole test when there is one; only an unnamed record compares the
        // full 64-bit identity.
        const bool match = *own ? std::strcmp(own, e->name.c_str()) == 0 : e->id == record.lightId;
        if (match) {
            value = i;
            break;
        }
    }
    return &value;
}

void XPGpopchoicePortal::set(const void* v) {
    value = *static_cast<const int32_t*>(v);
    SkyportalData* data = record.data;
    // The entry is taken before the refresh below, which deletes the entries it points into. An
    // index out of range, negative ones included, clears the choice.
    record.setLight(value >= 0 && value < data->freeCount ? data->freeLights[value] : nullptr);
    data->editing = &record;
    data->refreshFreeLights(&record);
}

// Counts three 4-byte integers and the name, but not its zero or padding: "Sun" gives 15. Names
// are cut at 4083 bytes.
int XPGpopchoicePortal::fileSize() {
    const size_t n = record.lightName.length();
    return 12 + static_cast<int>(n < static_cast<size_t>(maxNameLength) ? n : maxNameLength);
}

void XPGpopchoicePortal::save(cext_stream* s) {
    // Derived from fileSize, so the bytes written are cut at the same length as the declared
    // count.
    const int length = fileSize() - 12;
    s->write(static_cast<int>(static_cast<uint32_t>(record.lightId >> 32)));
    s->write(static_cast<int>(static_cast<uint32_t>(record.lightId)));
    s->write(length);
    if (length > 0) {
        // The name, its zero and a zero more when that makes the length odd.
        const int padded = (length + 2) & ~1;
        // The parentheses zero the buffer, which supplies the closing zero and the padding. Length
        // 3 takes 4 bytes, length 4 takes 6.
        char* bytes = new char[padded]();
        std::memcpy(bytes, record.lightName.c_str(), static_cast<size_t>(length));
        s->writeBytes(bytes, static_cast<unsigned long>(padded));
        delete[] bytes;
    }
}

// Returns the size as fileSize counts it, or -1 when the fixed part does not fit. The record
// changes only after everything has been read, so a failed load leaves the old light in place.
int XPGpopchoicePortal::load(cext_stream* s, int remaining) {
    if (remaining < 12) return -1;
    int high = 0, low = 0, length = 0;
    if (!s->read(&high) || !s->read(&low) || !s->read(&length)) return 12;
    // A name the group cannot hold is not read; the group's count then skips what follows.
    if (length < 0 || length > remaining - 12) return 12;
    t_string name;
    if (length > 0) {
        const int padded = (length + 2) & ~1;
        char* bytes = new char[padded + 1];
        const bool whole =
            s->readBytes(bytes, static_cast<unsigned long>(padded)) == static_cast<uint64_t>(padded);
        bytes[length] = 0;
        if (whole) name = bytes;
        delete[] bytes;
        if (!whole) return 12 + length;
    }
    record.lightName = name.c_str();
    // Going through uint32_t keeps a low word with its top bit set from sign-extending over the
    // high half.
    record.lightId = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low);
    return 12 + length;
}

// ---- groups ----

SkyportalGroup::SkyportalGroup(SkyportalLightData& r, const char* label)
    : record(r), switchLabel(label), importance(*this) {}

// Relies on othersShare being current: when the others claim 0.7, the group starts at 0.3 and its
// total reads 100.0 %.
void SkyportalGroup::add(XPanelGUI* owner) {
    owner->addParam(enabled, switchLabel, "iBoolean");
    owner->addParam(importance, "Importance", "percent");
    owner->addParam(total, "All lightportals importance", "sInfo");
    importance.value = 1.0 - othersShare;
    rebuildTotal();
}

void SkyportalGroup::rebuildTotal() {
    const double t = (othersShare + importance.value) * 100.0;
    totalText.free();
    appendFixed(totalText, t, 1);
    totalText += " %";
    // Tests the unrounded total, so 100.04 shows as 100.0 and still gets the note.
    if (t > 100.0) totalText += " (will truncate)";
    // The value points into totalText, so it is set again once the text is complete.
    total.value = totalText.c_str();
}

// ---- lights ----

void LightList::refresh() {
    // Pointers to the old entries, such as those in freeLights, must not be used after this.
    entries.totalFree();
    create();
}

// ---- portal data ----

SkyportalData::SkyportalData(SurfaceExtHolder* holder) : port(holder ? holder->port : nullptr) {}

SkyportalData::~SkyportalData() {
    // Frees only the array; the entries it points to belong to lights.
    delete[] freeLights;
}

// The result lives in one buffer per data object and holds until the next call.
const char* SkyportalData::element(int i) {
    text.free();
    if (i < 0 || i >= freeCount) return "";
    const LightListEntry* e = freeLights[i];
    const uint32_t kind = kindBits(e->id);
    text = kind == 1 ? "Object::" : kind == 2 ? "Light::" : "";
    text += e->name;
    return text.c_str();
}

bool SkyportalData::sameLight(const char* name, uint64_t id, const char* otherName, uint64_t otherId) {
    if (kindBits(id) != kindBits(otherId)) return false;
    // The first side decides how to compare, so swapping the arguments can change the answer.
    if (name && *name) return std::strcmp(name, otherName ? otherName : "") == 0;
    return id == otherId;
}

void SkyportalData::getMax(SurfaceExtHolder* holder, const SkyportalData* data, double* shares,
                           const char* lightName, void* lightId) {
    shares[0] = shares[1] = 0;
    if (!holder) return;
    for (SurfaceExtHolder::List::Node* n = holder->listHead(SurfaceExtLinkable::typeLightPortal); n;
         n = n->next) {
        // The light-portal list holds only portal records.
        const SkyportalLightData* other = static_cast<const SkyportalLightData*>(n->item);
        // Skips by data rather than by record, which leaves out the asking record and any other
        // that shares its data.
        if (other->data == data) continue;
        if (!sameLight(lightName, toId(lightId), other->lightName.c_str(), other->lightId)) continue;
        if (other->photons.enabled.value) shares[0] += other->photons.importance.value;
        if (other->caustics.enabled.value) shares[1] += other->caustics.importance.value;
    }
}

void SkyportalData::refreshFreeLights(SkyportalLightData* current) {
    // Array and count are reset together before the early returns, so each of them leaves a valid
    // empty list.
    delete[] freeLights;
    freeLights = nullptr;
    freeCount = 0;
    if (loading) return;
    lights.refresh();
    const unsigned long n = lights.entries.count();
    if (!n) return;
    freeLights = new LightListEntry*[n];
    for (dlister<LightListEntry>::Node* e = lights.entries.head(); e; e = e->next) {
        const SkyportalLightData* namer = nullptr;
        // The search stops at the first portal in list order that names the entry.
        for (dlister<SkyportalLightData>::Node* p = portals.head(); p && !namer; p = p->next)
            if (sameLight(p->item->lightName.c_str(), p->item->lightId, e->item->name.c_str(), e->item->id))
                namer = p->item;
        if (!namer || namer == current) freeLights[freeCount++] = e->item;
    }
}

// ---- portal record ----

SkyportalLightData::SkyportalLightData(SurfaceExtHolder* h, SkyportalData* d, const char* light, void* id)
    : XPanelGUI(h), data(d), lightName(light), lightId(toId(id)), choice(*this),
      photons(*this, "Enable photons portal"), caustics(*this, "Enable caustics portal") {
    data->addUse();
    data->add(this);
    // Has to come before the two groups are added, since they take their starting importance from
    // these shares.
    refreshShares();
    currentTag = 3;
    addParam(choice, "Light", "iPopChoice");
    currentTag = 4;
    photons.add(this);
    currentTag = 5;
    caustics.add(this);
}

SkyportalLightData::~SkyportalLightData() {
    // The record leaves the list before giving up its use, because dropping the last use deletes
    // the data.
    data->portals.remove(this);
    data->editing = nullptr;
    data->dropUse();
}

const char* SkyportalLightData::name() {
    nameText = "Vorn3LightPortal";
    if (lightName.length()) {
        nameText += " - ";
        nameText += lightName;
    }
    return nameText.c_str();
}

int SkyportalLightData::load(cext_stream* s) {
    data->loading = true;
    XPanelGUI::load(s);
    data->loading = false;
    return 0;
}

void SkyportalLightData::notifyAll() {
    photons.rebuildTotal();
    caustics.rebuildTotal();
}

void SkyportalLightData::refreshShares() {
    double shares[2];
    SkyportalData::getMax(holder, data, shares, lightName.c_str(),
                          reinterpret_cast<void*>(static_cast<uintptr_t>(lightId)));
    photons.othersShare = shares[0];
    caustics.othersShare = shares[1];
}

void SkyportalLightData::setLight(const LightListEntry* entry) {
    if (entry) {
        lightName = entry->name.c_str();
        lightId = entry->id;
        // Runs after the name and identity are stored, as the shares are looked up by them, and
        // before the totals that use the shares.
        refreshShares();
        notifyAll();
        update();
    } else {
        lightName.free();
        lightId = 0;
    }
}
