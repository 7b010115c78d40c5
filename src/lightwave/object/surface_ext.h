// Plug-in data records: the settings that the renderer's own panels add to surfaces and lights
// inside a host's scene and object files (surface options, indirect-ray desaturation, light
// portals, photon multipliers). Each record is a panel of typed parameters that saves and loads
// itself in one binary form; a holder keeps the records of a scene by kind and owner.
//
// Record format (big-endian): groups, then a 32-bit zero. A group is a header tag * 4096 + count
// followed by the values of the parameters that carry the tag, in list order; count is the sum of
// their declared sizes.
#pragma once

#include <cstdint>

#include "core/dlister.h"
#include "core/t_string.h"

class LwPlugin;
class SurfaceExtHolder;
class XPanelGUI;
class cext_stream;

class SurfaceExtLinkable {
public:
    // Record kinds; the holder keeps one list per kind.
    enum Type : int {
        typeSurfaceOptions = 0,
        typeGiDesaturate = 1,
        typeLightPortal = 2,
        typeSurfacePhotonMultiplier = 3,
        typeLightPhotonMultiplier = 4,
        typeCount = 5 // a record not yet in a holder
    };

    // The surface plug-in names of kinds 0 to 3, as object files name their shaders.
    static const char* const vornShaderPluginNames[4];

    SurfaceExtLinkable() = default;
    SurfaceExtLinkable(const SurfaceExtLinkable&) = delete;
    SurfaceExtLinkable& operator=(const SurfaceExtLinkable&) = delete;
    virtual ~SurfaceExtLinkable() {}

    // The key of the surface or item the record belongs to (see newSurfaceExtOwnerKey); 0 for none.
    uint64_t owner = 0;
    int type = typeCount;
};

// A key for a new owner of records (a surface, a scene item) that no owner ever had before in
// this run: taken from a count, never from an address, so a surface made where a freed one lay,
// or an item of a reused id, never finds a record that was not read for it. Never 0.
uint64_t newSurfaceExtOwnerKey();

// Owns its records and deletes them when freed or destroyed.
class SurfaceExtHolder {
public:
    using List = dlister<SurfaceExtLinkable>;

    explicit SurfaceExtHolder(LwPlugin* hostPort = nullptr) : port(hostPort) {}
    SurfaceExtHolder(const SurfaceExtHolder&) = delete;
    SurfaceExtHolder& operator=(const SurfaceExtHolder&) = delete;
    virtual ~SurfaceExtHolder();

    // The first node of a kind's list (walk on through next), null when empty or no such kind.
    virtual List::Node* listHead(SurfaceExtLinkable::Type kind) const;
    // Deletes every record.
    virtual void free();
    // Stores owner and kind in the record and appends it to that kind's list; a kind outside the
    // five leaves the record where it was (the caller keeps it).
    virtual void add(uint64_t owner, SurfaceExtLinkable* record, SurfaceExtLinkable::Type kind);
    // Unlinks the record without deleting it.
    virtual void sub(SurfaceExtLinkable* record);
    // The first record of the kind with that owner, or null.
    virtual SurfaceExtLinkable* find(uint64_t owner, SurfaceExtLinkable::Type kind) const;

    unsigned long count(SurfaceExtLinkable::Type kind) const;

    LwPlugin* port; // null without a host

private:
    List lists[SurfaceExtLinkable::typeCount];
};

// One parameter of a panel.
class XPanelGUIel {
public:
    XPanelGUIel() = default;
    XPanelGUIel(const XPanelGUIel&) = delete;
    XPanelGUIel& operator=(const XPanelGUIel&) = delete;
    virtual ~XPanelGUIel() {}

    // The address of the value.
    virtual void* get() = 0;
    // Copies a value of the parameter's type from the address.
    virtual void set(const void* value) = 0;
    // Reads the value from a group that has `remaining` bytes left; answers the declared size it
    // used, or -1 when its value does not fit in what remains (nothing is read then). A value the
    // stream cannot deliver keeps its old content.
    virtual int load(cext_stream* s, int remaining) = 0;
    virtual void save(cext_stream* s) = 0;
    // The size the value declares in its group's count.
    virtual int fileSize() = 0;
    virtual const char* datatype() = 0;
    virtual void copy(XPanelGUIel& other) { set(other.get()); }

    int32_t id = 0;
    int32_t tag = 0;
    const char* label = "";
    const char* typeName = "";
    XPanelGUI* owner = nullptr;
    XPanelGUIel* next = nullptr;
};

class XPGint : public XPanelGUIel {
public:
    explicit XPGint(int32_t v = 0) : value(v) {}
    void* get() override { return &value; }
    void set(const void* v) override { value = *static_cast<const int32_t*>(v); }
    int load(cext_stream* s, int remaining) override;
    void save(cext_stream* s) override;
    int fileSize() override { return 4; }
    const char* datatype() override { return "integer"; }

    int32_t value;
};

// Kept as a double, stored as a 32-bit float.
class XPGdouble : public XPanelGUIel {
public:
    explicit XPGdouble(double v = 0) : value(v) {}
    void* get() override { return &value; }
    void set(const void* v) override { value = *static_cast<const double*>(v); }
    int load(cext_stream* s, int remaining) override;
    void save(cext_stream* s) override;
    int fileSize() override { return 4; }
    const char* datatype() override { return "float"; }

    double value;
};

// A text shown on the panel; it takes no bytes in the stream.
class XPGinfostring : public XPanelGUIel {
public:
    void* get() override { return &value; }
    void set(const void* v) override { value = *static_cast<const char* const*>(v); }
    int load(cext_stream*, int) override { return 0; }
    void save(cext_stream*) override {}
    int fileSize() override { return 0; }
    const char* datatype() override { return "string"; }

    const char* value = "";
};

// A panel of parameters: the base of every plug-in data record. The parameters are members of the
// record itself; the base only links them.
class XPanelGUI : public SurfaceExtLinkable {
public:
    explicit XPanelGUI(SurfaceExtHolder* holder = nullptr) : holder(holder) {}

    // Reads groups until a zero header (or a header the stream cannot deliver); 0.
    virtual int load(cext_stream* s);
    // Writes one group per tag, then the zero header; 0.
    virtual int save(cext_stream* s);
    // A one-line description; the record's name unless the record says more.
    virtual const char* descLn() { return name(); }
    virtual const char* name() = 0;
    // Copies values parameter by parameter in list order until either list ends.
    virtual XPanelGUI& operator=(const XPanelGUI& other);

    // Asks the host to redraw the record's panel; nothing without a panel or a host.
    void update();

    // Appends " ", the label and the value when the value differs from the default (a NaN never
    // differs).
    static void addNonDefaultParamToDescription(t_string& text, const char* label, double value,
                                                double defaultValue);

    XPanelGUIel* firstParam() const { return first; }
    int paramCount() const { return count; }

    // Appends a parameter under the current group tag with the next id.
    void addParam(XPanelGUIel& el, const char* label, const char* typeName);

    SurfaceExtHolder* holder;
    void* hostPanel = nullptr; // the host's panel handle, null without a host

protected:
    int32_t currentTag = 0; // the tag of the parameters added next

private:
    XPanelGUIel* first = nullptr;
    XPanelGUIel* last = nullptr;
    int32_t count = 0;
    int32_t nextId = 32769;
};

// Fixed point with the given decimals, rounded to the last one shown.
void appendFixed(t_string& text, double value, int decimals);
