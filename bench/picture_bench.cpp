// The whole test picture drawn into a frame buffer in memory, beside a memset of the same buffer.
#include <cstdio>
#include <cstring>

#include <benchmark/benchmark.h>

#include "vesa.h"
#include "vesa_probe.h"

enum { BENCH_MAX_W = 1920, BENCH_MAX_H = 1080, BENCH_MAX_BYTES = 4 };

// Static, as a surface's pixels would be: allocation stays out of what is timed.
static uint8_t bench_frame[BENCH_MAX_W * BENCH_MAX_H * BENCH_MAX_BYTES];

struct bench_mode {
    uint16_t width;
    uint16_t height;
};

static const bench_mode bench_modes[] = {{640, 480}, {1920, 1080}};
static const uint16_t bench_depths[] = {8, 15, 16, 24, 32};

static uint16_t bench_bytes_per_pixel(uint16_t bpp)
{
    return (uint16_t)((bpp + 7) / 8);
}

// What vesa_set_mode would leave for an unpadded surface of this size and depth.
static void bench_set_mode(uint16_t w, uint16_t h, uint16_t bpp)
{
    memset(&vesa_mode_state, 0, sizeof vesa_mode_state);
    vesa_mode_state.width = w;
    vesa_mode_state.height = h;
    vesa_mode_state.bpp = bpp;
    vesa_mode_state.bytes_per_pixel = bench_bytes_per_pixel(bpp);
    vesa_mode_state.bytes_per_line = (uint16_t)(w * vesa_mode_state.bytes_per_pixel);
    vesa_mode_state.fb_size = (uint32_t)w * h * vesa_mode_state.bytes_per_pixel;
    vesa_mode_state.aspect = (float)((double)w / (double)h * 0.75);
    vesa_mode_state.frame_buffer = bench_frame;
    vesa_format_for_depth(bpp);
}

// Seconds per pixel, shown by the console reporter in ns.
static void bench_per_pixel(benchmark::State &state)
{
    const double pixels = (double)vesa_mode_state.width * vesa_mode_state.height;
    state.counters["per_pixel"] =
        benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

static void bm_picture(benchmark::State &state, uint16_t w, uint16_t h, uint16_t bpp)
{
    bench_set_mode(w, h, bpp);
    memset(bench_frame, 0, vesa_mode_state.fb_size); // first touch outside the timing
    for (auto _ : state) {
        probe_test_pattern();
        benchmark::ClobberMemory();
    }
    bench_per_pixel(state);
    state.SetBytesProcessed((int64_t)state.iterations() * vesa_mode_state.fb_size);
}

static void bm_memset(benchmark::State &state, uint16_t w, uint16_t h, uint16_t bpp)
{
    bench_set_mode(w, h, bpp);
    memset(bench_frame, 0, vesa_mode_state.fb_size);
    int fill = 0;
    for (auto _ : state) {
        memset(vesa_mode_state.frame_buffer, fill++ & 0xFF, vesa_mode_state.fb_size);
        benchmark::ClobberMemory();
    }
    bench_per_pixel(state);
    state.SetBytesProcessed((int64_t)state.iterations() * vesa_mode_state.fb_size);
}

int main(int argc, char **argv)
{
    // Each picture sits next to the memset of its own buffer, so the two are read side by side.
    for (const bench_mode &m : bench_modes) {
        for (uint16_t bpp : bench_depths) {
            char name[64];
            snprintf(name, sizeof name, "picture/%ux%ux%u", (unsigned)m.width, (unsigned)m.height, (unsigned)bpp);
            benchmark::RegisterBenchmark(name, bm_picture, m.width, m.height, bpp)->Unit(benchmark::kMillisecond);
            snprintf(name, sizeof name, "memset/%ux%ux%u", (unsigned)m.width, (unsigned)m.height, (unsigned)bpp);
            benchmark::RegisterBenchmark(name, bm_memset, m.width, m.height, bpp)->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
