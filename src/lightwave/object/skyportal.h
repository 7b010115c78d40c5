// Light portals: a surface marked as an opening through which a chosen light (or object) sends its
// photons and caustics. Each portal record carries a photon group and a caustics group, each with
// a switch and an importance share, and shows the total share that all portals of the same light
// claim. The portal data keeps the lights a record could still choose.
#pragma once

#include <cstdint>

#include "core/dlister.h"
#include "core/t_string.h"
#include "core/use_counted.h"
#include "lightwave/object/surface_ext.h"

class LwPlugin;
class SkyportalData;
class SkyportalLightData;
class SkyportalGroup;

// The importance of one portal group; reading it refreshes the shares of the other portals and the
// total text, setting it rebuilds the total and refreshes the panel.
class XPGdoublePortal : public XPGdouble {
public:
    explicit XPGdoublePortal(SkyportalGroup& group) : group(group) {}
    void* get() override;
    void set(const void* v) override;

private:
    SkyportalGroup& group;
};

// The chosen light, as an index into the free-light list. In the stream: the high and the low 32
// bits of the light's identity, the name length L and, when L is above 0, the name with its zero
// padded to an even length; the declared size is 12 + L.
class XPGpopchoicePortal : public XPGint {
public:
    explicit XPGpopchoicePortal(SkyportalLightData& record) : record(record) {}
    void* get() override;
    void set(const void* v) override;
    int load(cext_stream* s, int remaining) override;
    void save(cext_stream* s) override;
    int fileSize() override;

    // Longest name that keeps the group's count within its 12 bits.
    static const int maxNameLength = 0xFFF - 12;

private:
    SkyportalLightData& record;
};

// One portal group (photons or caustics): a switch, the importance and the total of all portals.
class SkyportalGroup {
public:
    SkyportalGroup(SkyportalLightData& record, const char* switchLabel);
    SkyportalGroup(const SkyportalGroup&) = delete;
    SkyportalGroup& operator=(const SkyportalGroup&) = delete;

    // Appends the three parameters to the owner under its current tag; the importance becomes 1
    // minus the others' share and the total is written.
    void add(XPanelGUI* owner);
    // "<total> %" with the total in percent and one decimal, " (will truncate)" past 100.
    void rebuildTotal();

    SkyportalLightData& record;
    const char* switchLabel;
    XPGint enabled{0};
    XPGdoublePortal importance;
    XPGinfostring total;
    double othersShare = 0; // what the other portals of the same light claim
    t_string totalText;
};

// A light entry: a name and a 64-bit identity whose low 32 bits are a host item id (kind in the
// top four bits: 1 object, 2 light).
struct LightListEntry {
    t_string name;
    uint64_t id = 0;
};

// The lights a portal can choose from. This system has no source of lights (a host would supply
// its scene lights): creating the list adds nothing.
class LightList {
public:
    LightList() = default;
    LightList(const LightList&) = delete;
    LightList& operator=(const LightList&) = delete;
    ~LightList() { entries.totalFree(); }

    // Deletes every entry, then creates the list again.
    void refresh();
    void create() {}

    dlister<LightListEntry> entries;
};

// The source of a portal panel's light choices.
class SkyportalChoices {
public:
    virtual ~SkyportalChoices() {}
    virtual int elements() = 0;
    virtual const char* element(int i) = 0;
};

// Shared by the portal records that use it; deleted with the last reference.
class SkyportalData : public SkyportalChoices, public UseCounted<SkyportalData> {
public:
    // Takes the host port from the holder.
    explicit SkyportalData(SurfaceExtHolder* holder);
    ~SkyportalData() override;

    // The number of free lights.
    int elements() override { return freeCount; }
    // "Object::" or "Light::" (by the entry's kind) and its name; empty past the count.
    const char* element(int i) override;

    // The photon (shares[0]) and caustics (shares[1]) importance that the portals of the holder
    // other than those of `data` claim for the same light.
    static void getMax(SurfaceExtHolder* holder, const SkyportalData* data, double* shares,
                       const char* lightName, void* lightId);
    // Whether a portal naming (name, id) names the light (otherName, otherId): the kinds agree and,
    // when the portal has a name, the names are equal, otherwise the identities.
    static bool sameLight(const char* name, uint64_t id, const char* otherName, uint64_t otherId);

    // Rebuilds the free lights: the entries no portal names, or that the current record names.
    // While a record loads the list stays empty.
    void refreshFreeLights(SkyportalLightData* current);
    void add(SkyportalLightData* record) { portals.append(record); }

    dlister<SkyportalLightData> portals;
    LwPlugin* port;
    LightList lights;
    LightListEntry** freeLights = nullptr;
    int freeCount = 0;
    SkyportalLightData* editing = nullptr; // the record last being edited
    bool loading = false;

private:
    t_string text;
};

// The light-portal record of a surface.
class SkyportalLightData : public XPanelGUI {
public:
    SkyportalLightData(SurfaceExtHolder* holder, SkyportalData* data, const char* lightName, void* lightId);
    ~SkyportalLightData() override;

    // "Vorn3LightPortal", with " - " and the light name when there is one.
    const char* name() override;
    int load(cext_stream* s) override;

    // Rebuilds the total text of both groups.
    void notifyAll();
    // Recomputes what the other portals claim for both groups.
    void refreshShares();
    // Takes a light (or, with null, clears the choice).
    void setLight(const LightListEntry* entry);

    uint64_t id() const { return lightId; }

    SkyportalData* data;
    t_string lightName;
    uint64_t lightId;
    XPGpopchoicePortal choice;
    SkyportalGroup photons;
    SkyportalGroup caustics;

private:
    t_string nameText;
};
