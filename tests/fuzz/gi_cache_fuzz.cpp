// GI cache files: the input is written to a file and loaded into a fresh scene, whose every
// hunk reader (irradiance cache, photon maps, the groups' energy records) must refuse what is
// malformed without running past its data. The scene's default group holds three objects whose
// surface keeps energy grids, so that energy records get as far as the record reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "fuzz_support.h"
#include "script_run.h"
#include "render/render_view.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "shapes/shape_plane_sphere.h"
#include "surfaces/surface.h"

namespace {

class GridSurface : public Surface {
public:
    int nrgHandle(NrgHandleInfo& info) override {
        return info.mode == NrgHandleInfo::opPrepare ? 1 : nrgHandleDefaultIo(info);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzFileSystem();
    static std::string path = "/tmp/vorn_gi_fuzz_" + std::to_string(getpid()) + ".gi";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    runScript([&](VornScriptParser& parser) {
        Scene& scene = parser.sc();
        static ShapeSphere spheres[3] = {{vec(0, 0, 0), 1}, {vec(3, 0, 0), 1}, {vec(6, 0, 0), 1}};
        static GridSurface surface;
        for (ShapeSphere& s : spheres)
            scene.sh().uh()->addObject(&s, &surface, nullptr, 0);
        scene.loadGis(path.c_str(), *scene.getDefaultView());
    });
    return 0;
}
