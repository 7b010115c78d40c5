// The zlib and LZMA compression layers, their container form, and stacking the scrambling and
// compression layers an entry's flags ask for.
#include "cext/cext_zip.h"

#include <cstdlib>
#include <cstring>

#include "cext/cext_fsm.h"
#include "cext/cext_scrypt.h"
#include "cext/zlib_module.h"

namespace {

void* lzmaAlloc(void*, size_t size) {
    return size ? std::malloc(size) : nullptr;
}
void lzmaFree(void*, void* address) {
    std::free(address);
}
ISzAlloc lzmaAllocator = {lzmaAlloc, lzmaFree};

// Reads part after part until n bytes came, a part brings none or the stream fails.
uint64_t readWhole(cext_stream& stream, void* p, unsigned long n) {
    unsigned char* out = static_cast<unsigned char*>(p);
    uint64_t total = 0;
    while (total < n && stream.ok()) {
        uint64_t part = stream.readBytesPart(out + total, (unsigned long)(n - total));
        if (part == 0) break;
        total += part;
    }
    return total;
}

// Feeds the encoder from a block of memory.
struct MemoryInput {
    ISeqInStream s;
    unsigned char const* data;
    uint64_t left;
};

SRes memoryRead(void* p, void* buf, size_t* size) {
    MemoryInput* in = static_cast<MemoryInput*>(p);
    size_t n = *size < in->left ? *size : size_t(in->left);
    if (n) std::memcpy(buf, in->data, n);
    in->data += n;
    in->left -= n;
    *size = n;
    return SZ_OK;
}

// Passes the encoder's output to a stream.
struct StreamOutput {
    ISeqOutStream s;
    cext_object* out;
};

size_t streamWrite(void* p, void const* buf, size_t size) {
    StreamOutput* o = static_cast<StreamOutput*>(p);
    return size_t(o->out->writeBytes(buf, size));
}

bool isRead(int mode) {
    return (mode & 1) != 0;
}

} // namespace

// ---------------------------------------------------------------- zlib layer

cext_szip::cext_szip(cext_object* innerStream, int m, int l)
    : cext_rewind_seek<cext_opipe_n<cext_object>>(innerStream), mode(m), level(l) {
    init();
}

cext_szip::cext_szip(cext_object* innerStream, int m, int l, DeferInit)
    : cext_rewind_seek<cext_opipe_n<cext_object>>(innerStream), mode(m), level(l) {}

cext_szip::~cext_szip() {
    finishData();
    if (zstream && zm) zm->releaseStream(zstream, !isRead(mode));
}

void cext_szip::init() {
    startPosition = inner ? inner->tell() : 0;
    zm = static_cast<zlibm*>(cextfsm::zlibmodule());
    zstream = zm ? zm->createStream(!isRead(mode), level) : nullptr;
    finished = false;
}

uint64_t cext_szip::readBytesPart(void* p, unsigned long n) {
    if (!zstream || !isRead(mode)) {
        close();
        return 0;
    }
    // Past the end of the compressed data there is nothing more; the source is
    // not read (and the layer not closed), so the last bytes of the data count.
    if (n == 0 || zm->streamEnded(zstream)) return 0;
    for (;;) {
        if (zm->availIn(zstream) == 0) {
            uint64_t got = inner->readBytes(transfer, transferSize);
            if (got == 0) {
                close();
                return 0;
            }
            zm->streamLoadInput(zstream, transfer, (unsigned long)got);
        }
        unsigned long made = zm->streamFlate(zstream, 0, p, n, 0);
        position += made;
        if (made > 0 || zm->streamEnded(zstream)) return made;
        // Input taken without output (a code split across two reads of the
        // source) needs more input; input left untouched means the data ended.
        if (zm->availIn(zstream) != 0) return 0;
    }
}

uint64_t cext_szip::readBytes(void* p, unsigned long n) {
    return readWhole(*this, p, n);
}

uint64_t cext_szip::writeBytes(void const* p, unsigned long n) {
    if (!zstream || isRead(mode) || finished) return 0;
    unsigned char const* src = static_cast<unsigned char const*>(p);
    unsigned long left = n;
    do {
        unsigned long chunk = left < (1ul << 30) ? left : (1ul << 30);
        zm->streamLoadInput(zstream, src, chunk);
        unsigned long made;
        do {
            made = zm->streamFlate(zstream, 1, transfer, transferSize, 0);
            if (made == 0) break;
            inner->writeBytes(transfer, made);
        } while (made == transferSize);
        src += chunk;
        left -= chunk;
    } while (left > 0);
    position += n;
    return n;
}

void cext_szip::finishData() {
    if (!zstream || isRead(mode) || finished) return;
    finished = true;
    zm->streamLoadInput(zstream, nullptr, 0);
    unsigned long made;
    do {
        made = zm->streamFlate(zstream, 1, transfer, transferSize, 1);
        if (made && inner) inner->writeBytes(transfer, made);
    } while (made == transferSize);
}

void cext_szip::flush() {
    finishData();
}

void cext_szip::close() {
    flush();
    okFlag = 0;
}

void cext_szip::rewind() {
    if (inner) inner->seek((unsigned long)startPosition);
    if (zstream && zm) zm->releaseStream(zstream, !isRead(mode));
    zstream = zm ? zm->createStream(!isRead(mode), level) : nullptr;
    finished = false;
    position = 0;
    // A source read to its end closed the layer; restarting it opens it again.
    if (zstream) okFlag = 1;
}

// ---------------------------------------------------------------- LZMA layer

cext_7zip::cext_7zip(cext_object* innerStream, int m, int l)
    : cext_rewind_seek<cext_opipe_n<cext_object>>(innerStream), mode(m), level(l) {
    LzmaDec_Construct(&decoder);
    init();
}

cext_7zip::cext_7zip(cext_object* innerStream, int m, int l, DeferInit)
    : cext_rewind_seek<cext_opipe_n<cext_object>>(innerStream), mode(m), level(l) {
    LzmaDec_Construct(&decoder);
}

cext_7zip::~cext_7zip() {
    endCoder();
    std::free(input);
    std::free(pending);
}

void cext_7zip::init() {
    startPosition = inner ? inner->tell() : 0;
    createZStream();
}

void cext_7zip::createZStream() {
    if (!inner) return;
    if (!isRead(mode)) {
        // The properties header is written with the data when the coder ends,
        // so that the dictionary can be sized to the data.
        encoder = LzmaEnc_Create(&lzmaAllocator);
        return;
    }
    if (!input) input = static_cast<unsigned char*>(std::malloc(inputSize));
    inputPos = inputFill = 0;
    Byte header[LZMA_PROPS_SIZE];
    if (!input || inner->readBytes(header, LZMA_PROPS_SIZE) != LZMA_PROPS_SIZE) return;
    uint32_t dict = uint32_t(header[1]) | (uint32_t(header[2]) << 8) | (uint32_t(header[3]) << 16) |
                    (uint32_t(header[4]) << 24);
    // With the length known, no match can reach further back than the data
    // itself: a larger dictionary claimed by the header is not allocated.
    if (cachedLength != unknownLength) {
        uint64_t cap = cachedLength < 4096 ? 4096 : cachedLength;
        if (dict > cap) {
            dict = uint32_t(cap);
            for (int i = 0; i < 4; i++)
                header[1 + i] = Byte(dict >> (8 * i));
        }
    }
    // What is left is what the data needs: more than any coder of ours writes means damaged or
    // crafted data, which must not take gigabytes of memory. The layer fails instead.
    if (dict > maxDictionary) {
        okFlag = 0;
        return;
    }
    if (LzmaDec_Allocate(&decoder, header, LZMA_PROPS_SIZE, &lzmaAllocator) != SZ_OK) return;
    LzmaDec_Init(&decoder);
    hasDecoder = true;
}

void cext_7zip::endCoder() {
    if (encoder) {
        // One encoder run over everything written makes one stream.
        if (!writeFailed && inner) {
            // The SDK's default properties; the dictionary need not exceed the data.
            CLzmaEncProps props;
            LzmaEncProps_Init(&props);
            props.reduceSize = pendingLength < 0xFFFFFFFFu ? UInt32(pendingLength) : 0xFFFFFFFFu;
            Byte header[LZMA_PROPS_SIZE];
            SizeT headerSize = LZMA_PROPS_SIZE;
            if (LzmaEnc_SetProps(encoder, &props) == SZ_OK &&
                LzmaEnc_WriteProperties(encoder, header, &headerSize) == SZ_OK &&
                inner->writeBytes(header, headerSize) == headerSize) {
                MemoryInput in{{memoryRead}, pending, pendingLength};
                StreamOutput out{{streamWrite}, inner};
                LzmaEnc_Encode(encoder, &out.s, &in.s, nullptr, &lzmaAllocator, &lzmaAllocator);
            }
        }
        LzmaEnc_Destroy(encoder, &lzmaAllocator, &lzmaAllocator);
        encoder = nullptr;
        std::free(pending);
        pending = nullptr;
        pendingLength = pendingCapacity = 0;
    }
    if (hasDecoder) {
        LzmaDec_Free(&decoder, &lzmaAllocator);
        hasDecoder = false;
    }
}

uint64_t cext_7zip::readBytesPart(void* p, unsigned long n) {
    if (!hasDecoder) return 0;
    uint64_t want = n;
    if (cachedLength != unknownLength) want = cachedLength > position ? cachedLength - position : 0;
    if (want > n) want = n;
    if (want == 0) return 0;
    for (;;) {
        if (inputPos == inputFill) {
            inputFill = (unsigned long)inner->readBytes(input, inputSize);
            inputPos = 0;
        }
        SizeT produced = SizeT(want);
        SizeT consumed = inputFill - inputPos;
        ELzmaFinishMode finish = cachedLength != unknownLength && position + want >= cachedLength
                                     ? LZMA_FINISH_END
                                     : LZMA_FINISH_ANY;
        ELzmaStatus status;
        SRes r = LzmaDec_DecodeToBuf(&decoder, static_cast<Byte*>(p), &produced, input + inputPos, &consumed,
                                     finish, &status);
        inputPos += (unsigned long)consumed;
        position += produced;
        if (produced > 0 || r != SZ_OK) return produced;
        // Input taken without output (a symbol split across two reads of the
        // source) needs more input; no input taken means the data ended.
        if (consumed == 0) return 0;
    }
}

uint64_t cext_7zip::readBytes(void* p, unsigned long n) {
    return readWhole(*this, p, n);
}

uint64_t cext_7zip::writeBytes(void const* p, unsigned long n) {
    if (!encoder || writeFailed) return 0;
    if (n > pendingCapacity - pendingLength) {
        uint64_t cap = pendingCapacity ? pendingCapacity : 65536;
        while (cap - pendingLength < n)
            cap *= 2;
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(pending, size_t(cap)));
        if (!grown) {
            writeFailed = true;
            return 0;
        }
        pending = grown;
        pendingCapacity = cap;
    }
    std::memcpy(pending + pendingLength, p, n);
    pendingLength += n;
    position += n;
    return n;
}

void cext_7zip::flush() {
    endCoder();
}

void cext_7zip::close() {
    flush();
    okFlag = 0;
}

void cext_7zip::rewind() {
    if (inner) inner->seek((unsigned long)startPosition);
    // Restarting drops what was written and not yet encoded.
    if (encoder) {
        LzmaEnc_Destroy(encoder, &lzmaAllocator, &lzmaAllocator);
        encoder = nullptr;
    }
    std::free(pending);
    pending = nullptr;
    pendingLength = pendingCapacity = 0;
    writeFailed = false;
    endCoder();
    createZStream();
    position = 0;
    okFlag = encoder || hasDecoder ? 1 : 0;
}

// ---------------------------------------------------------------- container form

template <class Z>
cext_sozip_t<Z>::cext_sozip_t(cext_object* innerStream, int m, int l)
    : Z(innerStream, m, l, typename Z::DeferInit{}) {
    if (innerStream) {
        if (isRead(m)) {
            unsigned long long length = 0;
            if (innerStream->read(&length)) this->cachedLength = length;
        } else if (m & 2) {
            innerStream->write((unsigned long long)0);
        }
    }
    this->init();
}

template <class Z> cext_sozip_t<Z>::~cext_sozip_t() {
    if (!isRead(this->mode) && this->okFlag) close();
}

template <class Z> void cext_sozip_t<Z>::close() {
    if (isRead(this->mode)) {
        Z::close();
        return;
    }
    if (!this->inner || !this->inner->ok() || !this->ok()) return;
    // Finishing the data (zlib) or ending the encoder (LZMA) writes the rest.
    Z::flush();
    this->inner->seek((unsigned long)(this->startPosition - 8));
    this->inner->write((unsigned long long)this->position);
    this->flush();
    this->okFlag = 0;
}

template class cext_sozip_t<cext_szip>;
template class cext_sozip_t<cext_7zip>;

// ---------------------------------------------------------------- layers of an entry

cext_object* cext_object::addFlags(int flags, int mode, char const* passText, int seed, int level,
                                   unsigned long passLimit) {
    if ((flags & 0x02) && !cextfsm::zlibmodule()) return nullptr;
    cext_object* base = this;
    if (flags & 0x01) {
        uint32_t key = uint32_t(seed);
        if (flags & 0x10) key = cext_scrypt::repass(passText, key, passLimit);
        base = new cext_ocrypt(this, key);
    }
    int m = mode == 1 ? 1 : mode;
    int l = mode == 1 ? -1 : level;
    if (flags & 0x02) return new cext_sozip_t<cext_szip>(base, m, l);
    if (flags & 0x08) return new cext_sozip_t<cext_7zip>(base, m, l);
    return base;
}
