// The tool's 100-flip loop against a bare loop of the same two SDL calls, on one real SDL surface.
// Needs a display; run_all.sh starts a private Xvfb for it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <benchmark/benchmark.h>

#include "vesa.h"
#include "vesa_draw.h"
#include "vesa_probe.h"

// Many short rounds: the kinds take turns every few loops, so a busy host weighs on all of them alike.
enum { BENCH_FLIPS = 100, BENCH_ITERATIONS = 5, BENCH_DEFAULT_ROUNDS = 84 };

enum bench_kind_id { BENCH_VESA_FLIP, BENCH_BARE, BENCH_FRAME_RATE_STEP, BENCH_KIND_COUNT };

// SDL draws on a connection of its own, apart from the one it reads events from.
static Display *bench_gfx_display;
static char bench_line[PROBE_LINE_SIZE];
// Seconds of every single timed loop of each kind: medians and minima shrug off a busy host.
static std::vector<double> bench_loops[BENCH_KIND_COUNT];

typedef std::chrono::steady_clock bench_clock;

static void bench_vesa_loop(void)
{
    // The loop the frame-rate measurement times.
    for (int i = 0; i < BENCH_FLIPS; i++)
        vesa_flip();
}

static void bench_bare_loop(void)
{
    // The same two calls with nothing of the tool around them.
    SDL_Surface *screen = vesa_mode_state.screen;
    SDL_Event ev;
    for (int i = 0; i < BENCH_FLIPS; i++) {
        SDL_Flip(screen);
        SDL_PollEvent(&ev);
    }
}

static void bench_frame_rate_step(void)
{
    // The whole measurement step of the tool, formatting and the "please wait..." text included.
    probe_measure_frame_rate(bench_line, nullptr);
}

static void (*const bench_loop_fns[BENCH_KIND_COUNT])(void) = {bench_vesa_loop, bench_bare_loop,
                                                               bench_frame_rate_step};
static const char *const bench_names[BENCH_KIND_COUNT] = {"vesa_flip", "bare", "frame_rate_step"};

static void bm_loop(benchmark::State &state, int kind)
{
    for (auto _ : state) {
        // With asynchronous blits the server lags behind; each loop starts on an idle server, as the tool's does.
        XSync(bench_gfx_display, False);
        const bench_clock::time_point t0 = bench_clock::now();
        bench_loop_fns[kind]();
        const double seconds = std::chrono::duration<double>(bench_clock::now() - t0).count();
        state.SetIterationTime(seconds);
        bench_loops[kind].push_back(seconds);
    }
    state.counters["per_flip"] =
        benchmark::Counter(BENCH_FLIPS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The header and the last round as Google Benchmark prints them; the other rounds go into the summary only.
struct bench_reporter : benchmark::ConsoleReporter {
    std::string shown_round;

    bench_reporter(OutputOptions options, int last_round)
        : ConsoleReporter(options), shown_round("/round:" + std::to_string(last_round) + "/")
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> shown;
        for (const Run &run : runs)
            if (run.benchmark_name().find(shown_round) != std::string::npos)
                shown.push_back(run);
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }
};

static double bench_median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

static double bench_min(const std::vector<double> &v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // What is left: [W H BPP [ROUNDS]], 1920 1080 32 and 84 by default.
    int w = 1920, h = 1080, bpp = 32, rounds = BENCH_DEFAULT_ROUNDS;
    if (argc >= 4) {
        w = atoi(argv[1]);
        h = atoi(argv[2]);
        bpp = atoi(argv[3]);
    }
    if (argc >= 5)
        rounds = std::max(1, atoi(argv[4]));

    // The probe's own request: a window, asynchronous blits, no configuration file.
    vesa_mode_state.width = (uint16_t)w;
    vesa_mode_state.height = (uint16_t)h;
    vesa_mode_state.bpp = (uint16_t)bpp;
    vesa_mode_state.use_lfb = 0;
    vesa_mode_state.use_vsync = 0;
    vesa_mode_state.use_mtrr_wc = 0;
    const int result = vesa_set_mode("/nonexistent/crtc.cfg");
    if (result != VESA_MODE_SET) {
        fprintf(stderr, "flip_bench: vesa_set_mode() gave %d: %s\n", result, SDL_GetError());
        return 1;
    }
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (SDL_GetWMInfo(&wm) != 1 || wm.subsystem != SDL_SYSWM_X11) {
        fprintf(stderr, "flip_bench: not an X11 display\n");
        return 1;
    }
    bench_gfx_display = wm.info.x11.gfxdisplay;
    if (vesa_mode_state.bpp == 8)
        vesa_palette_rgb332();
    probe_test_pattern();
    vesa_load_font(&vesa_font, 8, 16);
    printf("surface %ux%ux%u, flags 0x%08lX, %d rounds of %d loops of %d flips each kind\n",
           (unsigned)vesa_mode_state.width, (unsigned)vesa_mode_state.height, (unsigned)vesa_mode_state.bpp,
           (unsigned long)vesa_mode_state.screen->flags, rounds, (int)BENCH_ITERATIONS, (int)BENCH_FLIPS);

    // One untimed loop of each kind first: the server's first frames of a new window cost more.
    for (int k = 0; k < BENCH_KIND_COUNT; k++) {
        bench_loop_fns[k]();
        XSync(bench_gfx_display, False);
    }

    // Rounds take the kinds in each of their six orders in turn, so that drift, and whatever a loop
    // leaves to the next, hits all alike.
    static const int orders[6][BENCH_KIND_COUNT] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}, {2, 0, 1}, {1, 0, 2}};
    for (int r = 0; r < rounds; r++) {
        for (int i = 0; i < BENCH_KIND_COUNT; i++) {
            const int kind = orders[r % 6][i];
            const std::string name = std::string("flip100/") + bench_names[kind] + "/round:" + std::to_string(r);
            benchmark::RegisterBenchmark(name.c_str(), bm_loop, kind)
                ->Iterations(BENCH_ITERATIONS)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    bench_reporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                  : benchmark::ConsoleReporter::OO_Tabular,
                            rounds - 1);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double bare_median = bench_median(bench_loops[BENCH_BARE]);
    const double bare_min = bench_min(bench_loops[BENCH_BARE]);
    printf("\n%zu loops of %d flips each kind:   median us   ratio      min us   ratio\n",
           bench_loops[BENCH_BARE].size(), (int)BENCH_FLIPS);
    for (int k = 0; k < BENCH_KIND_COUNT; k++) {
        const double median = bench_median(bench_loops[k]);
        const double min = bench_min(bench_loops[k]);
        printf("  %-16s %22.1f %7.3f %11.1f %7.3f\n", bench_names[k], median * 1e6,
               bare_median > 0.0 ? median / bare_median : 0.0, min * 1e6, bare_min > 0.0 ? min / bare_min : 0.0);
    }
    // Loop i of one kind ran within a few loops of loop i of the other: their ratio cancels drift.
    std::vector<double> paired;
    for (size_t i = 0; i < bench_loops[BENCH_VESA_FLIP].size() && i < bench_loops[BENCH_BARE].size(); i++)
        paired.push_back(bench_loops[BENCH_VESA_FLIP][i] / bench_loops[BENCH_BARE][i]);
    printf("median of the paired ratios vesa_flip / bare: %.3f\n", bench_median(paired));
    const double ratio = bare_median > 0.0 ? bench_median(bench_loops[BENCH_VESA_FLIP]) / bare_median : 0.0;
    printf("flip loop ratio (vesa_flip / bare, medians): %.3f (target <= 1.02: %s)\n", ratio,
           ratio <= 1.02 ? "met" : "missed");
    benchmark::Shutdown();
    vesa_close();
    return 0;
}
