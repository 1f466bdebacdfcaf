/*
 * The macro supplies a benchmark program's whole main(): the Qt application object is built from
 * the command line first, then the benchmark library takes its own flags, runs what was registered
 * and shuts down.
 */
#pragma once

// main() of a benchmark program that needs a Qt application object; GUI
// benchmarks draw offscreen.

#include <QByteArray>

#include <benchmark/benchmark.h>

// The platform is set before the application object exists, because QGuiApplication loads its
// platform plugin while it is being constructed.
#define TARVELLO_BENCHMARK_MAIN(Application)                                                       \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                   \
        Application app(argc, argv);                                                               \
        benchmark::Initialize(&argc, argv);                                                        \
        benchmark::RunSpecifiedBenchmarks();                                                       \
        benchmark::Shutdown();                                                                     \
        return 0;                                                                                  \
    }
