// LightWave object files: the first byte picks the layer and the reader's flags, the rest is the
// file. A file that loads has its vertex maps handed over, its envelopes evaluated at awkward times
// and its clips looked up by index, its surfaces evaluated and their channels built into textures,
// so that what the reader built must hold together.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lightwave/object/lwo2_loader.h"
#include "lightwave/object/lwo2_textures.h"
#include "lightwave/object/surface_ext.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "scene/vmap_kinds.h"
#include "platform/text_stream.h"

namespace {

class TakeNormals : public Lwo2NormalMapReceiver {
public:
    void addNormVmap(const char*, VmapNDim* map) override {
        map->addUse();
        map->dropUse();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    PGTextStream silent; // the null stream: the trace and the messages are written, then dropped
    OsLwo2Loader loader(data[0] & 0x80 ? &silent : nullptr, nullptr);
    loader.messages = &silent;
    loader.flags = (data[0] >> 4) & 0x3;
    SurfaceExtHolder holder; // plug-in data of texture blocks is read into it
    loader.extHolder = &holder;
    const int layer = data[0] & 0xF;
    if (loader.load(data + 1, size - 1, layer) != OsLwo2Loader::loadOk) return 0;

    if (MeshExt* mesh = loader.getMesh()) {
        // Every corner names a point that exists.
        const uint64_t points = mesh->pointsMap() ? mesh->pointsMap()->size : 0;
        for (uint64_t p = 0; p < mesh->polyCount; ++p)
            for (int32_t k = 0; k < mesh->polys[p].count; ++k)
                if (mesh->polys[p].indices[k] >= points) __builtin_trap();
    }
    TakeNormals normals;
    if (loader.getLayer()) loader.getLayer()->attach_vmaps_to_mesh(normals);
    if (Lwo2SurfaceInfo* info = loader.surfaceInfo())
        for (uint64_t i = 0; i < info->envelopeCount(); ++i)
            for (float t : {-1e30f, -1.0f, 0.0f, 0.5f, 7.25f, 1e30f, std::nanf(""), INFINITY})
                (void)info->envelopeRecord(i)->core.evalEnvelope(t, 0.0f);
    loader.clips.createCache();
    for (int32_t i = -1; i < 8; ++i)
        (void)loader.clips.byIndex(i);
    if (Lwo2SurfaceInfo* info = loader.surfaceInfo()) {
        Lwo2TextureObject object;
        info->countEnvelope(0.5f, object.placement, nullptr);
        MultiByteVornAllocator arena(1 << 16, 0, 8);
        MShaderCompileContext context(&arena);
        Lwo2TextureBuilder builder(context, arena, object);
        RayCore ray;
        std::memset(static_cast<void*>(&ray), 0, sizeof ray);
        ray.hitPoint = vec(0.25f, 0.5f, 0.75f);
        ray.direction = vec(0, 0, -1);
        ray.Ng = vec(0, 0, 1);
        for (OsLwo2Surface* s : info->surfaceTable) {
            if (!s) continue;
            (void)s->lwFlags();
            const OsLwo2Bloks* lists[] = {&s->colorBloks, &s->channels[0].bloks, &s->channels[13].bloks,
                                          &s->further[OsLwo2Surface::furtherClipMap]};
            for (const OsLwo2Bloks* list : lists) {
                Texture* t = builder.getTexture(s, "BaseColor", 0, list->blocks, list->count,
                                                rgb(0.5f, 0.5f, 0.5f), loader.clips, 0);
                rgba c;
                if (t) t->getcol(&c, ray);
            }
        }
    }
    return 0;
}
