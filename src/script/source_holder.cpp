// A program text collected from literal texts and files and joined into one text on demand.
#include "script/source_holder.h"

#include <cstring>
#include <new>
#include <vector>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "platform/text_stream.h"

namespace {
bool isBlank(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
} // namespace

SourceHolder::FileEntry::FileEntry(char const* p) : path(p) {
    path.replace('\\', '/');
    path.pathRemoveRootDirFromFilename();
}

unsigned long SourceHolder::FileEntry::read(SourceHolder*, char* buffer, unsigned long room) {
    cext_object* stream = cext_fopen(path.c_str(), "rb");
    if (!stream) return 0;
    uint64_t size = stream->length();
    unsigned long result = static_cast<unsigned long>(size);
    if (buffer) {
        // A file that grew since its length was asked for must not run past the buffer.
        if (size > room || stream->readBytes(buffer, static_cast<unsigned long>(size)) != size) result = 0;
    }
    fclose(stream);
    return result;
}

void SourceHolder::FileEntry::display(PGTextStream& stream, SourceHolder* holder) {
    stream << "  * file   : '" << path.c_str() << "' size : " << read(holder, nullptr, 0) << pgtsEndLine;
}

t_string SourceHolder::FileEntry::get_unique_id() const {
    return t_string("file:") + path;
}

unsigned long SourceHolder::StringEntry::read(SourceHolder*, char* buffer, unsigned long room) {
    unsigned long length = text.length();
    if (buffer) {
        if (length + 1 > room) return 0;
        std::memcpy(buffer, text.c_str(), length + 1);
    }
    return length;
}

void SourceHolder::StringEntry::display(PGTextStream& stream, SourceHolder*) {
    if (hidden) return;
    char head[41];
    unsigned long length = text.length();
    unsigned long shown = length < 40 ? length : 40;
    for (unsigned long i = 0; i < shown; i++)
        head[i] = isBlank(text.c_str()[i]) ? ' ' : text.c_str()[i];
    head[shown] = 0;
    stream << "  * string : " << head;
    if (length > 40) stream << "...";
    stream << " size : " << length << pgtsEndLine;
}

void SourceHolder::add_file(char const* path) {
    list.append(new FileEntry(path));
}

void SourceHolder::add_string(char const* text) {
    list.append(new StringEntry(text));
}

char const* SourceHolder::source() {
    if (joined) return joined;
    delete error;
    error = new t_string("");
    auto fail = [this](Entry* e) {
        *error = "File '";
        *error += e->filename();
        *error += "' not found";
    };
    std::vector<unsigned long> lengths;
    unsigned long total = 0;
    for (auto* n = list.head(); n; n = n->next) {
        unsigned long length = n->item->read(this, nullptr, 0);
        if (length == 0) {
            fail(n->item);
            return nullptr;
        }
        lengths.push_back(length);
        total += length;
    }
    char* text = new (std::nothrow) char[total + 1];
    if (!text) {
        *error = "Out of memory";
        return nullptr;
    }
    text[total] = 0;
    unsigned long offset = 0;
    size_t i = 0;
    for (auto* n = list.head(); n; n = n->next, i++) {
        // An entry whose content changed between the two passes fails like a missing one.
        if (n->item->read(this, text + offset, total + 1 - offset) != lengths[i]) {
            fail(n->item);
            break;
        }
        offset += lengths[i];
    }
    text[total] = 0;
    joined = text;
    qreplace("#include", "//");
    if (!error->isEmpty()) {
        delete[] joined;
        joined = nullptr;
        return nullptr;
    }
    return joined;
}

void SourceHolder::qreplace(char const* pattern, char const* replacement) {
    if (!joined || !pattern || !*pattern || !replacement) return;
    size_t patternLength = std::strlen(pattern);
    size_t count = std::strlen(replacement);
    if (count > patternLength) count = patternLength;
    // Only positions after the last replacement are compared, so a replacement that leaves the
    // pattern in place cannot be matched again; the scan restarts from the start to follow the
    // quotes through the changed text.
    char* last = nullptr;
    char* p = joined;
    while (*p) {
        if (*p == '"' || *p == '\'') {
            char quote = *p++;
            while (*p) {
                if (*p == quote && !(p[-1] == '\\' && p - 1 > joined && p[-2] != '\\')) break;
                p++;
            }
            if (!*p) return; // a string that runs to the end ends the scan
            p++;
            continue;
        }
        if ((!last || p > last) && std::strncmp(p, pattern, patternLength) == 0) {
            std::memcpy(p, replacement, count);
            last = p;
            p = joined;
            continue;
        }
        p++;
    }
}

void SourceHolder::free() {
    list.totalFree();
    delete[] joined;
    joined = nullptr;
    delete error;
    error = nullptr;
}
