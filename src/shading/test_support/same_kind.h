// Test helper: whether a product is of the same most-derived class as a probe object. The build
// has no run-time type information; two objects of one polymorphic class share their operation
// table, whose address the object starts with.
#pragma once

template <class A, class B> bool sameKind(A const* object, B const& probe) {
    return object && *reinterpret_cast<void* const*>(object) == *reinterpret_cast<void* const*>(&probe);
}
