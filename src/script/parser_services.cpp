// The one set of services that built-in expression functions take from higher subsystems.
#include "script/parser_services.h"

ParserServices& parserServices() {
    static ParserServices services;
    return services;
}
