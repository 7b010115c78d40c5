// The GI frame window of an animation: earlier frames' irradiance caches and photon maps, read
// from per-frame ".fgi" files and blended with the current frame's values.
#include "gi/illum_time_holder.h"

#include <cfloat>
#include <new>
#include <utility>
#include <memory>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "core/t_string.h"
#include "gi/irradiance_octree.h"
#include "gi/irradiance_search.h"
#include "gi/photon_data.h"
#include "gi/photon_map.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "scene/scene_core.h"
#include "scene/render_host.h"
#include "shapes/ray.h"
#include "shapes/ray_root.h"

namespace {

// Slides a window of stored frames along the animation and mixes their values into the current
// frame as weighted means. initFrame has to run first: it fits the slot arrays to the configured
// counts, shifts or empties the window, hooks the current pair to the scene's cache and fills
// empty slots from files. The two mix overloads then read those slots, one for a single irradiance
// sample, the other for a whole photon map, of which it can first keep an unblended copy. When the
// next initFrame advances by one step, what was kept moves into slot 0 without a file being read.
constexpr int tagOf(char const (&t)[5]) {
    return (static_cast<int>(static_cast<unsigned char>(t[0])) << 24) |
           (static_cast<unsigned char>(t[1]) << 16) | (static_cast<unsigned char>(t[2]) << 8) |
           static_cast<unsigned char>(t[3]);
}

// The first character lands in the highest byte, so "VORN" becomes 0x564F524E. load_on_demand
// compares these values with the three ints at the head of a file.
constexpr int tagVorn = tagOf("VORN"), tagFrameGi = tagOf("fgiA"), tagFormat = tagOf("gisF");

// Photons blended between two looks at the key check.
constexpr uint64_t photonsPerReport = 65536;

} // namespace

// ---------------------------------------------------------------------------------------------
// Parts and frames

bool illum_part_info::init(int n) {
    // Releasing the old arrays first lets init be called again with another size. With n of 0 or
    // less the part simply stays empty, which counts as success.
    free();
    if (n > 0) {
        weightsA = new (std::nothrow) float[static_cast<size_t>(n)]();
        weightsB = new (std::nothrow) float[static_cast<size_t>(n)]();
        if (!weightsA || !weightsB) {
            // One of the two arrays may have been allocated, so both are released and count stays
            // 0.
            free();
            return false;
        }
        count = n;
    }
    return true;
}

// Clears the current weight and the flags along with the arrays. Because init calls this first,
// those two must be set after init, not before.
void illum_part_info::free() {
    delete[] weightsA;
    delete[] weightsB;
    weightsA = weightsB = nullptr;
    count = 0;
    current = 0.0f;
    flags = 0;
}

bool frame_illum_info::load(cext_object* s, IrradianceOctree& cache) {
    for (IrradianceOctree** slot : {&first, &second}) {
        char present = 0;
        s->read(&present);
        if (!s->ok()) return false;
        // An absent tree takes up just its presence byte and is no error; the slot keeps what it
        // had.
        if (!present) continue;
        IrradianceOctree* tree = new (std::nothrow) IrradianceOctree(cache);
        if (!tree) return false;
        if (!tree->load(s)) {
            delete tree;
            return false;
        }
        // The old tree goes only once the new one has loaded completely. If the second tree fails,
        // the first stays in the pair, and the caller has to free it.
        delete *slot;
        *slot = tree;
    }
    return true;
}

void frame_illum_info::free() {
    delete first;
    delete second;
    first = second = nullptr;
}

bool frame_photons_info::load(cext_object* s, RenderView& view, PhotonMap const& like) {
    // The file keeps both precomputed maps of a weight together.
    static int const slotOfFile[4] = {0, 2, 1, 3};
    // Turns file order into slot order: the second map in the file goes to maps[2], because mix
    // looks for the weight B partner of map index at index + 2.
    for (int slot : slotOfFile) {
        char present = 0;
        s->read(&present);
        if (!s->ok()) return false;
        if (!present) continue;
        PhotonMap* m = new (std::nothrow) PhotonMap(like.owner ? &like.owner->sentinel : nullptr);
        if (!m) return false;
        m->normalDist = like.normalDist;
        m->flags |= PhotonMap::flagPrecomputed;
        // The lengths are unsigned, so a position past the end would wrap to a huge number; it
        // gives 0 bytes left instead.
        uint64_t left = s->length() > s->tell() ? s->length() - s->tell() : 0;
        if (!m->load(s, view, left)) {
            delete m;
            return false;
        }
        // Dropping empty maps means a non-null slot holds photons, so empty() and the search for
        // contributing maps in mix can go by the pointers alone.
        if (m->empty()) {
            delete m;
            continue;
        }
        delete maps[slot];
        maps[slot] = m;
    }
    return true;
}

void frame_photons_info::free() {
    for (PhotonMap*& m : maps) {
        delete m;
        m = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// The window

namespace {

// An array of count empty slots in place of the old one (whose frames go); no array for 0 or
// when memory runs out.
template <class Frame> void refit(Frame**& slots, int32_t& length, int count) {
    // The slots own their frames, so these go before the array that points to them.
    for (int k = 0; k < length; k++)
        delete slots[k];
    delete[] slots;
    slots = nullptr;
    length = 0;
    if (count <= 0) return;
    slots = new (std::nothrow) Frame*[static_cast<size_t>(count)]();
    // If the allocation fails, length stays 0 and still differs from the part's count, so the next
    // fitSlots tries again.
    if (slots) length = count;
}

// One step of a window: the last slot's frame goes, the others move towards the end, and slot 0
// becomes empty.
template <class Frame> void shiftSlots(Frame** slots, int32_t length) {
    // Needs a length of at least 1; shift_frames checks that before calling.
    delete slots[length - 1];
    // Walks from the end down so that no pointer is overwritten before it has moved: slots a, b, c
    // become empty, a, b, with c deleted.
    for (int k = length - 1; k > 0; k--)
        slots[k] = slots[k - 1];
    // Without this, slots 0 and 1 would own the same frame and it would be deleted twice.
    slots[0] = nullptr;
}

} // namespace

void illum_time_holder::fitSlots() {
    // Compares with the real array length, not an earlier count, so both a changed setting and an
    // earlier failed allocation lead to a new array.
    if (irradianceSlots != irradiance.count) refit(irradianceFrames, irradianceSlots, irradiance.count);
    if (photonSlots != photons.count) refit(photonFrames, photonSlots, photons.count);
}

// Keeps the arrays and their lengths, so the emptied slots can be filled again by load_on_demand.
// What the current frame has collected is not touched.
void illum_time_holder::free_frames() {
    for (int k = 0; k < irradianceSlots; k++) {
        delete irradianceFrames[k];
        irradianceFrames[k] = nullptr;
    }
    for (int k = 0; k < photonSlots; k++) {
        delete photonFrames[k];
        photonFrames[k] = nullptr;
    }
}

void illum_time_holder::free() {
    // Has to come before the arrays are deleted and the lengths set to 0, since it uses both to
    // find the frames.
    free_frames();
    delete[] irradianceFrames;
    delete[] photonFrames;
    irradianceFrames = nullptr;
    photonFrames = nullptr;
    irradianceSlots = photonSlots = 0;
    currentIllum.free();
    currentPhotons.free();
    irradiance.free();
    photons.free();
}

void illum_time_holder::shift_frames(bool drop) {
    // Slot 0 takes over what the current frame collected, when there is any to keep.
    if (irradianceSlots > 0) {
        shiftSlots(irradianceFrames, irradianceSlots);
        if (!drop && !currentIllum.empty()) {
            if (frame_illum_info* f = new (std::nothrow) frame_illum_info) {
                // A new frame starts with null pointers, so the swap hands over ownership and
                // leaves the current pair empty, ready for new trees in initFrame.
                std::swap(f->first, currentIllum.first);
                std::swap(f->second, currentIllum.second);
                irradianceFrames[0] = f;
            }
        }
    }
    if (photonSlots > 0) {
        shiftSlots(photonFrames, photonSlots);
        if (!drop && !currentPhotons.empty()) {
            if (frame_photons_info* f = new (std::nothrow) frame_photons_info) {
                for (int i = 0; i < 4; i++)
                    std::swap(f->maps[i], currentPhotons.maps[i]);
                photonFrames[0] = f;
            }
        }
    }
}

void illum_time_holder::initFrame(int frame, RenderView& view) {
    // Saved before currentFrame is overwritten, because the distance between the two decides what
    // happens to the window.
    int previous = currentFrame;
    currentFrame = frame;
    fitSlots();
    int c = windowLength();
    IrradianceOctree& cache = scene_->irradianceTree();
    if (c > 0) {
        // Keeps the remainder and the divisions below from dividing by zero, and keeps stored
        // frames behind the current one.
        if (step < 1) step = 1;
        int d = frame - previous;
        // The window survives only a move forward by whole steps, no further than its length. With
        // step 2 and length 3, going from frame 10 to 12, 14 or 16 shifts it, while 8, 11 or 18
        // empties it. Setting frame 10 again leaves the slots as they are.
        if (d % step != 0 || d / step < 0 || d / step > c) {
            free_frames();
        } else if (d / step > 0) {
            // n steps ahead: the oldest n - 1 frames fall out, and what the previous frame
            // collected becomes slot 0, so that slot k stays the frame step x (k + 1) back.
            for (int i = d / step; i > 1; i--)
                shift_frames(true);
            shift_frames(false);
        }
        if ((irradiance.flags & illum_part_info::keepFirst) && !currentIllum.first)
            currentIllum.first = cache.allocClone();
        if ((irradiance.flags & illum_part_info::keepSecond) && !currentIllum.second)
            currentIllum.second = cache.allocClone();
    }
    // The cache gets the address of a member, so this object must outlive the cache's use of it.
    // Shifting swaps the trees inside the pair and never moves the pair itself, so the address
    // stays good.
    cache.framePair = &currentIllum;
    if (cache.settings() && cache.settings()->blurOffline > 1.0f && !cache.sharp_org_y())
        cache.alloc_sharp_original();
    // The lower bound of 0 skips slots from before the animation: at frame 1 with step 1, slot 0
    // asks for frame 0, while slots 1 and 2 would be frames -1 and -2.
    load_on_demand(0, frame, view);
}

void illum_time_holder::load_on_demand(int first, int last, RenderView& view) {
    int c = windowLength();
    PGTextStream& out = scene_->pout();
    IrradianceOctree& cache = scene_->irradianceTree();
    PhotonMap const& like = scene_->photonData().precomputed;
    for (int k = 0; k < c; k++) {
        bool wantsIrradiance = k < irradianceSlots;
        bool wantsPhotons = k < photonSlots;
        if (wantsIrradiance ? irradianceFrames[k] != nullptr : (!wantsPhotons || photonFrames[k] != nullptr))
            continue;
        // Worked out in 64 bits so that a large step cannot overflow; after the range test the
        // result fits an int again. At frame 10 with step 2, slot 1 gives 10 - 2 x 2 = 6.
        long long f = static_cast<long long>(currentFrame) - static_cast<long long>(step) * (k + 1);
        if (f < first || f > last) continue;
        frame_illum_info* pair = new (std::nothrow) frame_illum_info;
        frame_photons_info* maps = new (std::nothrow) frame_photons_info;
        if (pair && maps) {
            t_string name;
            view.getOutputName(name, static_cast<int>(f), ".fgi");
            cext_object* s = name.c_str() ? scene_->instance().fopen(name.c_str()) : nullptr;
            if (s) {
                out << "*** Loading frame " << static_cast<int>(f) << " GI (" << name.c_str() << ")."
                    << pgtsEndLine;
                int tags[3] = {0, 0, 0};
                for (int& t : tags)
                    s->read(&t);
                if (s->ok() && tags[0] == tagVorn && tags[1] == tagFrameGi && tags[2] == tagFormat) {
                    // The octrees come before the photon maps in the file, so they are read even
                    // when only the maps are wanted; otherwise the stream would not stand at the
                    // first map.
                    bool good = pair->load(s, cache);
                    if (good && wantsPhotons) good = maps->load(s, view, like);
                    if (!good) {
                        out << "**! Bad file format." << pgtsEndLine;
                        // A load that fails midway may have filled some pointers already. Freeing
                        // both halves keeps a partly read frame out of the window.
                        pair->free();
                        maps->free();
                    }
                } else {
                    out << "**! Bad file format." << pgtsEndLine;
                }
                fclose(s);
            } else {
                out << "**! Failed to load frame " << static_cast<int>(f) << " GI." << pgtsEndLine;
            }
        }
        // A frame that gave nothing leaves its slots empty: it simply takes no part.
        if (pair && wantsIrradiance && !irradianceFrames[k] && !pair->empty()) {
            irradianceFrames[k] = pair;
            // The slot owns the frame now; clearing the pointer keeps the delete below from
            // destroying it. Whatever was not taken over is released there.
            pair = nullptr;
        }
        if (maps && wantsPhotons && !photonFrames[k] && !maps->empty()) {
            photonFrames[k] = maps;
            maps = nullptr;
        }
        delete pair;
        delete maps;
    }
}

// ---------------------------------------------------------------------------------------------
// Blending

void illum_time_holder::mix(Ray const& ray, illumdata* sample) const {
    if (irradiance.count == 0) return;
    // The weights have irradiance.count entries and the frames irradianceSlots, which can be fewer
    // after a failed allocation, so the smaller number bounds both.
    int n = irradiance.count < irradianceSlots ? irradiance.count : irradianceSlots;
    // Where nothing contributes and the current weight is 0 there is no mean to take: the sample
    // then keeps its gathered value.
    illumdata const own(*sample);
    // W adds up the weights that really took part. With a current weight of 0.5 and value 4, and
    // one octree of weight 0.25 and value 1, the sum is 2.25 and W is 0.75, so the mean is 3.
    float W = irradiance.current;
    sample->multiply(W);
    int const thread = ray.root ? ray.root->threadNumber : -1;
    ioctree_search<ioctree_gradint_gradient> s;
    s.query = &ray.hitPoint;
    s.hit = &ray;
    s.accuracy = 1.0f;
    s.minorRadius = s.majorRadius = 0.0f;
    s.axis = vec(0.0f, 0.0f, 0.0f);
    auto add = [&](IrradianceOctree* tree, float weight, bool unbiased) {
        // Written as a negated comparison so that a NaN weight is turned away too. An octree left
        // out here does not raise W, so it does not darken the mean.
        if (!(weight > 0.0f) || !tree) return;
        // One search object serves the octrees in turn, so it is cleared before each lookup.
        s.clear();
        s.cache = tree;
        tree->ioctree_search_func(ray, s, thread);
        if (!((unbiased ? s.unbiasedWeightSum : s.weightSum) > 0.0f)) return;
        addValues(*sample, s, weight / s.weightSum);
        W += weight;
    };
    for (int k = 0; k < n; k++) {
        frame_illum_info const* f = irradianceFrames[k];
        if (!f) continue;
        add(f->first, irradiance.weightsA[k], false);
        add(f->second, irradiance.weightsB[k], true);
    }
    if (W > 0.0f) {
        sample->multiply(1.0f / W);
    } else {
        sample->irradiance = own.irradiance;
        for (int c = 0; c < 3; c++) {
            sample->rotGrad[c] = own.rotGrad[c];
            sample->transGrad[c] = own.transGrad[c];
        }
    }
}

int illum_time_holder::mix(int index, PhotonMap& map, PhotonSmallSearchInfo const& search, RenderView& view) {
    // A result of 1 means only that nobody interrupted; it is also returned when there was nothing
    // to blend.
    if (photons.count == 0) return 1;
    int n = photons.count < photonSlots ? photons.count : photonSlots;
    PhotonMap*& kept = currentPhotons.maps[index];
    delete kept;
    kept = nullptr;
    // The copy is taken before blending, so a later slot 0 receives this frame's own photons and
    // not values already mixed with older frames. It goes to maps[0] or maps[1], so a frame kept
    // this way blends with weight A only.
    if ((photons.flags & (index == 0 ? illum_part_info::keepFirst : illum_part_info::keepSecond)) &&
        !map.empty()) {
        kept = new (std::nothrow) PhotonMap(map.owner ? &map.owner->sentinel : nullptr);
        if (kept) {
            kept->normalDist = map.normalDist;
            kept->copy(map);
        }
    }
    bool any = false;
    // Stops at the first stored map that can contribute. If there is none, the message, the buffer
    // and the walk over the photons are all skipped.
    for (int k = 0; k < n && !any; k++) {
        frame_photons_info const* f = photonFrames[k];
        any = f && ((photons.weightsA[k] > 0.0f && f->maps[index]) ||
                    (photons.weightsB[k] > 0.0f && f->maps[index + 2]));
    }
    if (!any) return 1;
    scene_->pout() << "*** Interpolating photon map." << pgtsEndLine;
    // The new values wait aside, so that an interruption leaves the map as it was.
    std::unique_ptr<rgb[]> blended(new (std::nothrow) rgb[static_cast<size_t>(map.photonCount)]);
    if (!blended) {
        scene_->pout() << "**! No memory to interpolate the photon map" << pgtsEndLine;
        // The map has not been changed yet, so running out of memory costs only the blending and
        // the render goes on.
        return 1;
    }
    uint64_t done = 0;
    bool stopped = false;
    map.forEachPhoton([&](Photon* p) {
        // The callback cannot end the walk, so after an interruption the remaining calls return at
        // once.
        if (stopped) return;
        // The factor is 1/127, so a stored component of 127 becomes 1.
        vec normal(p->normal[0] * 0.007874016f, p->normal[1] * 0.007874016f, p->normal[2] * 0.007874016f);
        float c = photons.current;
        rgb value(p->power.r * c, p->power.g * c, p->power.b * c);
        for (int k = 0; k < n; k++) {
            frame_photons_info const* f = photonFrames[k];
            if (!f) continue;
            float const weights[2] = {photons.weightsA[k], photons.weightsB[k]};
            PhotonMap const* maps[2] = {f->maps[index], f->maps[index + 2]};
            for (int i = 0; i < 2; i++) {
                if (!(weights[i] > 0.0f) || !maps[i]) continue;
                rgb found;
                // A map's weight joins c only when its search finds something. With current weight
                // 0.6 and power 1, a map of weight 0.2 that finds 2 and another of 0.2 that finds
                // nothing, the result is (0.6 + 0.4) / 0.8 = 1.25.
                if (maps[i]->precachedSmoothSearch(&found, p->position, normal, search) > 0.0f) {
                    value.r += found.r * weights[i];
                    value.g += found.g * weights[i];
                    value.b += found.b * weights[i];
                    c += weights[i];
                }
            }
        }
        // A photon no stored frame reaches with a current weight of 0 keeps its own power.
        blended[done] = c > 0.0f ? rgb(value.r / c, value.g / c, value.b / c) : p->power;
        // The count goes up for each photon handled, and the key check follows every 65536th: a
        // map of 200000 photons is checked after 65536, 131072 and 196608.
        if (++done % photonsPerReport == 0 && map.photonCount > 0 &&
            !view.preview.donePercentAndKeys(static_cast<float>(done) / static_cast<float>(map.photonCount),
                                             0))
            stopped = true;
    });
    if (stopped) return 0;
    size_t i = 0;
    // Values are matched to photons by position alone, so this walk must visit them in the same
    // order as the first, and nothing may add or remove photons in between.
    map.forEachPhoton([&](Photon* p) { p->power = blended[i++]; });
    return 1;
}

int illum_time_holder::mix_precached(RenderView& view) {
    PhotonData& d = scene_->photonData();
    return mix(0, d.precomputed, d.filters.precached, view);
}

int illum_time_holder::mix_iprecached(RenderView& view) {
    PhotonData& d = scene_->photonData();
    // Index 1 selects stored maps 1 and 3 and the keepSecond flag, as index 0 selects maps 0 and 2
    // and keepFirst. Index and map must agree, or photons would blend with maps of the other kind.
    return mix(1, d.precomputedIndirect, d.filters.precachedIndirect, view);
}
