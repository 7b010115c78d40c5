// Shared objects of other kinds (such as a simulated water height map) that a
// script holds under a name: they may hand out a bitmap, a displacement map or
// a texture of their own. The scene's object kinds build on this class.
#pragma once

#include "script/shared_link.h"

class Parser;
class ObjectHolder;
class Texture;
class Bitmap;
class DisplaceMap;
class PhySky;
class SimpleWaterHeightMapSimulation;
class IESLightData;

class MiscSharedObject : public SharedCountedObject {
public:
    virtual const char* getTypeName() const = 0;
    // Writes the object's details (nothing by default).
    virtual void info(Parser& parser, PGTextStream& stream, int level, unsigned long index) {
        (void)parser;
        (void)stream;
        (void)level;
        (void)index;
    }
    // The object as a physical sky, null for other kinds.
    virtual PhySky* getPhySky() { return nullptr; }
    // The object as a water simulation, null for other kinds.
    virtual SimpleWaterHeightMapSimulation* getWater() { return nullptr; }
    // The object as a photometric profile, null for other kinds.
    virtual IESLightData* getIESLightData() { return nullptr; }
    virtual bool get(SharedLinkAuto<Bitmap>& out) {
        (void)out;
        return false;
    }
    virtual bool get(SharedLinkAuto<DisplaceMap>& out) {
        (void)out;
        return false;
    }
    virtual bool get(Texture*& out, ObjectHolder* group) {
        (void)out;
        (void)group;
        return false;
    }
    // Stores the object's flags word (nothing by default).
    virtual void setFlags(int f) { (void)f; }
};
