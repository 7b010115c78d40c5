// Built-in functions of expressions, by code (the 0-based place of the name
// in the function keyword table). Each function removes its arguments (and,
// for the functions with a variable count, the control entry holding the
// count) and pushes one result.
//
// Only the one-number mathematical functions are available so far; the
// others fail as a type mismatch.
#include <cmath>

#include "script/parser.h"

bool Parser::executeFunction(parser_func f) {
    const int code = static_cast<int>(f);
    if ((code >= 3 && code <= 15) || code == 17) {
        const double x = getdouble();
        if (!message.isEmpty()) return false;
        double r = 0;
        switch (code) {
        case 3:
            r = cos(x);
            break;
        case 4: // sqr is the square root as well
        case 5:
            r = sqrt(x);
            break;
        case 6:
            r = tan(x);
            break;
        case 7:
            r = tan(1.5707963267948966 - x);
            break;
        case 8:
            r = exp(x);
            break;
        case 9:
            r = log(x);
            break;
        case 10:
            r = fabs(x);
            break;
        case 11:
            r = atan(x);
            break;
        case 12:
            r = asin(x);
            break;
        case 13:
            r = acos(x);
            break;
        case 14:
            r = floor(x);
            break;
        case 15:
            r = ceil(x);
            break;
        default:
            r = sin(x);
            break;
        }
        put(r);
        return true;
    }
    throw_exec_error("Type mismatch");
    return false;
}
