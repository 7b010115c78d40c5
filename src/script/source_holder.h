// A program text collected from literal texts and files, joined in order into one NUL-terminated
// text on demand. Every "#include" directive of the joined text is turned into a line comment,
// because a piece must not pull in another one by itself.
#pragma once

#include "core/dlister.h"
#include "core/t_string.h"

class PGTextStream;

class SourceHolder {
public:
    class Entry {
    public:
        virtual ~Entry() = default;
        // The file name of the entry ("" for a literal text).
        virtual char const* filename() const { return ""; }
        // The entry's length. With a buffer, also copies the content there, writing at most room
        // bytes; the result is then 0 when the content could not be had whole.
        virtual unsigned long read(SourceHolder* holder, char* buffer, unsigned long room) = 0;
        virtual void display(PGTextStream& stream, SourceHolder* holder) = 0;
        virtual t_string get_unique_id() const { return t_string(); }
    };

    class FileEntry : public Entry {
    public:
        // The path is stored with "\" made "/" and "name/.." components collapsed.
        explicit FileEntry(char const* path);
        char const* filename() const override { return path.c_str(); }
        unsigned long read(SourceHolder* holder, char* buffer, unsigned long room) override;
        void display(PGTextStream& stream, SourceHolder* holder) override;
        t_string get_unique_id() const override;

        t_string path;
    };

    class StringEntry : public Entry {
    public:
        explicit StringEntry(char const* source) : text(source) {}
        unsigned long read(SourceHolder* holder, char* buffer, unsigned long room) override;
        void display(PGTextStream& stream, SourceHolder* holder) override;

        t_string text;
        bool hidden = false;
    };

    SourceHolder() = default;
    ~SourceHolder() { free(); }
    SourceHolder(SourceHolder const&) = delete;
    SourceHolder& operator=(SourceHolder const&) = delete;

    void add_file(char const* path);
    void add_string(char const* text);
    // The joined text, built on the first call and kept (entries added later are not included
    // until free()); null on failure, with the error text set.
    char const* source();
    // Overwrites the start of every match of the pattern outside quoted strings with the
    // replacement (as many characters as the shorter of the two has).
    void qreplace(char const* pattern, char const* replacement);
    // Deletes every entry, the joined text and the error text; the holder can be filled again.
    void free();

    // "" when the last join succeeded (or none was tried).
    char const* errorText() const { return error ? error->c_str() : ""; }
    dlister<Entry> const& entries() const { return list; }

private:
    dlister<Entry> list;
    char* joined = nullptr;
    t_string* error = nullptr;
};
