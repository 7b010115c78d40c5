// Scalar field expressions of point and time, compiled into a small stack program and run.
#include "shapes/field_expression.h"

#include <cmath>
#include <cstring>

namespace {

struct Function {
    const char* name;
    FieldOp::Code code;
    bool variadic;
};

const Function functions[] = {
    {"sin", FieldOp::fnSin, false},     {"cos", FieldOp::fnCos, false},   {"tan", FieldOp::fnTan, false},
    {"ctg", FieldOp::fnCtg, false},     {"asin", FieldOp::fnAsin, false}, {"acos", FieldOp::fnAcos, false},
    {"atan", FieldOp::fnAtan, false},   {"exp", FieldOp::fnExp, false},   {"log", FieldOp::fnLog, false},
    {"sqr", FieldOp::fnSqr, false},     {"sqrt", FieldOp::fnSqrt, false}, {"abs", FieldOp::fnAbs, false},
    {"floor", FieldOp::fnFloor, false}, {"ceil", FieldOp::fnCeil, false}, {"round", FieldOp::fnRound, false},
    {"min", FieldOp::fnMin, true},      {"max", FieldOp::fnMax, true},
};

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Deeper nesting than this is refused before the recursion could exhaust the stack.
constexpr int nestingMax = 200;

// A single-pass recursive descent compiler: expression() and operand() share the cursor p and emit
// each operator after its operands, so no syntax tree is built. For 1+2*3 the program is constant
// 1, constant 2, constant 3, multiply, add. Errors are recorded instead of thrown, and a failed
// run can leave a partial program in ops.
class Compiler {
public:
    Compiler(const char* text, std::vector<FieldOp>& out) : p(text), ops(out) {}

    // expression() simply stops at text it can't continue with, so whatever remains, such as the )
    // in x), is reported here.
    std::string run() {
        expression(0, 0);
        skip();
        if (error.empty() && *p) fail("unexpected text");
        return error;
    }

private:
    struct Binary {
        FieldOp::Code code;
        int priority;
        int length;
    };

    void skip() {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
    }
    void fail(const char* what) {
        // Only the first failure is kept, since callers go on emitting while they unwind and could
        // fail again. The cursor at this moment selects the quoted text.
        if (!error.empty()) return;
        error = std::string("Field expression: ") + what + " at '" + std::string(p).substr(0, 20) + "'";
    }
    void emit(FieldOp::Code code, int popped, int pushed, double value = 0.0, int argc = 0) {
        ops.push_back(FieldOp{code, uint8_t(argc), value});
        // Replays the effect on evaluate()'s stack while compiling: 1+2*3 goes through depths 1,
        // 2, 3, 2, 1, so deepest is 3. evaluate() has no bounds check of its own and relies on
        // this limit.
        depth += pushed - popped;
        if (depth > deepest) deepest = depth;
        if (deepest > FieldExpression::stackMax) fail("expression too deep");
    }

    // The binary operator at p, or priority -1.
    Binary binary() const {
        switch (p[0]) {
        case '+':
            return {FieldOp::add, 0, 1};
        case '-':
            return {FieldOp::subtract, 0, 1};
        case '*':
            return {FieldOp::multiply, 10, 1};
        case '/':
            return {FieldOp::divide, 10, 1};
        case '%':
            return {FieldOp::remainder, 10, 1};
        case '^':
            return {FieldOp::power, 20, 1};
        case '=':
            return p[1] == '=' ? Binary{FieldOp::equal, 30, 2} : Binary{FieldOp::add, -1, 0};
        case '!':
            return p[1] == '=' ? Binary{FieldOp::notEqual, 30, 2} : Binary{FieldOp::add, -1, 0};
        case '<':
            return p[1] == '=' ? Binary{FieldOp::lessEqual, 30, 2} : Binary{FieldOp::less, 30, 1};
        case '>':
            return p[1] == '=' ? Binary{FieldOp::greaterEqual, 30, 2} : Binary{FieldOp::greater, 30, 1};
        case 'e':
        case 'E':
            // A letter after the e means a name, not the operator: 2e3 and 2e-3 are accepted,
            // while 2exp(1) is refused as unexpected text.
            if (!isLetter(p[1])) return {FieldOp::exponent, 40, 1};
            break;
        default:
            break;
        }
        return {FieldOp::add, -1, 0};
    }

    // Operators of at least the priority, grouped to the left.
    void expression(int priority, int nesting) {
        if (nesting > nestingMax) {
            fail("expression nested too deeply");
            return;
        }
        operand(nesting);
        for (;;) {
            if (!error.empty()) return;
            skip();
            Binary b = binary();
            // Also ends the loop on the -1 of no operator. A weaker operator is left for an outer
            // call to pick up.
            if (b.priority < priority) return;
            p += b.length;
            // The right operand takes only stronger operators, which gives the grouping to the
            // left: in 7-2-1 the inner call returns at the second minus, subtract is emitted, and
            // the loop goes on with (7-2)-1.
            expression(b.priority + 1, nesting + 1);
            emit(b.code, 2, 1);
        }
    }

    void operand(int nesting) {
        skip();
        if (*p == '-' || *p == '!') {
            FieldOp::Code code = *p == '-' ? FieldOp::negate : FieldOp::logicalNot;
            ++p;
            // A run of prefixes such as ---x recurses through operand() alone, without passing the
            // check in expression().
            if (nesting > nestingMax) return fail("expression nested too deeply");
            // The prefix takes just the next operand, not the operators behind it, so -2^2 is
            // (-2)^2 = 4.
            operand(nesting + 1);
            emit(code, 1, 1);
            return;
        }
        if (*p == '(') {
            ++p;
            expression(0, nesting + 1);
            skip();
            if (*p != ')') return fail("')' expected");
            ++p;
            return;
        }
        if (isDigit(*p) || (*p == '.' && isDigit(p[1]))) {
            // Digits and a point only: an e that follows is the exponent operator.
            const char* start = p;
            while (isDigit(*p))
                ++p;
            if (*p == '.') {
                ++p;
                while (isDigit(*p))
                    ++p;
            }
            // strtod gets a copy cut after the last digit or point; given the original text it
            // would swallow the e3 of 2e3 itself and bypass the operator's priority.
            emit(FieldOp::constant, 0, 1, std::strtod(std::string(start, p).c_str(), nullptr));
            return;
        }
        if (!isLetter(*p)) return fail("operand expected");
        const char* start = p;
        while (isLetter(*p) || isDigit(*p))
            ++p;
        std::string name(start, p);
        skip();
        // What follows the name decides its kind: with ( it is looked up among the functions,
        // otherwise among the variables, so x(1) is an unknown function and sin alone an unknown
        // name.
        if (*p != '(') {
            static const struct {
                const char* name;
                FieldOp::Code code;
            } variables[] = {
                {"x", FieldOp::varX}, {"y", FieldOp::varY}, {"z", FieldOp::varZ}, {"t", FieldOp::varT}};
            for (auto const& v : variables)
                if (name == v.name) return emit(v.code, 0, 1);
            p = start;
            return fail("unknown name (x, y, z and t are known)");
        }
        for (Function const& f : functions) {
            if (name != f.name) continue;
            ++p;
            int argc = 0;
            for (;;) {
                expression(0, nesting + 1);
                if (!error.empty()) return;
                ++argc;
                skip();
                if (*p == ',') {
                    ++p;
                    continue;
                }
                break;
            }
            if (*p != ')') return fail("')' expected");
            ++p;
            // The upper bound keeps argc within the uint8_t of FieldOp. emit() refuses such long
            // lists even earlier, as each argument holds a stack slot until the call.
            if (f.variadic ? (argc < 2 || argc > 255) : argc != 1) {
                p = start;
                return fail(f.variadic ? "min and max take two or more arguments"
                                       : "the function takes one argument");
            }
            emit(f.code, argc, 1, 0.0, argc);
            return;
        }
        p = start;
        fail("unknown function");
    }

    const char* p;
    std::vector<FieldOp>& ops;
    std::string error;
    int depth = 0, deepest = 0;
};

} // namespace

// Clears ops first, so a FieldExpression still pointing into the vector must not be evaluated
// afterwards. The program is usable only when the returned string is empty.
std::string compileFieldExpression(const char* text, std::vector<FieldOp>& ops) {
    ops.clear();
    if (!text) return "Field expression: no text";
    return Compiler(text, ops).run();
}

// Runs the ops in order on a local stack, where n is the number of occupied slots. It writes no
// shared state, so threads can evaluate one program at once as long as the ops stay unchanged. An
// empty program gives 0.
double FieldExpression::evaluate(vec const& p, float time) const {
    double s[stackMax];
    int n = 0;
    for (int32_t i = 0; i < count; ++i) {
        FieldOp const& op = ops[i];
        switch (op.code) {
        case FieldOp::constant:
            s[n++] = op.value;
            break;
        case FieldOp::varX:
            s[n++] = p.x;
            break;
        case FieldOp::varY:
            s[n++] = p.y;
            break;
        case FieldOp::varZ:
            s[n++] = p.z;
            break;
        case FieldOp::varT:
            s[n++] = time;
            break;
        case FieldOp::negate:
            s[n - 1] = -s[n - 1];
            break;
        case FieldOp::logicalNot:
            s[n - 1] = s[n - 1] == 0.0 ? 1.0 : 0.0;
            break;
        case FieldOp::fnSin:
            s[n - 1] = std::sin(s[n - 1]);
            break;
        case FieldOp::fnCos:
            s[n - 1] = std::cos(s[n - 1]);
            break;
        case FieldOp::fnTan:
            s[n - 1] = std::tan(s[n - 1]);
            break;
        case FieldOp::fnCtg:
            s[n - 1] = 1.0 / std::tan(s[n - 1]);
            break;
        case FieldOp::fnAsin:
            s[n - 1] = std::asin(s[n - 1]);
            break;
        case FieldOp::fnAcos:
            s[n - 1] = std::acos(s[n - 1]);
            break;
        case FieldOp::fnAtan:
            s[n - 1] = std::atan(s[n - 1]);
            break;
        case FieldOp::fnExp:
            s[n - 1] = std::exp(s[n - 1]);
            break;
        case FieldOp::fnLog:
            s[n - 1] = std::log(s[n - 1]);
            break;
        case FieldOp::fnSqr:
            s[n - 1] = s[n - 1] * s[n - 1];
            break;
        case FieldOp::fnSqrt:
            s[n - 1] = std::sqrt(s[n - 1]);
            break;
        case FieldOp::fnAbs:
            s[n - 1] = std::fabs(s[n - 1]);
            break;
        case FieldOp::fnFloor:
            s[n - 1] = std::floor(s[n - 1]);
            break;
        case FieldOp::fnCeil:
            s[n - 1] = std::ceil(s[n - 1]);
            break;
        case FieldOp::fnRound:
            s[n - 1] = std::round(s[n - 1]);
            break;
        case FieldOp::fnMin:
        case FieldOp::fnMax: {
            // Drops all arguments at once; s[n] is then the first of them. For min(4, 2, 3) on an
            // empty stack n goes from 3 to 0, v runs 4, 2, 2, and the result lands in s[0].
            n -= op.argc;
            double v = s[n];
            // fmin and fmax prefer a number over a NaN, so a NaN argument is dropped unless all
            // are NaN.
            for (int k = 1; k < op.argc; ++k)
                v = op.code == FieldOp::fnMin ? std::fmin(v, s[n + k]) : std::fmax(v, s[n + k]);
            s[n++] = v;
            break;
        }
        default: {
            // The right operand was pushed last and is popped first; the left one's slot is reused
            // for the result. For 7-2 that is b = 2, a = 7.
            double b = s[--n], a = s[n - 1], r;
            switch (op.code) {
            case FieldOp::add:
                r = a + b;
                break;
            case FieldOp::subtract:
                r = a - b;
                break;
            case FieldOp::multiply:
                r = a * b;
                break;
            case FieldOp::divide:
                r = a / b;
                break;
            case FieldOp::remainder:
                // The result takes the sign of the dividend: -7 % 3 gives -1.
                r = std::fmod(a, b);
                break;
            case FieldOp::power:
                r = std::pow(a, b);
                break;
            case FieldOp::exponent:
                r = a * std::pow(10.0, b);
                break;
            case FieldOp::equal:
                r = a == b;
                break;
            case FieldOp::notEqual:
                r = a != b;
                break;
            case FieldOp::less:
                r = a < b;
                break;
            case FieldOp::greater:
                r = a > b;
                break;
            case FieldOp::lessEqual:
                r = a <= b;
                break;
            // Stands for greaterEqual, the one binary op left; a new op without its own case would
            // be computed as >= here.
            default:
                r = a >= b;
                break;
            }
            s[n - 1] = r;
            break;
        }
        }
    }
    return n > 0 ? s[n - 1] : 0.0;
}
