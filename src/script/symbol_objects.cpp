// Script symbols that stand for scene objects: their links, members and descriptions.
#include "script/symbol_objects.h"

#include "platform/text_stream.h"
#include "script/dt_geometry.h"
#include "script/keyword_tables.h"
#include "script/parse_tools.h"
#include "script/parser.h"
#include "script/script_tokens.h"
#include "script/shader_node.h"
#include "script/vertex_map_base.h"

// ---------------------------------------------------------------- shared objects

bool symbol_share_linked::setsharedlink(SharedHolderLinkBase const& newLink) {
    // An empty link is accepted too: the old use is released and the symbol then holds nothing.
    link.assign(newLink);
    return true;
}

long sl_bitmap::member(Parser const& parser, char const* name) {
    return lookupMember(parser, &ScriptTokens::parser_bitmap_methods, __parser_bitmap_methods, name);
}

// A non-zero argument count fails with the stack untouched, while an unknown id or a missing size
// fails after the three entries have been taken off.
bool sl_bitmap::execute(Parser& parser, parser_func f) {
    if (f != pf_member) return DtRoot::execute(parser, f);
    // The stack holds, from the top: the argument count, the member id, this symbol.
    if (parser.peekNumber(0) != 0) return false;
    const int64_t id = parser.peekNumber(1);
    // Removing the entries may release the last use of this core: keep the
    // bitmap alive through a link of our own.
    SharedHolderLinkRaw held;
    held.assign(link);
    // From here on this symbol may be gone, so the code below uses just the locals and the parser;
    // the id had to be read before this call.
    parser.get(3);
    if (id != 1) return false;
    SharedHolderEntry* entry = held.entry();
    int size[2] = {0, 0};
    // The entry is null for an empty link and for a bare object, and an entry that keeps the
    // default bitmapSize() returns false.
    if (!entry || !entry->bitmapSize(size)) return false;
    Vorn::Vector v;
    v.v[0] = size[0];
    v.v[1] = size[1];
    // Two components are in use: a 640 by 480 bitmap gives (640, 480).
    v.len = 2;
    parser.putValue(DtVector(v));
    return true;
}

int sl_bitmap::info(Parser&, PGTextStream& stream, int, unsigned long) {
    SharedHolderLinkRaw held;
    held.assign(link);
    // The level is fixed at 1, whatever the caller passed; without an entry nothing is printed and
    // the result is still 1.
    if (SharedHolderEntry* entry = held.entry()) entry->displayBitmap(stream, nullptr, 1);
    return 1;
}

int sl_vertexmap::info(Parser&, PGTextStream& stream, int, unsigned long) {
    VmapLink held;
    held.assign(link);
    if (VertexMapBase* map = vertexMapBaseOf(held))
        stream << "    size=" << static_cast<unsigned long>(map->size) << " dim=" << map->dimension
               << pgtsEndLine;
    return 1;
}

bool sl_sharedObject::get(SharedLinkAuto<Bitmap>& out) const {
    // The object is reached through the symbol's own link; this second link adds a use so that a
    // counted object outlives the call even if the symbol lets go of it meanwhile.
    SharedHolderLinkRaw held;
    held.assign(link);
    MiscSharedObject* o = object();
    return o && o->get(out);
}

bool sl_sharedObject::get(SharedLinkAuto<DisplaceMap>& out) const {
    SharedHolderLinkRaw held;
    held.assign(link);
    MiscSharedObject* o = object();
    return o && o->get(out);
}

bool sl_sharedObject::get(Texture*& out, ObjectHolder* group) const {
    SharedHolderLinkRaw held;
    held.assign(link);
    MiscSharedObject* o = object();
    // With an empty link the result is false and out is left as it was.
    return o && o->get(out, group);
}

int sl_sharedObject::info(Parser& parser, PGTextStream& stream, int level, unsigned long index) {
    SharedHolderLinkRaw held;
    held.assign(link);
    if (MiscSharedObject* o = object()) {
        stream << "    " << o->getTypeName() << pgtsEndLine;
        o->info(parser, stream, level, index);
    }
    return 1;
}

// ---------------------------------------------------------------- counted objects

sl_shaderNode::~sl_shaderNode() {}

bool sl_shaderNode::get(typepointer<MTexture>& out) const {
    if (!node) return false;
    MTexture* t = node->isMTexture();
    // A node of another kind sets out to null and returns false, whereas a symbol without a node
    // leaves out untouched.
    out.set(t);
    return t != nullptr;
}

bool sl_shaderNode::get(typepointer<MSurface>& out) const {
    if (!node) return false;
    MSurface* s = node->isMSurface();
    out.set(s);
    return s != nullptr;
}

bool sl_shaderNode::clear() {
    // The symbol keeps its node, and copies made by allocCopy() share it, so they see it cleared
    // as well.
    if (node) node->clear();
    return true;
}

bool sl_animob::get(Parser&, t_string& out) const {
    if (item)
        out = item->name;
    else
        out.free();
    return true;
}

int sl_animob::info(Parser&, PGTextStream& stream, int level, unsigned long) {
    AnimObject* o = item.get();
    if (!o) return 1;
    // Level 1 prints the keys and stops; the name and description belong to the other levels.
    if (level == 1) {
        // Items with motion keys show them; the others say they have none.
        o->showEnvelopeKeys(stream);
        return 1;
    }
    stream << "    name=" << o->name.c_str() << pgtsEndLine;
    o->displayObjectInfo(stream);
    return 1;
}

sl_group::~sl_group() {
    // Copies are made with the flag off, so they do not delete the group again. The handle member
    // is destroyed after this body, so its use is still held during the call.
    if (deleteGroup && handle) handle->delHolder();
}

bool sl_group::get(typepointer<ObjectHolderPointer>& out) const {
    if (!handle) return false;
    out = handle;
    return true;
}

bool sl_group::get(Parser&, t_string& out) const {
    // Unlike the handle getter, this succeeds without a handle, and it empties out so that no
    // earlier text remains.
    if (handle)
        out = handle->name;
    else
        out.free();
    return true;
}
