// Test helper: writes LightWave scene text of a chosen version, giving identifiers only where the
// version writes them, and items that record what the reader hands them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "lightwave/anim_scene_lw.h"

// Builds scene text in memory and supplies a scene that records what a reader does with such text.
// The writer's calls append to one string and return the writer, so they chain, and their order is
// the order of the file; channel blocks must therefore follow the item they belong to. On the
// reading side, the scene's factory makes a recording item for each accepted identifier, the item
// stores what its setters receive, and a test then walks the items and compares the stored values.
class LwscWriter {
public:
    explicit LwscWriter(int version = 5) : version(version) {
        text = "LWSC\n" + std::to_string(version) + "\n\n";
    }

    LwscWriter& line(const std::string& l) {
        text += l + "\n";
        return *this;
    }
    // With version 5, layer 1 and id 0x10000000 the line is "LoadObjectLayer 1 10000000 path";
    // with version 3 the identifier drops out and the path follows the layer directly.
    LwscWriter& object(unsigned id, const std::string& path, int layer = 1) {
        return line("LoadObjectLayer " + std::to_string(layer) + idText(id) + " " + path);
    }
    LwscWriter& null(unsigned id, const std::string& name) {
        return line("AddNullObject" + idText(id) + " " + name);
    }
    LwscWriter& light(unsigned id) { return line("AddLight" + idText(id)); }
    LwscWriter& camera(unsigned id) { return line("AddCamera" + idText(id)); }
    LwscWriter& bone(unsigned id) { return line("AddBone" + idText(id)); }
    // An envelope block as LightWave writes it: title, key count, keys, behaviours.
    LwscWriter& envelope(const std::vector<std::vector<double>>& keys, int pre = 1, int post = 1) {
        line("{ Envelope1");
        line("  " + std::to_string(keys.size()));
        for (auto const& k : keys) {
            std::string l = "  Key";
            for (double v : k)
                l += " " + num(v);
            line(l);
        }
        line("  Behaviors " + std::to_string(pre) + " " + std::to_string(post));
        return line("}");
    }
    // Motion channels of the item before, each holding its value at every time: position, then
    // heading, pitch and bank (radians), then scale.
    LwscWriter& channels(const std::vector<double>& values) {
        line("NumChannels " + std::to_string(values.size()));
        // Each channel gets a single key of nine numbers with the value first and zeros after it,
        // so {1, 2} gives two channels whose keys start with 1 and 2.
        for (size_t i = 0; i < values.size(); ++i)
            line("Channel " + std::to_string(i)).envelope({{values[i], 0, 0, 0, 0, 0, 0, 0, 0}});
        return *this;
    }
    LwscWriter& chunk(int order, const std::string& body) {
        line("// Vorn3ScriptLWSInlined " + std::to_string(order));
        line(body);
        return line("// Vorn3ScriptLWSEnd");
    }

    static std::string num(double v) {
        char b[32];
        // Nine significant digits are enough to bring a float back exactly, though not every
        // double; the longest result fits well within the buffer.
        std::snprintf(b, sizeof b, "%.9g", v);
        return b;
    }

    // The header is written once in the constructor, so changing this later alters only whether
    // identifiers are written.
    int version;
    std::string text;

private:
    std::string idText(unsigned id) const {
        if (version < 4) return "";
        char b[16];
        std::snprintf(b, sizeof b, " %X", id);
        return b;
    }
};

// An item that keeps what the reader set on it.
class RecordingItem : public AnimLwItem {
public:
    using AnimLwItem::AnimLwItem;
    // Drops one use per list entry, matching the one that keep() took; bones and the clip are
    // plain pointers and are left alone.
    ~RecordingItem() override {
        for (EnvelopesBase* e : envelopes)
            e->dropUse();
    }

    void setwh(int w, int h) override { width = w, height = h; }
    void setaspect(float a) override { aspect = a; }
    void setpivot(vec const& v) override { pivot = v; }
    void setfalloff(int t) override { falloff = t; }
    void setLightType(int t) override { lightType = t; }
    void setshadows(int o) override { shadows = o; }
    void set_wmap_only(uint8_t v) override { wmapOnly = v; }
    void setActiveItem(bool on) override { active = on ? 1 : 0; }
    void alloc_channels(int n) override { channels = n; }
    void setchannel(int c) override { channel = c; }
    EnvelopeCore* channel_envelope() override {
        // The selected channel is stored unchecked, so the range test here guards the nine motion
        // channels; before any selection it is -1 and the answer is null.
        return channel >= 0 && channel < 9 ? motion.channel(channel) : nullptr;
    }
    void coneangle(Envelope1* e) override { cone = keep(e); }
    void setintensity(Envelope1* e) override { intensity = keep(e); }
    void setcolor(Envelope3* e) override { color = keep(e); }
    void setLightSphereSize(Envelope1* e) override { sphereSize = keep(e); }
    void setNGonLightSides(int s) override { sides = s; }
    void projImage(Lwo2Clip* c) override { clip = c; }
    void addbone(AnimLwItem* b) override { bones.push_back(b); }
    AnimLwItem* is_ae_mesh() override { return kind() == kindObject && !isNull ? this : nullptr; }
    AnimLwItem* is_ae_camera() override { return kind() == kindCamera ? this : nullptr; }

    // An envelope set twice is listed twice and released twice, and a replaced one stays held
    // until the item dies. Null is passed through without being listed.
    template <class E> E* keep(E* e) {
        if (e) e->addUse(), envelopes.push_back(e);
        return e;
    }

    bool isNull = false;
    // A start value of -1 lets a test tell a setter that was never called from one that passed 0.
    int width = 0, height = 0, falloff = -1, lightType = -1, shadows = -1, wmapOnly = 0, active = -1;
    int channels = -1, channel = -1, sides = 0;
    float aspect = 0;
    vec pivot{0, 0, 0};
    Envelope1* cone = nullptr;
    Envelope1* intensity = nullptr;
    Envelope1* sphereSize = nullptr;
    Envelope3* color = nullptr;
    Lwo2Clip* clip = nullptr;
    EnvelopePosHpbScl motion;
    std::vector<AnimLwItem*> bones;
    std::vector<EnvelopesBase*> envelopes;
};

// A LightWave scene whose item factory makes recording items of every kind.
class RecordingLwScene : public AnimSceneLW {
public:
    using AnimSceneLW::AnimSceneLW;
    ~RecordingLwScene() override { free(); }

    AnimLwItem* addLwItem(uint32_t id, int nullFlag) override {
        // The top four bits give the kind, taken as signed: 0x20000000 gives 2, while 0x80000000
        // gives -8 and is refused below.
        const int kind = static_cast<int32_t>(id) >> 28;
        if (kind < 1 || kind > 4) return nullptr;
        RecordingItem* item = new RecordingItem(this);
        item->isNull = kind == 1 && (nullFlag & 1);
        item->setId(id);
        if (!add(item)) {
            delete item;
            return nullptr;
        }
        return item;
    }
    std::vector<RecordingItem*> items() {
        std::vector<RecordingItem*> v;
        for (AnimSceneNode* n = firstItem(); n; n = n->next)
            if (AnimLwItem* i = AnimLwItem::from(n->item)) v.push_back(static_cast<RecordingItem*>(i));
        return v;
    }
};
