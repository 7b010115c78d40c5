// Doubly linked lists whose elements carry their own links: the list is a first and a last
// pointer, the links are members of the element (next and prev unless named otherwise).
#pragma once

template <class T, T* T::*Next = &T::next, T* T::*Prev = &T::prev>
void appendElement(T*& first, T*& last, T* e) {
    e->*Next = nullptr;
    e->*Prev = last;
    if (last)
        last->*Next = e;
    else
        first = e;
    last = e;
}

template <class T, T* T::*Next = &T::next, T* T::*Prev = &T::prev>
void unlinkElement(T*& first, T*& last, T* e) {
    if (e->*Prev)
        e->*Prev->*Next = e->*Next;
    else if (first == e)
        first = e->*Next;
    if (e->*Next)
        e->*Next->*Prev = e->*Prev;
    else if (last == e)
        last = e->*Prev;
    e->*Next = e->*Prev = nullptr;
}
