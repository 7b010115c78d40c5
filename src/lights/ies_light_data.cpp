// Photometric profiles: reading and writing their text files, the candela table, and the lights
// a profile turns into.
#include "lights/ies_light_data.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <new>
#include <string>
#include <vector>

#include "cext/cext_fsm.h"
#include "cext/file_cache_key.h"
#include "core/terminate_request.h"
#include "cext/cext_stream.h"
#include "scene/render_host.h"
#include "lights/light_settings.h"
#include "lights/area_lights.h"
#include "lights/light_anim.h"
#include "lights/light_anim_filter.h"
#include "lights/low_level_anim_info.h"
#include "lights/point_lights.h"
#include "lights/shape_lights.h"
#include "scene/object_holder.h"
#include "shading/texture_filters.h"
#include "shapes/shape_rectangle.h"
#include "platform/text_stream.h"
#include "shapes/ray_core.h"
#include "render/scene.h"
#include "scene/named_object_holder.h"
#include "core/math_constants.h"

namespace {

const char* const iesKeywords[] = {"LUMCAT", "LUMINAIRE", "MANUFAC", "LAMP",   "OTHER",
                                   "MORE",   "RawInfo",   "NONE",    "INCLUDE"};

int keywordId(std::string const& word) {
    for (int i = 0; i < 9; ++i)
        if (word == iesKeywords[i]) return i + 1;
    return 0;
}

constexpr float feet = 0.3048f;
// A profile's text is small (tables of a few hundred angles); anything far larger is not one.
constexpr uint64_t maxFileBytes = 64ull << 20;
// Lines are read as the format's 1024-byte records.
constexpr size_t lineLimit = 1023;

// The whole stream, at most maxFileBytes; false when it is longer or the program is asked to end.
bool readAll(cext_object* stream, std::string& out) {
    char buffer[16384];
    for (;;) {
        // A device or an endless stream stops at a terminate request, as at the bound.
        if (terminate_request::pending()) return false;
        uint64_t n = stream->readBytes(buffer, sizeof buffer);
        if (n == 0) return true;
        if (out.size() + n > maxFileBytes) return false;
        out.append(buffer, static_cast<size_t>(n));
    }
}

// Reads numbers from the text after the header: blanks, line ends and commas separate them.
class NumberReader {
public:
    NumberReader(std::string const& text, size_t from) : t_(text), at_(from) {}
    bool number(double& v) {
        while (at_ < t_.size() && (std::isspace(static_cast<unsigned char>(t_[at_])) || t_[at_] == ','))
            ++at_;
        if (at_ >= t_.size()) return false;
        char const* start = t_.c_str() + at_;
        char* end = nullptr;
        v = std::strtod(start, &end);
        if (end == start) return false;
        at_ += static_cast<size_t>(end - start);
        // NaN and infinities are no photometric values.
        return std::isfinite(v);
    }
    bool number(float& v) {
        double d;
        if (!number(d) || std::fabs(d) > 3.0e38) return false;
        v = static_cast<float>(d);
        return true;
    }
    bool integer(int32_t& v) {
        double d;
        if (!number(d) || d < -2147483648.0 || d > 2147483647.0) return false;
        v = static_cast<int32_t>(d);
        return true;
    }
    // An upper bound of the numbers left: every number takes at least two characters but the last.
    size_t left() const { return (t_.size() - std::min(at_, t_.size())) / 2 + 1; }
    size_t position() const { return at_; }
    // The line (from 1) where the next number starts; at the end of the text, the last line.
    size_t line() const {
        size_t at = next();
        if (at >= t_.size()) at = t_.size() > 0 && t_.back() == '\n' ? t_.size() - 1 : t_.size();
        size_t n = 1;
        for (size_t i = 0; i < at; ++i)
            if (t_[i] == '\n') ++n;
        return n;
    }
    bool atEnd() const { return next() >= t_.size(); }

private:
    size_t next() const {
        size_t at = at_;
        while (at < t_.size() && (std::isspace(static_cast<unsigned char>(t_[at])) || t_[at] == ','))
            ++at;
        return at;
    }

public:
private:
    std::string const& t_;
    size_t at_;
};

// Reads a tilt block (geometry, count, angles, factors) into the profile; false on a missing number.
bool readTilt(NumberReader& r, int32_t& geometry, float*& tilt, unsigned long& count) {
    int32_t n = 0;
    if (!r.integer(geometry) || !r.integer(n) || n < 0 || static_cast<size_t>(n) * 2 > r.left()) return false;
    float* t = new (std::nothrow) float[2 * static_cast<size_t>(n) + 1];
    if (!t) return false;
    bool ok = true;
    for (int32_t i = 0; i < n && ok; ++i)
        ok = r.number(t[2 * i]);
    for (int32_t i = 0; i < n && ok; ++i)
        ok = r.number(t[2 * i + 1]);
    if (!ok) {
        delete[] t;
        return false;
    }
    delete[] tilt;
    tilt = t;
    count = static_cast<unsigned long>(n);
    return true;
}

std::string trimmed(std::string const& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

void fixedLabel(PGTextStream& out, const char* label) {
    char text[16];
    std::snprintf(text, sizeof text, "     %-10s", label);
    out << text;
}

void rangeLine(PGTextStream& out, const char* label, float const* angles, unsigned long n,
               const char* ending) {
    if (n == 0) return;
    fixedLabel(out, label);
    out << ": (" << angles[0] << "-" << angles[n - 1] << ")/" << n << " ";
    // The angles against their indices: evenly spaced ones collapse to two breakpoints.
    SampleDeUniformizer map;
    SampleDeUniformizer::InitialData data;
    data.xs = angles;
    map.initRanges(n, data);
    if (map.count() < 3)
        out << "linear";
    else
        out << "nonlinear (" << static_cast<unsigned long>(map.count() - 1) << ending;
    out << pgtsEndLine;
}

} // namespace

struct IESLightData::TableEntry : public SharedHolderEntry {
    BitmapFloatGray bitmap;
    void lastUseReleased() override { delete this; }
};

IESLightData::IESLightData() {
    clear();
}

BitmapFloatGray const* IESLightData::table() const {
    return table_ ? &table_->bitmap : nullptr;
}

IESLightData::~IESLightData() {
    clear();
}

void IESLightData::getTypeNameFromFilename(char const* file, t_string& out) {
    out = "ies:";
    out += file ? file : "";
}

SharedHolderLinkBase IESLightData::getHolderLink() {
    if (entry) {
        SharedHolderLinkBase link(static_cast<SharedHolderEntry*>(entry));
        link.changeUseCountAndDelete(+1);
        return link;
    }
    addUse();
    return SharedHolderLinkBase(this, 0);
}

bool IESLightData::get(SharedLinkAuto<Bitmap>& out) {
    if (!table_) return false;
    out.assign(SharedHolderLinkBase(table_));
    return true;
}

bool IESLightData::get(Texture*& out, ObjectHolder* group) {
    (void)group;
    out = getTexture(nullptr, 0);
    return out != nullptr;
}

void IESLightData::clear() {
    year = 0;
    for (t_string& t : texts)
        t = "";
    if (table_) {
        // The profile's own use; links handed out keep the table until they go.
        SharedHolderLinkBase(table_).changeUseCountAndDelete(-1);
        table_ = nullptr;
    }
    delete[] tilt;
    tilt = nullptr;
    tiltCount = 0;
    delete[] verticalAngles;
    verticalAngles = nullptr;
    verticalCount = 0;
    delete[] horizontalAngles;
    horizontalAngles = nullptr;
    horizontalCount = 0;
    delete texture_;
    texture_ = nullptr;
    for (TextureIES* t : owned_)
        delete t;
    owned_.clear();
}

void IESLightData::appendKeyWord(std::string& text, std::string const& line) {
    std::string s = trimmed(line);
    if (s.empty()) return;
    for (char& c : s)
        if (static_cast<unsigned char>(c) > 127) c = '?';
    if (!text.empty()) text += ' ';
    text += s;
}

int IESLightData::loadTilt(cext_object* stream) {
    if (!stream) return 0;
    std::string text;
    if (!readAll(stream, text)) return 0;
    NumberReader r(text, 0);
    return readTilt(r, lampToLuminaireGeometry, tilt, tiltCount) ? 1 : 0;
}

int IESLightData::load(RenderHost& instance, cext_object* stream) {
    (void)instance;
    loadError = "";
    auto fail = [this](std::string const& why) {
        loadError = why.c_str();
        return 0;
    };
    // "<what> missing: the file ends at line <n>" or "<what> is not a finite number (line <n>)".
    auto badNumber = [&fail](NumberReader const& r, std::string const& what) {
        if (r.atEnd()) return fail(what + " missing: the file ends at line " + std::to_string(r.line()));
        return fail(what + " is not a finite number (line " + std::to_string(r.line()) + ")");
    };
    if (!stream) return fail("file not found");
    std::string text;
    if (!readAll(stream, text))
        return fail(terminate_request::pending()
                        ? "reading interrupted"
                        : "file larger than " + std::to_string(maxFileBytes) + " bytes");
    // The keyword texts as they grow; copied into texts once the header is read.
    std::string words[kwRawInfo];
    for (int i = 0; i < kwRawInfo; ++i)
        if (texts[i].c_str()) words[i] = texts[i].c_str();
    size_t at = 0;
    int last = 0;
    bool first = true, tiltSeen = false;
    while (at < text.size() && !tiltSeen) {
        // One record: up to the line end or the record length.
        size_t end = at;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r' && end - at < lineLimit)
            ++end;
        std::string line = text.substr(at, end - at);
        at = end;
        if (at < text.size() && text[at] == '\r') ++at;
        if (at < text.size() && text[at] == '\n') ++at;
        size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t'))
            ++lead;
        line.erase(0, lead);
        bool const wasFirst = first;
        first = false;
        if (!line.empty() && line[0] == '[') {
            size_t close = line.find(']');
            if (close == std::string::npos) continue;
            int id = keywordId(line.substr(1, close - 1));
            std::string rest = line.substr(close + 1);
            if (id == kwMore) {
                if (last) appendKeyWord(words[last - 1], rest);
            } else if (id >= kwLumcat && id <= kwRawInfo) {
                appendKeyWord(words[id - 1], rest);
                last = id;
            }
            continue;
        }
        if (line.compare(0, 5, "TILT=") == 0) {
            std::string value = trimmed(line.substr(5));
            int id = keywordId(value);
            if (id == kwInclude) {
                NumberReader r(text, at);
                if (!readTilt(r, lampToLuminaireGeometry, tilt, tiltCount))
                    return fail("tilt data (geometry, count, angles and factors) incomplete or bad by line " +
                                std::to_string(r.line()));
                at = r.position();
            } else if (id != kwNone) {
                // Tilt data in another file: the name comes from the file itself, and a profile
                // must not make the renderer open what it names (elsewhere on the disk or on the
                // network). Such profiles are refused.
                return fail("TILT=" + value +
                            " names another file; only TILT=NONE and TILT=INCLUDE are read");
            }
            tiltSeen = true;
            break;
        }
        if (wasFirst && line.compare(0, 5, "IESNA") == 0) {
            size_t lm = line.find(":LM-63-", 5);
            if (lm != std::string::npos)
                year = std::atoi(line.c_str() + lm + 7);
            else if (line.size() > 5 && std::isdigit(static_cast<unsigned char>(line[5])))
                year = std::atoi(line.c_str() + 5) + 1900;
            continue;
        }
        appendKeyWord(words[kwRawInfo - 1], line);
    }
    for (int i = 0; i < kwRawInfo; ++i)
        texts[i] = words[i].c_str();
    if (!tiltSeen) return fail("no TILT= line");
    if (year == 0) year = 1986;

    NumberReader r(text, at);
    float multiplier = 1.0f, dropped = 0.0f;
    int32_t nv = 0, nh = 0, units = 0;
    // The lamp and opening data after the TILT line: thirteen numbers in this order.
    struct Field {
        const char* name;
        float* real;
        int32_t* whole;
    } const fields[] = {{"number of lamps", nullptr, &lamps},
                        {"lumens per lamp", &lumensPerLamp, nullptr},
                        {"candela multiplier", &multiplier, nullptr},
                        {"number of vertical angles", nullptr, &nv},
                        {"number of horizontal angles", nullptr, &nh},
                        {"photometric type", nullptr, &photometricType},
                        {"units type", nullptr, &units},
                        {"width", &width, nullptr},
                        {"length", &length, nullptr},
                        {"height", &height, nullptr},
                        {"ballast factor", &ballastFactor, nullptr},
                        {"ballast-lamp photometric factor", &dropped, nullptr},
                        {"input watts", &inputWatts, nullptr}};
    int index = 0;
    for (Field const& f : fields) {
        ++index;
        if (f.real ? !r.number(*f.real) : !r.integer(*f.whole))
            return badNumber(r, std::string(f.name) + " (number " + std::to_string(index) +
                                    " of 13 after TILT)");
    }
    if (units == 1) {
        width *= feet;
        length *= feet;
        height *= feet;
    }
    // Counts are bounded by the numbers the file still holds: angles and the whole table.
    if (nv < 1 || nh < 1)
        return fail("angle counts " + std::to_string(nv) + " vertical and " + std::to_string(nh) +
                    " horizontal: each must be at least 1");
    uint64_t const needed = static_cast<uint64_t>(nv) + static_cast<uint64_t>(nh) +
                            static_cast<uint64_t>(nv) * static_cast<uint64_t>(nh);
    if (needed > r.left())
        return fail(std::to_string(nv) + " vertical and " + std::to_string(nh) + " horizontal angles need " +
                    std::to_string(needed) + " numbers; the file holds fewer from line " +
                    std::to_string(r.line()));
    verticalAngles = new (std::nothrow) float[static_cast<size_t>(nv)];
    horizontalAngles = new (std::nothrow) float[static_cast<size_t>(nh)];
    if (!verticalAngles || !horizontalAngles) return fail("out of memory");
    verticalCount = static_cast<unsigned long>(nv);
    horizontalCount = static_cast<unsigned long>(nh);
    for (unsigned long i = 0; i < verticalCount; ++i)
        if (!r.number(verticalAngles[i]))
            return badNumber(r, "vertical angle " + std::to_string(i + 1) + " of " + std::to_string(nv));
    for (unsigned long i = 0; i < horizontalCount; ++i)
        if (!r.number(horizontalAngles[i]))
            return badNumber(r, "horizontal angle " + std::to_string(i + 1) + " of " + std::to_string(nh));
    table_ = new (std::nothrow) TableEntry;
    if (!table_) return fail("out of memory");
    table_->useCount = 1;
    table_->bitmap.alloc(nv, nh);
    if (!table_->bitmap.ok()) return fail("out of memory");
    table_->bitmap.set(0.0f);
    float const scale = multiplier * math::invFourPi;
    // Far below the largest float, so that the light's power summed over the table stays finite.
    float const maxScaledCandela = 1e30f;
    for (int32_t j = 0; j < nh; ++j)
        for (int32_t i = 0; i < nv; ++i) {
            float v;
            if (!r.number(v))
                return badNumber(r, "candela value " + std::to_string(static_cast<uint64_t>(j) * nv + i + 1) +
                                        " of " + std::to_string(static_cast<uint64_t>(nv) * nh));
            // A candela value the multiplier lifts past single precision makes the light's power
            // infinite, and the sampling weights built on it leave the scene black.
            float const scaled = v * scale;
            if (!std::isfinite(scaled) || std::fabs(scaled) > maxScaledCandela) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "candela value %g times the candela multiplier %g is too large (at most 1e+30 "
                              "after the multiplier)",
                              static_cast<double>(v), static_cast<double>(multiplier));
                return fail(text);
            }
            table_->bitmap.at(i, j).v = scaled;
        }
    return 1;
}

const char* IESLightData::shapeName(float w, float l, float h) {
    if (w == 0.0f && l == 0.0f && h == 0.0f) return "point";
    if (w >= 0.0f && l >= 0.0f && h >= 0.0f) return "rectangle";
    if (w < 0.0f && l == 0.0f && h == 0.0f) return "circle";
    if (w < 0.0f && l == 0.0f && h < 0.0f) return "sphere";
    if (w < 0.0f && l == 0.0f && h > 0.0f) return "verticalCylinder";
    if (w == 0.0f && l >= 0.0f && h < 0.0f) return "horizontalCylinderAlongWidth";
    if (w > 0.0f && l == 0.0f && h < 0.0f) return "horizontalCylinderAlongLength";
    if (w < 0.0f && l > 0.0f && h >= 0.0f) return "ellipseAlongWidth";
    if (w >= 0.0f && l < 0.0f && h >= 0.0f) return "ellipseAlongLength";
    if (w < 0.0f && l > 0.0f && h < 0.0f) return "ellipsoidAlongWidth";
    if (w >= 0.0f && l < 0.0f && h < 0.0f) return "ellipsoidAlongLength";
    return "unknown";
}

int IESLightData::geometryDimensions(vec* dims, char* order) const {
    float d[3] = {std::fabs(width), std::fabs(length), std::fabs(height)};
    char o[3] = {0, 1, 2};
    std::stable_sort(o, o + 3, [&](char a, char b) { return d[int(a)] > d[int(b)]; });
    int nonZero = (d[0] != 0.0f) + (d[1] != 0.0f) + (d[2] != 0.0f);
    int count = d[int(o[0])] == 0.0f ? 0 : nonZero;
    const char* shape = shapeName(width, length, height);
    if (!std::strcmp(shape, "circle"))
        count = 2;
    else if (!std::strcmp(shape, "sphere") || !std::strcmp(shape, "verticalCylinder") ||
             !std::strncmp(shape, "horizontalCylinder", 18) || !std::strncmp(shape, "ellipsoid", 9))
        count = 3;
    // A zero dimension the shape needs takes the last non-zero one before it (a circle of width
    // -d is d x d).
    float lastNonZero = 0.0f;
    for (int i = 0; i < count; ++i) {
        float& v = d[int(o[i])];
        if (v == 0.0f)
            v = lastNonZero;
        else
            lastNonZero = v;
    }
    if (dims) *dims = vec(d[0], d[1], d[2]);
    if (order) std::memcpy(order, o, 3);
    return count;
}

void IESLightData::buildTexture(TextureIES& t, int flags) const {
    buildReSampler(t.vertical, verticalAngles, verticalCount, (flags & flagLoopH) ? 180 : 0);
    buildReSampler(t.horizontal, horizontalAngles, horizontalCount, (flags & flagLoopV) ? 0 : 360);
    t.horizontal.reSeamLoop(0.0f, math::pi, -math::twoPi);
}

Texture* IESLightData::getTexture(ObjectHolder* holder, int flags) {
    if (!table_) return nullptr;
    if (!holder || !(flags & (flagLoopH | flagLoopV))) {
        if (!texture_) {
            texture_ = new (std::nothrow) TextureIES(this);
            if (texture_) buildTexture(*texture_, flags);
        }
        return texture_;
    }
    // Textures of other resampling live as long as the profile (their lights keep it linked).
    auto* t = new (std::nothrow) TextureIES(this);
    if (!t) return nullptr;
    buildTexture(*t, flags);
    owned_.push_back(t);
    return t;
}

void IESLightData::info(Parser& parser, PGTextStream& out, int level, unsigned long index) {
    (void)parser;
    (void)level;
    (void)index;
    if (!table_) return;
    rangeLine(out, "H range", verticalAngles, verticalCount, " ranges)");
    rangeLine(out, "V range", horizontalAngles, horizontalCount, " ranges )");
    fixedLabel(out, "GonioType");
    out << ": "
        << (photometricType == 1   ? "C"
            : photometricType == 2 ? "B"
            : photometricType == 3 ? "A"
                                   : "")
        << pgtsEndLine;
    vec dims;
    char order[3];
    int count = geometryDimensions(&dims, order);
    fixedLabel(out, "Shape");
    out << ": " << shapeName(width, length, height) << " (" << count << "D)" << pgtsEndLine;
    fixedLabel(out, "Size");
    out << ": (" << width << "," << length << "," << height << ")"
        << " [m]" << pgtsEndLine;
    for (int i = 0; i < textCount; ++i) {
        if (!texts[i].length()) continue;
        fixedLabel(out, iesKeywords[i]);
        out << ": " << texts[i].c_str() << pgtsEndLine;
    }
    fixedLabel(out, "Lamps");
    out << ": " << lamps << "x" << inputWatts << " [W]" << pgtsEndLine;
    fixedLabel(out, "SpecVers");
    out << ": " << year << pgtsEndLine;
}

// ---- registry

namespace {

// Profiles come from files and archives, never from the network.
bool networkName(char const* file) {
    static const char* const schemes[] = {"ftp:", "http:", "https:"};
    for (const char* s : schemes)
        if (strncasecmp(file, s, std::strlen(s)) == 0) return true;
    return false;
}

} // namespace

IESLightData* MiscSharedObjectHolder::findOrLoadIes(RenderHost& instance, char const* name, char const* file,
                                                    t_string* why) {
    if (!file) return nullptr;
    if (networkName(file)) {
        if (why) *why = "profiles are not read from the network";
        return nullptr;
    }
    t_string key;
    cext_object* stream = nullptr;
    FileCacheReader const reader = currentFileCacheReader();
    if (reader != FileCacheReader::user) {
        // A scene file's own light, or a confined reader (a scene file's script), gets a profile
        // only of the file its search opens, never one the user loaded by that name (nor the
        // user one of theirs): the key is that file (device and inode), and the entry one this or
        // another such load read from that very file.
        stream = instance.fopen(file);
        // A confined reader's refusal is said by the file layer; a scene's missing file is said
        // by the load below.
        if (!stream && reader == FileCacheReader::confined) return nullptr;
        if (stream) key = fileIdentityKey(FileCacheKind::profile, reader, stream, file);
    } else {
        IESLightData::getTypeNameFromFilename(file, key);
    }
    if (!key.isEmpty())
        if (NamedObjectEntry<MiscSharedObject>* e = find(key.c_str()))
            if (IESLightData* known = e->get() ? e->get()->getIESLightData() : nullptr) {
                if (stream) fclose(stream);
                return known;
            }
    auto* profile = new (std::nothrow) IESLightData;
    if (!profile) {
        if (stream) fclose(stream);
        return nullptr;
    }
    if (!stream && reader == FileCacheReader::user) stream = instance.fopen(file);
    int const loaded = profile->load(instance, stream);
    if (stream) fclose(stream);
    if (!loaded) {
        if (why) *why = profile->loadError;
        delete profile;
        return nullptr;
    }
    profile->entry = add(profile, key.c_str(),
                         name                              ? name
                         : reader == FileCacheReader::user ? key.c_str()
                                                           : file);
    return profile;
}

// ---- look-up

float TextureIES::candela(vec const& d) const {
    BitmapFloatGray const* table = profile_->table();
    if (!table || !table->ok()) return 0.0f;
    float const theta = d.y >= 1.0f ? 0.0f : d.y <= -1.0f ? math::pi : std::acos(d.y);
    float const phi = std::atan2(d.x, d.z);
    float const u = vertical.transform(theta), v = horizontal.transform(phi);
    int const W = table->width(), H = table->height();
    float const x = static_cast<float>(W - 1) * u, y = static_cast<float>(H - 1) * v;
    float const fx0 = std::floor(x), fy0 = std::floor(y);
    float const fx = std::clamp(x - fx0, 0.0f, 1.0f), fy = std::clamp(y - fy0, 0.0f, 1.0f);
    auto wrap = [](float f, int n) {
        long long i = std::isfinite(f) ? static_cast<long long>(f) % n : 0;
        return static_cast<int>(i < 0 ? i + n : i);
    };
    int const i0 = wrap(fx0, W), j0 = wrap(fy0, H);
    int const i1 = (i0 + 1) % W, j1 = (j0 + 1) % H;
    float const a = table->at(i0, j0).v + (table->at(i1, j0).v - table->at(i0, j0).v) * fx;
    float const b = table->at(i0, j1).v + (table->at(i1, j1).v - table->at(i0, j1).v) * fx;
    return a + (b - a) * fy;
}

void TextureIES::getcol(rgba* out, RayCore const& r) const {
    // A record without a direction (a light's set-up probe) asks what the profile sends on the
    // whole: the table's mean, not its value at 90 degrees, which may well be 0.
    if (r.direction.x == 0.0f && r.direction.y == 0.0f && r.direction.z == 0.0f) {
        float const c = meanCandela();
        *out = rgba(c, c, c, 1.0f);
        return;
    }
    float const s = (r.flags & 0x1000) ? 1.0f : -1.0f;
    float const c = candela(vec(s * r.direction.x, s * r.direction.y, s * r.direction.z));
    *out = rgba(c, c, c, 1.0f);
}

float TextureIES::meanCandela() const {
    BitmapFloatGray const* table = profile_->table();
    if (!table || !table->ok()) return 0.0f;
    int const W = table->width(), H = table->height();
    double sum = 0.0;
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i)
            sum += table->at(i, j).v;
    return W > 0 && H > 0 ? static_cast<float>(sum / (static_cast<double>(W) * H)) : 0.0f;
}

void TextureIES::getcol(rgba* out, vec const& p) const {
    (void)p;
    float const c = profile_->lumensPerLamp * static_cast<float>(profile_->lamps) * math::invFourPi;
    *out = rgba(c, c, c, 1.0f);
}

// ---- lights

namespace {

template <class T> T* inGroup(ObjectHolder* holder) {
    void* memory = holder->content.allocAligned(sizeof(T), alignof(T) > 8 ? alignof(T) : 8);
    return memory ? new (memory) T() : nullptr;
}

bool isIdentity(axis const& a) {
    return a == axis::identity();
}

rgb scaled(rgb const& c, float k) {
    return rgb(c.r * k, c.g * k, c.b * k);
}

vec unitAxis(int i) {
    return i == 0 ? vec(1, 0, 0) : i == 1 ? vec(0, 1, 0) : vec(0, 0, 1);
}

// Two axes' rows in the frame of the light's axes.
vec inFrame(vec const& v, axis const& frame) {
    return frame.r[0] * v.x + frame.r[1] * v.y + frame.r[2] * v.z;
}

} // namespace

Texture* IESLightData::getFilteredTexture(ObjectHolder& holder, int flags, rgb const& colour,
                                          axis const& axes, TextureRotationKeys const* turns) {
    Texture* t = getTexture(&holder, flags);
    if (!t) return nullptr;
    bool const identity = !turns && isIdentity(axes);
    if (identity && colour.r == 1.0f && colour.g == 1.0f && colour.b == 1.0f) return t;
    void* memory = holder.content.allocAligned(
        identity ? sizeof(TextureFilterColor) : sizeof(TextureRevDirRotatorWithFilter), 8);
    if (!memory) return nullptr;
    if (identity) return new (memory) TextureFilterColor(t, colour);
    return new (memory) TextureRevDirRotatorWithFilter(t, colour, axes, turns);
}

namespace {

// The orientation samples (heading, pitch, bank) as the keys the profile's texture turns by, in
// the group's allocator: one key, the middle sample, when they are all equal. Null without
// samples or memory.
TextureRotationKeys* turnKeys(ObjectHolder& holder, LowLevelAnimInfo::Slot const& row) {
    if (row.count < 1 || !row.samples) return nullptr;
    bool equal = true;
    for (int i = 1; i < row.count && equal; i++)
        equal = row.samples[i] == row.samples[0];
    int const count = equal ? 1 : row.count;
    auto* keys = static_cast<TextureRotationKeys*>(holder.content.allocAligned(
        sizeof(TextureRotationKeys) + sizeof(vec) * static_cast<size_t>(count - 1), 8));
    if (!keys) return nullptr;
    keys->count = count;
    for (int i = 0; i < count; i++)
        keys->keys[i] = equal ? row.samples[row.count / 2] : row.samples[i];
    return keys;
}

} // namespace

Light* IESLightData::addLight(ObjectHolder* holder, LowLevelAnimInfo& motion, rgb const& colour,
                              LightsSettings const& settings, int flags) {
    if (!holder || !table_) return nullptr;
    LowLevelAnimInfo::Slot const& positions = motion.rows[0];
    vec const position =
        positions.count > 0 && positions.samples ? positions.samples[positions.count / 2] : vec(0, 0, 0);
    // A light that keeps still is placed by the motion's middle sample. A moving one keeps the
    // base axes: its motion block (or, for the box, its wrapper's) turns them by the orientation
    // samples at each ray's time, and its profile turns with them.
    bool const moving = motion.anim();
    axis still = motion.axes;
    if (motion.rows[1].count > 0 && motion.rows[1].samples)
        motion.ori(motion.rows[1].count / 2, &still, 1, -1);
    axis const frame = moving ? motion.axes : still;
    float const b = lumensPerLamp * static_cast<float>(lamps) * math::invFourPi;
    rgb const emitted = scaled(colour, b);
    vec dims;
    char order[3];
    int const count = geometryDimensions(&dims, order);
    vec const opening = dims;
    if (motion.rows[2].count > 0 && motion.rows[2].samples) {
        vec const s = motion.rows[2].samples[motion.rows[2].count / 2];
        dims = vec(dims.x * std::fabs(s.x), dims.y * std::fabs(s.y), dims.z * std::fabs(s.z));
    }
    float const d[3] = {dims.x, dims.y, dims.z};
    int const mode = std::min(3 - (flags & flagClipDimMask), count);
    // The orientation samples the profile turns by while the light moves.
    TextureRotationKeys const* turns = moving ? turnKeys(*holder, motion.rows[1]) : nullptr;
    if (moving && motion.rows[1].count > 0 && !turns) return nullptr;
    Light* light = nullptr;
    float m = 1.0f;
    if (mode == 0) {
        // A point has no orientation of its own: only its profile turns.
        motion.rows[1].free();
        auto* l = lowLevelAnimAlloc<l_fadepoint>(&holder->content, moving ? &motion : nullptr);
        if (!l) return nullptr;
        l->init(position, emitted);
        light = l;
    } else if (mode == 1) {
        float const len = d[int(order[0])];
        vec const along = inFrame(unitAxis(order[0]), frame);
        // The line lies along its largest dimension's axis as the orientation samples turn it.
        if (moving) motion.convertOriToDirection(order[0], len * 0.5f, 2, 1, 2);
        auto* l = lowLevelAnimAlloc<LightLine>(&holder->content, moving ? &motion : nullptr);
        if (!l) return nullptr;
        l->init(position, along * (len * 0.5f), scaled(emitted, 1.0f / len), settings.line);
        l->flags |= LIGHTF_SPHERICAL;
        light = l;
    } else if (mode == 2) {
        float const w = d[int(order[0])], h = d[int(order[1])];
        axis a;
        a.r[0] = unitAxis(order[0]);
        a.r[1] = unitAxis(order[1]);
        a.r[2] = cross(a.r[0], a.r[1]);
        axis placed;
        for (int i = 0; i < 3; ++i)
            placed.r[i] = inFrame(a.r[i], frame);
        Scene* scene = holder->sc();
        auto* l = lowLevelAnimAlloc<LightRectangle>(&holder->content, moving ? &motion : nullptr);
        if (!l || !scene) return nullptr;
        if (!l->init(scene->areaLightCache(), position, placed, w, h, scaled(emitted, 1.0f / (w * h)),
                     settings.rectangle, 1))
            return nullptr;
        l->flags |= LIGHTF_SPHERICAL;
        m = 0.25f / (w * h);
        light = l;
    } else {
        // A box of six rectangle faces, each emitting by the profile in its direction. A moving
        // box is built about the origin in its own frame, at its opening's size, and a wrapper
        // moves, turns and scales it by the motion at each ray's time.
        float const box[3] = {moving ? opening.x : d[0], moving ? opening.y : d[1],
                              moving ? opening.z : d[2]};
        axis const faceAxes = moving ? axis::identity() : frame;
        vec const centre = moving ? vec(0, 0, 0) : position;
        auto* entries = static_cast<LightShapeGroupEntryInfo*>(
            holder->content.allocAligned(sizeof(LightShapeGroupEntryInfo) * 6, 8));
        auto* group = inGroup<LightShapeGroup>(holder);
        if (!entries || !group) return nullptr;
        // Every face sends the profile's intensity in every direction, weighted by its share of
        // the box's area at the middle sample's size: the six together send what the point, line
        // and rectangle modes send.
        float const area = 2.0f * (d[0] * d[1] + d[0] * d[2] + d[1] * d[2]);
        Texture* faceTexture = getFilteredTexture(*holder, flags, scaled(colour, 0.25f / area), frame, turns);
        if (!faceTexture) return nullptr;
        for (int i = 0; i < 6; ++i) {
            int const ax = i / 2;
            vec half(box[0] * 0.5f, box[1] * 0.5f, box[2] * 0.5f);
            vec corner, e1, e2;
            int const u = i % 2 == 0 ? (ax + 2) % 3 : (ax + 1) % 3;
            int const v = i % 2 == 0 ? (ax + 1) % 3 : (ax + 2) % 3;
            float const sign = i % 2 == 0 ? -1.0f : 1.0f;
            corner = i % 2 == 0 ? half : half * -1.0f;
            e1 = unitAxis(u) * (box[u] * sign);
            e2 = unitAxis(v) * (box[v] * sign);
            auto* face = inGroup<ShapeRectangle>(holder);
            if (!face) return nullptr;
            face->init(centre + inFrame(corner, faceAxes), inFrame(e1, faceAxes), inFrame(e2, faceAxes), 0);
            new (&entries[i]) LightShapeGroupEntryInfo{0.0f, face};
            entries[i].texture = faceTexture;
        }
        group->entries = entries;
        AdaptiveVarianceInfo sampling;
        sampling.minSamples = 100;
        sampling.maxSamples = 100;
        sampling.varianceThreshold = 0.0f;
        group->earlyInit(6);
        group->lateInit(6, sampling, 1, 0);
        group->flags |= LIGHTF_SPHERICAL;
        if (!moving) return group;
        auto* filter = lowLevelAnimAlloc<LightAnimFilter>(&holder->content, &motion);
        if (!filter) return nullptr;
        filter->wrap(group);
        filter->words.color = emitted;
        filter->axes = motion.axes;
        return filter;
    }
    // A moving light's profile turns with its orientation samples from the base axes; a point
    // that only turns (its orientation dropped) keeps the middle sample's.
    bool const turning = (light->flags & LIGHTF_ANIMATED) != 0;
    Texture* texture = getFilteredTexture(*holder, flags, scaled(colour, m), turning ? frame : still,
                                          turning ? turns : nullptr);
    if (!texture) return nullptr;
    light->setTexture(texture, static_cast<float>(lamps) * lumensPerLamp * (colour.r + colour.g + colour.b) *
                                   0.026525823f);
    return light;
}
