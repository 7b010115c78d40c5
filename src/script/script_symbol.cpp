// Script symbol cores: putting and running values, the null core and symbol display.
#include "script/script_symbol.h"

#include "platform/text_stream.h"
#include "script/dt_geometry.h"
#include "script/parser.h"

bool ScriptSymbolCore::put(Parser* parser) {
    parser->putSymbol(this);
    return true;
}

ScriptSymbolCore* ScriptSymbolCore::null_core() {
    // Pinned with a count that no release brings to zero: references to it
    // come and go like those to any core, but it lives until program exit.
    static sl_null core;
    static const bool pinned = (core.useCount = 0xC000000000000000ull, true);
    (void)pinned;
    return &core;
}

template <class V> bool symbol_core_dt<V>::execute(Parser& parser, parser_func f) {
    if (f != pf_assign) return value.execute(parser, f);
    if (!copy(parser, *parser.peek(0))) return false;
    parser.get(1);
    parser.putSymbol(this);
    return true;
}

template class symbol_core_dt<dt_double>;
template class symbol_core_dt<DtVector>;
template class symbol_core_dt<DtAxes>;
template class symbol_core_dt<DtCoordSys>;
template class symbol_core_dt<DtString>;
template class symbol_core_dt<DtArray>;

void SymbolHolder::display(PGTextStream& stream, int indent) const {
    static const int nameField = 32;
    for (auto* n = ordered().head(); n; n = n->next) {
        const ScriptSymbol* s = static_cast<const ScriptSymbol*>(n->item);
        t_string line;
        if (indent > 0) line.repeat(" ", indent);
        line += s->getName();
        const int length = static_cast<int>(t_string::strlenSafe(s->getName()));
        if (length < nameField) {
            t_string pad;
            pad.repeat(" ", nameField - length);
            line += pad;
        }
        line += " : ";
        line += s->core ? s->core->getTypeName() : __prototyperNames[0];
        line += " uc:";
        line += static_cast<unsigned long>(s->core ? s->core->useCount : 0);
        stream << line.c_str() << pgtsEndLine;
    }
}
