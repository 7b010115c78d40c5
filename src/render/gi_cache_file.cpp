// The GI cache file: the tags "VORN" (written as "BAD_" until the file is complete) and "gisF",
// then one hunk per global-illumination structure ("IRGR" irradiance cache, "PHOT" photon maps,
// "NRGY" energy of the object groups, "SSSR" scattering samples), each written and read by the
// structure's owner.
#include <cerrno>
#include <cstring>

#include "cext/cext_file_replacer.h"
#include "cext/cext_fsm.h"
#include "cext/cext_hunk.h"
#include "core/terminate_request.h"
#include "gi/irradiance_octree.h"
#include "gi/photon_data.h"
#include "scene/render_host.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/scene_holder.h"
#include "surfaces/sss_data.h"

namespace {

constexpr int tagOf(char const (&t)[5]) {
    return (static_cast<int>(static_cast<unsigned char>(t[0])) << 24) |
           (static_cast<unsigned char>(t[1]) << 16) | (static_cast<unsigned char>(t[2]) << 8) |
           static_cast<unsigned char>(t[3]);
}

constexpr int tagVorn = tagOf("VORN"), tagBad = tagOf("BAD_"), tagFormat = tagOf("gisF"),
              tagIrradiance = tagOf("IRGR"), tagPhotons = tagOf("PHOT"), tagEnergy = tagOf("NRGY"),
              tagScattering = tagOf("SSSR");

} // namespace

int Scene::saveGis(char const* fileName, int flags) {
    if (!fileName) return 1;
    PGTextStream& out = pout();
    errno = 0;
    cext_object* s = cext_fopen(fileName, "wb");
    if (!s) {
        // An open that gave up waiting for a pipe's reader at the request to terminate: the
        // script's interruption says it.
        if (terminate_request::pending()) return 0;
        out << "!!! Cannot create GI file '" << fileName << "'";
        if (errno != 0) {
            char reason[128];
            out << ": " << cextErrorText(errno, reason, sizeof reason);
        }
        out << pgtsEndLine;
        return 0;
    }
    out << "*** Saving GI file '" << fileName << "' ..." << pgtsFlush;
    s->write(tagBad);
    s->write(tagFormat);
    {
        cextHunkWriter h(s, tagIrradiance);
        irradiance_->ilumtree_save(s);
    }
    {
        cextHunkWriter h(s, tagPhotons);
        photons_->save(s, static_cast<char>(flags & 1));
    }
    {
        cextHunkWriter h(s, tagEnergy);
        sh().save(s, flags);
    }
    {
        cextHunkWriter h(s, tagScattering);
        scattering_->scattering_save(s, static_cast<char>((flags >> 1) & 1));
    }
    s->seek(0ul);
    s->write(tagVorn);
    if (fcloseChecked(s) != 0) {
        if (terminate_request::pending()) {
            out << pgtsEndLine;
            return 0;
        }
        out << pgtsEndLine << "!!! Cannot save GI file '" << fileName
            << "': the data could not all be written" << pgtsEndLine;
        return 0;
    }
    out << "*** Saved GI file '" << fileName << "'" << pgtsEndLine;
    return 1;
}

// A file that cannot be read, or holds values no render could use, is warned of ("**! "), not
// failed: the render goes on and makes the caches it lacks itself.
int Scene::loadGis(char const* fileName, RenderView& view) {
    if (!fileName) return 0;
    PGTextStream& out = pout();
    cext_object* s = w.fopen(fileName);
    if (!s) {
        out << "**! Global illumination file '" << fileName << "' not found" << pgtsEndLine;
        out << "**! Cannot load GI file '" << fileName << "'" << pgtsEndLine;
        return 0;
    }
    auto fail = [&](char const* why) {
        if (why) out << why << fileName << ")." << pgtsEndLine;
        out << "**! Cannot load GI file '" << fileName << "'" << pgtsEndLine;
        fclose(s);
        return 0;
    };
    int word = 0;
    s->read(&word);
    if (!s->ok() || word != tagVorn) return fail("**! Bad file format (");
    s->read(&word);
    if (!s->ok() || word != tagFormat) return fail("**! Bad file version (");
    out << "*** Loading GI file '" << fileName << "' ..." << pgtsFlush;
    for (;;) {
        if (s->tell() >= s->length()) {
            out << "*** Loaded GI file '" << fileName << "'" << pgtsEndLine;
            fclose(s);
            return 1;
        }
        // A header that cannot be read, or a length beyond the file's end, is a cut file.
        cextHunkSkipper h(s, true);
        if (!s->ok()) {
            out << pgtsEndLine << "**! GI file truncated" << pgtsEndLine;
            return fail(nullptr);
        }
        bool read = true;
        // A body whose values no render could use (not finite, a radius of 0 or less) is
        // refused by its reader with the reason, and the structure keeps what it held.
        char const* refused = nullptr;
        if (h.tag == tagIrradiance) {
            read = irradiance_->ilumtree_load(s) == 1;
            if (!read && !irradiance_->loadError().isEmpty()) refused = irradiance_->loadError().c_str();
        } else if (h.tag == tagPhotons) {
            read = photons_->load(s, view, h.bodyLength) == 1;
            if (!read) refused = photons_->loadError;
        } else if (h.tag == tagEnergy) {
            // An empty hunk (as files without energy records were once written) holds no group.
            read = !h.bodyLength || sh().load(s, 0) == 1;
        } else if (h.tag == tagScattering) {
            read = !h.bodyLength || scattering_->scattering_load(s) == 1;
        } else {
            out << pgtsEndLine << "**! Unknown GI file hunk ";
            out.printHunkId(h.tag);
            out << "/" << static_cast<unsigned long>(h.bodyLength) << pgtsEndLine;
        }
        if (refused) {
            out << pgtsEndLine << "**! Bad GI file '" << fileName << "': " << refused << pgtsEndLine;
            return fail(nullptr);
        }
        if (!read || !s->ok() || h.checkHunk()) {
            long long difference = static_cast<long long>(s->tell()) - static_cast<long long>(h.bodyStart) -
                                   static_cast<long long>(h.bodyLength);
            out << pgtsEndLine << "**! Hunk ";
            out.printHunkId(h.tag);
            out << "/" << static_cast<unsigned long>(h.bodyLength) << " misaligned ("
                << static_cast<int>(read && s->ok() ? difference : -static_cast<long long>(h.bodyLength))
                << ")" << pgtsEndLine;
            return fail(nullptr);
        }
    }
}
