// Script readers: the base behaviour of reading statements and typed arguments.
#include "script/parser_interface.h"

#include "core/t_string.h"
#include "script/datatype.h"
#include "script/parser.h"

ParserInterface::~ParserInterface() {
    delete fallbackParser;
}

bool ParserInterface::showCode(PGTextStream&, const char*, const char*) {
    return false;
}

bool ParserInterface::reportError(PGTextStream&, const char*, const char*, int64_t) {
    return false;
}

Parser& ParserInterface::conversionParser() {
    // A reader that has its own expression parser lends it here, so the private one is made only
    // when getParser answers null. The private one has no error record, and conversionFailure
    // finds its failures in its message instead.
    if (Parser* p = getParser()) return *p;
    if (!fallbackParser) fallbackParser = new Parser(nullptr);
    return *fallbackParser;
}

bool ParserInterface::getTo(Vorn::Axes& out) {
    datatype* value = getDt();
    bool ok = false;
    if (value)
        ok = value->get(out);
    else
        out.count = -1;
    // The value belongs to the reader, so it is released after get has read from it, and also when
    // getDt gave nothing.
    freeDt();
    return ok;
}

bool ParserInterface::getTo(Vorn::Vector& out, int) {
    datatype* value = getDt();
    bool ok = false;
    if (value)
        ok = value->get(out);
    else
        out.len = 0;
    freeDt();
    return ok;
}

bool ParserInterface::getTo(Vorn::CoordSys& out) {
    datatype* value = getDt();
    bool ok = false;
    if (value)
        ok = value->get(out);
    else
        out.axes.count = -1;
    freeDt();
    return ok;
}

bool ParserInterface::getTo(t_string& out) {
    datatype* value = getDt();
    bool ok = false;
    if (value) {
        Parser& conversion = conversionParser();
        conversion.message.free(); // so that conversionFailure tells of this conversion only
        ok = value->get(conversion, out);
    } else
        out.free();
    freeDt();
    return ok;
}

const char* ParserInterface::conversionFailure() {
    Parser& p = conversionParser();
    // The text is that of the parser's message, which the next getTo into a t_string frees, so a
    // caller that needs it longer has to copy it first.
    return p.message.isEmpty() ? nullptr : p.message.c_str();
}

bool ParserInterface::getTo(const char*& out) {
    // The text lives in the value: the caller releases it after copying.
    datatype* value = getDt();
    if (!value) {
        out = nullptr;
        return false;
    }
    return value->get(out);
}

bool ParserInterface::getTo(double& out) {
    datatype* value = getDt();
    bool ok = false;
    if (value)
        ok = value->get(out);
    else
        out = 0;
    freeDt();
    return ok;
}

void ParserInterface::throwError(const char* message, ParseError::Code code, const char* position) {
    if (!error.ok()) return;
    // Without a position the cursor of this moment is recorded. A caller that has already read
    // past the faulty argument passes the place it means.
    error.record(code, position ? position : *pc, message);
}
