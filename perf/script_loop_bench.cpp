// The script interpreter on the benchmark scene's kind of start-up: loops that declare variables
// from expressions of numbers, names and built-in functions, and loops that also make triangles
// from vectors of such expressions. Counters: statements and expressions per second. Built with
// the project, run by hand: ./build/perf/script_loop_bench
#include <benchmark/benchmark.h>

#include "bench_instance.h"
#include "commands/script_commands.h"

namespace {

// 40 x 40 cells: the loops' heads, and each cell's eight declarations.
#define CELL_LOOPS_HEAD                                                                                      \
    "var cells = 40; var x0 = -30; var z0 = -5; var step = 60 / cells;\n"                                    \
    "for (var i = 0; i < cells; i = i + 1) {\n"                                                              \
    "    for (var j = 0; j < cells; j = j + 1) {\n"
#define CELL_DECLARATIONS                                                                                    \
    "        var xa = x0 + i * step;\n"                                                                      \
    "        var xb = xa + step;\n"                                                                          \
    "        var za = z0 + j * step;\n"                                                                      \
    "        var zb = za + step;\n"                                                                          \
    "        var yaa = 0.25 * sin(xa * 0.4) * cos(za * 0.3);\n"                                              \
    "        var yba = 0.25 * sin(xb * 0.4) * cos(za * 0.3);\n"                                              \
    "        var yab = 0.25 * sin(xa * 0.4) * cos(zb * 0.3);\n"                                              \
    "        var ybb = 0.25 * sin(xb * 0.4) * cos(zb * 0.3);\n"
#define CELL_LOOPS_TAIL                                                                                      \
    "    }\n"                                                                                                \
    "}\n"

// Each cell's two triangles.
#define CELL_TRIANGLES                                                                                       \
    "        objectAdd triangle (xa, yaa - 0.3, za), (xb, ybb - 0.3, zb), (xb, yba - 0.3, za), floor, "      \
    "opaque;\n"                                                                                              \
    "        objectAdd triangle (xa, yaa - 0.3, za), (xa, yab - 0.3, zb), (xb, ybb - 0.3, zb), floor, "      \
    "opaque;\n"
#define CELL_MATERIALS                                                                                       \
    "texture ground color (0.55, 0.55, 0.5); surface floor diffuse ground; blend opaque total;\n"

// Eight declarations a cell (one statement of the inner loop's head besides).
const char* const declarations = CELL_LOOPS_HEAD CELL_DECLARATIONS CELL_LOOPS_TAIL;

// The same cells, each also making its two triangles (the objects are removed between runs).
const char* const triangles = CELL_MATERIALS CELL_LOOPS_HEAD CELL_DECLARATIONS CELL_TRIANGLES CELL_LOOPS_TAIL;

constexpr double cellCount = 40 * 40;

void run(benchmark::State& state, const char* script, double statementsPerCell, double expressionsPerCell) {
    BenchInstance bench(1);
    winstance& w = *bench.w;
    for (auto _ : state) {
        state.PauseTiming();
        w.reset(1);
        state.ResumeTiming();
        if (w.parseScene(script, "bench") != 0) {
            state.SkipWithError("the script failed");
            break;
        }
    }
    state.counters["statements/s"] =
        benchmark::Counter(statementsPerCell * cellCount, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["expressions/s"] =
        benchmark::Counter(expressionsPerCell * cellCount, benchmark::Counter::kIsIterationInvariantRate);
}

// Per cell: eight declarations, the inner loop's condition and step (and two objectAdd with six
// vectors).
void declarationLoops(benchmark::State& state) {
    run(state, declarations, 10, 10);
}
void triangleLoops(benchmark::State& state) {
    run(state, triangles, 12, 16);
}

} // namespace

BENCHMARK(declarationLoops)->Unit(benchmark::kMillisecond);
BENCHMARK(triangleLoops)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    registerScriptCommands();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
