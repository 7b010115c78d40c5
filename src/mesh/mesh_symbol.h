// The script symbol of a mesh: one counted use of an editable mesh.
#pragma once

#include "mesh/mesh_ext.h"
#include "script/script_symbol.h"
#include "script/typepointer.h"

class sl_mesh : public ScriptSymbolCore {
public:
    // A new, empty mesh.
    sl_mesh();
    // One use of the given mesh.
    explicit sl_mesh(MeshExt* m);
    ~sl_mesh() override;

    using ScriptSymbolCore::get;
    bool get(typepointer<MeshExt>& out) const override {
        out = mesh;
        return true;
    }
    // Removes the mesh's polygons and tags.
    bool clear() override;
    // index ~0ul (all): every tag with a header and the total; otherwise that tag.
    int info(Parser& parser, PGTextStream& stream, int level, unsigned long index) override;
    int getType() const override { return sstMesh; }
    ScriptSymbolCore* clone() const override { return new sl_mesh; }
    datatype* allocCopy(DtAllocator*) const override { return new sl_mesh(mesh.get()); }

    typepointer<MeshExt> mesh;
};
