// Writing the C++ sources through which a host program composes script commands with typed calls.
#include "script/cpp_prototyper.h"

#include <cstring>

#include "platform/text_stream.h"

namespace {

// Command names that would be C++ keywords get a trailing "_".
bool isReservedName(const char* name) {
    // The comparison is case-sensitive and covers the whole name, so a name that merely begins
    // with one of these words passes.
    static const char* const reserved[] = {"if", "class", "while", "delete", "double", "return"};
    for (const char* word : reserved)
        if (std::strcmp(name, word) == 0) return true;
    return false;
}

} // namespace

// The flags are printed as a number in the command line, so running it again selects the same kind
// of output.
void ParseCppPrototyper::headComment(const char* title, const char* fileName) {
    out << "/*" << pgtsEndLine;
    out << title << pgtsEndLine;
    out << "  generated from Vorn" << pgtsEndLine;
    out << "  use" << pgtsEndLine;
    out << "   vorn -c \"commandsprotos 2," << flags_ << ",'" << fileName << "';\"" << pgtsEndLine;
    out << "  to regenerate" << pgtsEndLine;
    out << "*/" << pgtsEndLine << pgtsEndLine;
}

void ParseCppPrototyper::include(const char* fileName) {
    out << "#include \"" << fileName << "\"" << pgtsEndLine;
}

// Runs once before and once after the commands; calls that carry a name write nothing. The
// implementation has no guard or class to close, so its end call is empty.
void ParseCppPrototyper::displayGlobal(bool start, const char* name) {
    if (name) return;
    if (flags_ & flagSource) {
        if (!start) return;
        headComment(" Vorn script prototypes implementation", "wprotos.cpp");
        include("wprotosimp.h");
        if (flags_ & flagExport) include("wprotosexp.h");
        out << pgtsEndLine << "using namespace Vorn;" << pgtsEndLine << pgtsEndLine;
        return;
    }
    const bool declare = (flags_ & flagDeclare) != 0;
    // The two headers use different guard macros, so one source can include both without the
    // second being skipped.
    if (start) {
        if (declare)
            out << "#ifndef VORN_COMMANDS_PROTOS_DECLARE_H" << pgtsEndLine
                << "#define VORN_COMMANDS_PROTOS_DECLARE_H" << pgtsEndLine;
        else
            out << "#ifndef VORN_COMMANDS_PROTOS_H" << pgtsEndLine << "#define VORN_COMMANDS_PROTOS_H"
                << pgtsEndLine;
        out << pgtsEndLine;
        headComment(" Vorn script prototypes header", "wprotos.h");
        include("wprotosinc.h");
        // The class header's methods are written as plain void; the export macro appears just in
        // front of free functions, so the class header does without this include.
        if ((flags_ & flagExport) && declare) include("wprotosexp.h");
        out << pgtsEndLine;
        if (declare) {
            out << "using namespace Vorn;" << pgtsEndLine << pgtsEndLine;
        } else {
            out << "namespace Vorn{" << pgtsEndLine << pgtsEndLine;
            // The class stays open after this call: displayCommand() writes its methods into it,
            // and the end call closes it together with the namespace.
            out << "class Protos : public ProtoBase{" << pgtsEndLine;
            out << "protected:" << pgtsEndLine;
            out << " Protos(){" << pgtsEndLine;
            out << " }" << pgtsEndLine;
            out << "public:" << pgtsEndLine;
        }
        return;
    }
    // The declaration header opened neither class nor namespace, so it gets just the #endif.
    if (!declare) out << "};" << pgtsEndLine << pgtsEndLine << "}; // namespace Vorn" << pgtsEndLine;
    out << pgtsEndLine << "#endif" << pgtsEndLine;
}

// Writes one function for each length at which the command may end, the full length last. End
// marks 1 and 3 with 5 items give the lengths 1, 3 and 5; with firstChangedArgument 2, length 1 is
// skipped.
void ParseCppPrototyper::displayCommandDescription(const DescriptionData& data) {
    // Code blocks and argument lists cannot be composed from typed values.
    if (hasCode || hasArguments) return;
    // One place more than maxItems, for the full length that follows the end marks.
    int prefixes[maxItems + 1];
    int count = 0;
    for (int i = 0; i < endMarkCount; ++i)
        prefixes[count++] = endMarks[i];
    prefixes[count++] = itemCount;
    for (int i = 0; i < count; ++i) {
        const int n = prefixes[i];
        // A prefix that ends before the first change was written for the previous variant.
        if (n <= data.firstChangedArgument) continue;
        // Width changes text parameters and nothing else. Without one in this prefix, a wide and a
        // narrow function would have the same parameter list and clash.
        bool text = false;
        for (int k = 0; k < n && k < itemCount; ++k)
            if (items[k].type == pdtString || items[k].type == pdtStringable) text = true;
        // A function without text is written once, even under flagNoNarrow, because it has no
        // other form.
        if (n < 1 || !text) {
            displayCommand(n, false);
            continue;
        }
        if (!(flags_ & flagNoWide)) displayCommand(n, true);
        if (!(flags_ & flagNoNarrow)) displayCommand(n, false);
    }
}

// Keywords take no parameter, so they go into the name to tell variants apart. For a command
// "light" with the items command, keyword "point" and a vector, the tail is "_point", or "1_point"
// with the count and "1u_point" when wide.
t_string ParseCppPrototyper::getFunctionNameTail(int n, bool wide, bool withCount) const {
    t_string tail;
    int others = 0;
    for (int i = 0; i < n && i < itemCount; ++i) {
        if (items[i].type == pdtEnum) {
            tail += "_";
            tail += items[i].typeHint;
        } else {
            others++;
        }
    }
    // The command's own item is among the others, hence the minus one. The number goes in front of
    // the keywords collected so far.
    if (withCount) {
        t_string count;
        count += others - 1;
        if (wide) count += "u";
        tail.preConcat(count.c_str());
    }
    // The test needs the complete name: "if" without a tail becomes "if_", while "if0" is already
    // a valid identifier.
    t_string full(commandName);
    full += tail;
    if (isReservedName(full.c_str())) tail += "_";
    return tail;
}

// Builds type and name, as in "const Vector& pos". A false return leaves text untouched, and
// callers then skip the item along with its comma.
bool ParseCppPrototyper::getArg(const PrototyperArgumentInfo& a, bool wide, t_string& text) const {
    switch (a.type) {
    case pdtCommand:
    case pdtEnum:
        return false;
    case pdtString:
    case pdtStringable:
        text = "const ";
        text += wide ? "wchar_t" : "char";
        text += "* ";
        break;
    case pdtDouble:
        // Repetition outranks the type hint: a repeated "int" is still a VarLenDouble.
        if (a.repeated) {
            text = "const VarLenDouble&";
        } else {
            const char* hint = a.typeHint.c_str();
            if (std::strcmp(hint, "bool") == 0)
                text = "bool";
            else if (std::strcmp(hint, "int") == 0)
                text = "int";
            else if (std::strcmp(hint, "id") == 0 || std::strcmp(hint, "uint") == 0)
                text = "size_t";
            else
                text = "double";
        }
        text += " ";
        break;
    case pdtVector:
    case pdtAxes:
    case pdtCoordSys:
        text = "const ";
        if (a.repeated) text += "VarLen";
        text += a.type == pdtVector ? "Vector& " : (a.type == pdtAxes ? "Axes& " : "CoordSys& ");
        break;
    // Not const, unlike the other symbol parameters, because the generated body calls
    // registerSymbol() on it.
    case pdtSymbolName:
        text = "Symbol& ";
        break;
    case pdtMesh:
        text = "const MeshSymbol& ";
        break;
    case pdtBitmap:
        text = "const BitmapSymbol& ";
        break;
    case pdtVertexMap:
        text = "const VertexMapSymbol& ";
        break;
    default:
        text = a.repeated ? "const VarLenSymbol& " : "const Symbol& ";
        break;
    }
    text += a.name;
    return true;
}

// Differs from getArg() for keywords: they are no parameter, yet the composed command must contain
// them, so they return true here.
bool ParseCppPrototyper::getCallForm(const PrototyperArgumentInfo& a, t_string& text) const {
    if (a.type == pdtCommand) return false;
    if (a.type == pdtEnum) {
        // The enumeration of wcmds.h is named after the keyword group, not after the argument.
        text = "Enums::";
        // This must spell the enumerator just as displayList() writes it, group, underscore and
        // keyword: group "axis" with keyword "x" gives Enums::axis_x.
        text += a.group;
        text += "_";
        text += a.typeHint;
        return true;
    }
    text = a.name;
    return true;
}

// Writes one of three forms: a method in the class header, a declaration of a free function, or a
// definition with its body. With flagHandle the class method gets a body too, which forwards to
// the free function.
void ParseCppPrototyper::displayCommand(int n, bool wide) {
    const bool source = (flags_ & flagSource) != 0;
    const bool declare = (flags_ & flagDeclare) != 0;
    const bool handle = (flags_ & flagHandle) != 0;
    const bool classHeader = !source && !declare;
    if (n > itemCount) n = itemCount;

    t_string line;
    if (classHeader) {
        line = " void ";
    } else {
        if ((flags_ & flagInline) && !declare) line += "inline ";
        if (handle) {
            line += (flags_ & flagExport) ? "VORNCEXPORT(void)" : "void";
            line += " ";
        } else {
            line += "void Protos::";
        }
    }
    line += commandName;
    // A forwarding method keeps the plain name and relies on overloading, although the exported
    // function it calls carries the count.
    const bool withCount = (flags_ & flagExport) && !(classHeader && handle);
    line += getFunctionNameTail(n, wide, withCount);
    line += "(";
    bool first = true;
    // The handle comes first, so every later parameter needs a comma before it.
    if ((source && handle) || declare) {
        line += "VornProtoHandle kph";
        first = false;
    }
    for (int i = 0; i < n; ++i) {
        t_string arg;
        if (!getArg(items[i], wide, arg)) continue;
        if (!first) line += ",";
        line += arg;
        first = false;
    }
    line += ")";
    out << line.c_str();

    if (source) {
        out << "{" << pgtsEndLine;
        // The parenthesis opened here is closed in front of parse(), so the whole sum is composed
        // first. A result looks like (((Protos*)kph)->buffer() + VornCmd(light) +
        // Enums::light_point + pos).parse();
        t_string body(" (");
        if (handle) body += "((Protos*)kph)->";
        body += "buffer() + VornCmd(";
        body += commandName;
        body += ")";
        for (int i = 0; i < n; ++i) {
            t_string call;
            if (!getCallForm(items[i], call)) continue;
            body += " + ";
            body += call;
        }
        out << body.c_str() << ").parse();" << pgtsEndLine;
        // Symbols are registered after the parse, once the command that names them has been handed
        // over.
        for (int i = 0; i < n; ++i)
            if (items[i].type == pdtSymbolName)
                out << " " << items[i].name.c_str() << ".registerSymbol();" << pgtsEndLine;
        out << "}";
    } else if (classHeader && handle) {
        out << "{" << pgtsEndLine;
        // The leading "::" selects the free function. Without it a method of the same name would
        // hide the function, and the call would look inside the class.
        t_string call("   ::");
        call += commandName;
        // The count follows flagExport alone here, to match the name under which the free function
        // is declared.
        call += getFunctionNameTail(n, wide, (flags_ & flagExport) != 0);
        call += "((VornProtoHandle)this";
        for (int i = 0; i < n; ++i) {
            t_string arg;
            // Called for its verdict only: the forwarded call passes bare names, and keywords are
            // already part of the function's name.
            if (!getArg(items[i], wide, arg)) continue;
            call += ",";
            call += items[i].name;
        }
        out << call.c_str() << ");" << pgtsEndLine << " }";
    } else {
        out << ";";
    }
    out << pgtsEndLine;
}

// Pass 0 frames the whole file and pass 1 the Enums class. Pass 2 writes operators at namespace
// level and needs no frame.
void ParseCppPrototyper::displayListGlobal(bool start, int pass) {
    const bool source = (flags_ & flagSource) != 0;
    if (pass == 0) {
        if (source) {
            if (!start) return;
            headComment(" Vorn script commands list implementation", "wcmds.cpp");
            include("wcmdsimp.h");
            out << pgtsEndLine << "using namespace Vorn;" << pgtsEndLine << pgtsEndLine;
            return;
        }
        if (start) {
            out << "#ifndef VORN_COMMANDS_ENUMS_H" << pgtsEndLine << "#define VORN_COMMANDS_ENUMS_H"
                << pgtsEndLine << pgtsEndLine;
            headComment(" Vorn script keywords header", "wcmds.h");
            include("wcmdsinc.h");
            out << pgtsEndLine << "namespace Vorn{" << pgtsEndLine << pgtsEndLine;
        } else {
            out << "};" << pgtsEndLine << pgtsEndLine << "#endif" << pgtsEndLine;
        }
        return;
    }
    // The implementation defines its arrays with a qualified Enums:: name, so no class is opened
    // there.
    if (pass == 1 && !source) {
        if (start)
            out << "class Enums{" << pgtsEndLine << "public:" << pgtsEndLine;
        else
            out << "};" << pgtsEndLine << pgtsEndLine;
    }
}

// Ends without a semicolon or line end, so that the caller can turn it into a declaration or a
// definition.
void ParseCppPrototyper::operatorHead(const char* group) {
    out << "CommandBuffer& operator+(CommandBuffer& b,Enums::" << group << "_code c)";
}

void ParseCppPrototyper::operatorBody() {
    out << "{" << pgtsEndLine;
    out << " b.addEnum(c,Enums::toString(c));" << pgtsEndLine;
    out << " return b;" << pgtsEndLine;
    out << "}" << pgtsEndLine << pgtsEndLine;
}

void ParseCppPrototyper::displayList(Tokenizer& tokenizer, const char* group, int pass) {
    if (!group) return;
    const bool source = (flags_ & flagSource) != 0;
    if (pass == 1 && !source) {
        out << " enum " << group << "_code{" << pgtsEndLine;
        const size_t count = tokenizer.count();
        for (size_t i = 0; i < count; ++i) {
            const char* keyword = sortedKeyword(tokenizer, i);
            if (!keyword) continue;
            // Each value is written out because the keywords come in sorted order, which need not
            // be the order of their codes.
            out << "  " << group << "_" << keyword << "="
                << static_cast<unsigned long>(tokenizer.sortedAt(i)->value);
            // The comma depends on the index, so a skipped last keyword leaves one behind; C++
            // accepts that in an enumeration.
            if (i + 1 < count) out << ",";
            out << pgtsEndLine;
        }
        out << " };" << pgtsEndLine << pgtsEndLine;
        out << " static const char* " << group << "_strings[];" << pgtsEndLine << pgtsEndLine;
        out << " static const char* toString(" << group << "_code code){" << pgtsEndLine;
        // Codes count from 1 and the array from 0: code 3 reads entry 2. A code of 0 would index
        // before the array.
        out << "  return " << group << "_strings[(int)code-1];" << pgtsEndLine;
        out << " }" << pgtsEndLine << pgtsEndLine;
        return;
    }
    if (pass == 1 && source) {
        out << "const char* Enums::" << group << "_strings[]={" << pgtsEndLine;
        const size_t size = tokenizer.tableSize();
        const char** table = tokenizer.table();
        for (size_t k = 0; k < size; ++k) {
            // An unused code keeps its place as a null entry, otherwise later strings would shift
            // away from their codes. If codes 1 and 3 are in use, the array is the first string,
            // 0, the third string.
            if (!table[k][0]) {
                out << " 0," << pgtsEndLine;
                continue;
            }
            out << " \"" << table[k] << "\"";
            if (k + 1 < size) out << ",";
            out << pgtsEndLine;
        }
        out << "};" << pgtsEndLine << pgtsEndLine;
        return;
    }
    // The operators are declared in the header and defined in the implementation. With flagInline
    // the header holds the definitions, and the implementation writes none, since a second
    // definition would clash.
    if (pass == 2) {
        if (!source && !(flags_ & flagInline)) {
            operatorHead(group);
            out << ";" << pgtsEndLine;
        } else if (!source) {
            out << "inline ";
            operatorHead(group);
            operatorBody();
        } else if (!(flags_ & flagInline)) {
            operatorHead(group);
            operatorBody();
        }
    }
}
