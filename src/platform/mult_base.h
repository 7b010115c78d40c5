// The platform root: factory and owner of the pixel-frame, text and windowing
// bases and of the default thread group; it gives the clock, waiting, URL
// opening and the platform options. Everything reaches it through
// MultNativeBase().
#pragma once

#include <cstdint>

class PGBase;
class PTBase;
class PXBase;
class PGString;
class PGImageRGBA;
class PGImageRGBAWithClipping;
class pgString;
class EasyThreadsGroup;

class MultBase {
public:
    MultBase() = default;
    MultBase(const MultBase&) = delete;
    MultBase& operator=(const MultBase&) = delete;
    virtual ~MultBase();

    virtual PXBase* createPXBase();
    virtual PTBase* createPTBase();
    virtual PGBase* createPGBase();

    // "Generic" for a root without platform services.
    virtual const char* name();
    virtual void nameExtended(pgString& text);
    // Deletes the owned bases and the thread group early.
    virtual void exit();

    virtual PXBase* getPXBase();
    virtual PTBase* getPTBase();
    virtual PGBase* getPGBase();
    // The default thread group, created on first request.
    virtual EasyThreadsGroup* getThreadGroup();

    virtual int ok();
    // Waits for the next 20 ms tick of the clock.
    virtual int waitVBL();
    // Returns when clock() / period changes from its value at entry.
    virtual int waitEvery(int period);
    // Waits the given milliseconds; returns 1.
    virtual int wait(int milliseconds);
    // Milliseconds, a 32-bit count that wraps.
    virtual uint32_t clock();
    virtual int openURL(const char* url);
    // Takes one platform option (a "-p" argument without the "-p"); true when
    // it was recognised.
    virtual int platformOptions(const char* option);
    virtual PGString* createPGString();
    // A new, empty RGBA image (use count 0).
    virtual PGImageRGBA* createImageRGBA();
    // A new, empty RGBA image whose drawing is clipped to its size (use count 0).
    virtual PGImageRGBAWithClipping* createImageRGBAWithClipping();

    // When option begins with name: sets flag (to offValue when the next
    // character is the digit 0, else to its negation) and returns true.
    static bool optionFlag(const char* option, const char* name, char& flag, char offValue);

protected:
    void deleteOwned();

    PXBase* pxBase_ = nullptr;
    PTBase* ptBase_ = nullptr;
    PGBase* pgBase_ = nullptr;
    EasyThreadsGroup* threadGroup_ = nullptr;
};

// The root of this platform: real clock and sleep, the desktop's URL handler
// and the "stdio" option, which makes standard output the main text stream.
class MultLinux : public MultBase {
public:
    PTBase* createPTBase() override;
    PGBase* createPGBase() override;
    const char* name() override;
    int wait(int milliseconds) override;
    uint32_t clock() override;
    int openURL(const char* url) override;
    int platformOptions(const char* option) override;

    bool stdioFlag() const { return stdio_ != 0; }

    // The millisecond clock of a microsecond count: its two 32-bit halves are
    // combined in wrapping 32-bit arithmetic.
    static uint32_t clockFromMicroseconds(uint64_t microseconds);

private:
    char stdio_ = 0;
};

// The one platform root (null when there is none).
extern MultBase* linuxBase;

// Creates the root unless there is one.
void MultInit();
// Deletes the root, if any.
void MultExit();
MultBase* MultNativeBase();
MultBase* MultGetNativeBase();
