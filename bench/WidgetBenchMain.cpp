// The main of a benchmark that shows widgets on the offscreen platform. It owns the application for
// the whole run, so the application and its windows are gone before Qt's own exit handlers free the
// input devices and screens they refer to; an application made on first use and destroyed with the
// function statics would outlive those and crash the benchmark at exit.

#include <QApplication>

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
