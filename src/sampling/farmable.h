// A shared source of fixed-size work elements that the pixel farm hands out to render threads.
// Sources are only ever called under the farm's mutex, so they need no lock of their own.
#pragma once

class Farmable {
public:
    virtual ~Farmable() = default;

    // True while the source can still yield an element.
    virtual bool f_has_elements() = 0;
    // Size in bytes of one element; constant for a source.
    virtual int f_element_size() = 0;
    // Writes the next element into destination; thread is the thread whose batch is being filled.
    virtual void f_drop_next_element(char* destination, int thread) = 0;
    // Rewinds the source to its first element.
    virtual void f_reset_elements() = 0;
};
