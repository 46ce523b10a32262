// The window's speed, offscreen.
//
//     bench_gui_WindowBench --library FILE [--state-dir DIR]
//         On a large library: from launch and from the end of loading to the
//         first paint of the default group, sorting by each column, one
//         keystroke in the search field and scrolling one page; the phases of
//         the launch.
//     bench_gui_WindowBench --process --library FILE [--state-dir DIR]
//         Presses Start, as a user does, and waits for the run to end: the
//         run's wall and CPU seconds and how many tracks it processed.
//
// bench/window-speed.sh makes the libraries, runs both and compares them with
// the command line. Every figure is given with the CPU time it took, since
// the machine may be shared.
#include "gui/MainWindow.h"
#include "gui/QtMainLoop.h"
#include "gui/SonelloControllerQt.h"
#include "gui/StartStopButton.h"
#include "gui/TracksModel.h"
#include "gui/TracksView.h"
#include "portable/control/SonelloController.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall and CPU seconds of one step.
struct Timing {
    double wall = 0, cpu = 0;
};
Timing timed(const std::function<void()>& step) {
    QElapsedTimer clock;
    const double cpu = cpuSeconds();
    clock.start();
    step();
    return {clock.nsecsElapsed() / 1e9, cpuSeconds() - cpu};
}

// Serves the event loop until `done`, sleeping while there is nothing to do:
// a loop that polls would take a processor from the workers and the loading
// thread. A heartbeat timer makes sure a condition that no event announces
// is seen within a tenth of a second.
void waitUntil(const std::function<bool()>& done) {
    QTimer heartbeat;
    heartbeat.start(100);
    while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Paints now what is pending, as the screen would at its next frame.
void paint(QWidget* window) {
    QApplication::processEvents();
    window->repaint();
    QApplication::processEvents();
}

// The window's controller, noting when the loading thread's result reaches
// the main thread: the end of loading.
class BenchController : public SonelloControllerQt {
public:
    using SonelloControllerQt::SonelloControllerQt;
    QElapsedTimer loadingEnded;
    double cpuAtLoadingEnd = 0;
    void loadModelDidFinish(std::shared_ptr<void> result) override {
        loadingEnded.start();
        cpuAtLoadingEnd = cpuSeconds();
        SonelloControllerQt::loadModelDidFinish(std::move(result));
    }
};

// Notes the first paint of a widget that shows rows.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* viewport, std::function<bool()> showsRows) : _showsRows(std::move(showsRows)) {
        viewport->installEventFilter(this);
    }
    bool seen = false;
    QElapsedTimer at;
    double cpu = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (!seen && event->type() == QEvent::Paint && _showsRows()) {
            seen = true;
            at.start();
            cpu = cpuSeconds();
        }
        return QObject::eventFilter(object, event);
    }

private:
    std::function<bool()> _showsRows;
};

int processRun(BenchController& controller, MainWindow* window) {
    // Start, as a user presses it; the run ends by itself.
    const Timing run = timed([&] {
        QTest::mouseClick(window->startStopButton(), Qt::LeftButton);
        waitUntil([&] { return controller.albumProcessor() != nullptr; });
        waitUntil([&] { return !controller.isBusy(); });
    });
    int processed = 0, tracks = 0;
    const auto model = controller.model();
    for (const auto& [id, track] : model->library()->tracks) {
        ++tracks;
        auto status = model->statusLibrary()->statusForTrack(track, false);
        if (status && status->state() == SonelloStatus::StateSuccess) ++processed;
    }
    std::printf("run: %.2f s wall, %.2f s cpu\n", run.wall, run.cpu);
    std::printf("processed: %d of %d\n", processed, tracks);
    std::printf("status line: %s\n", window->statusLine()->text().toUtf8().constData());
    return processed == tracks ? 0 : 1;
}

// Where the launch goes: the moments main() reached, in seconds since it
// began, wall and CPU.
struct LaunchPhases {
    Timing application, window, loadingEnded;
};

int interfaceFigures(BenchController& controller, MainWindow* window, const QElapsedTimer& launch,
                     const FirstPaint& firstPaint, const LaunchPhases& phases) {
    const double loadedToPaint = (controller.loadingEnded.nsecsElapsed() - firstPaint.at.nsecsElapsed()) / 1e9;
    const double loadedToPaintCpu = firstPaint.cpu - controller.cpuAtLoadingEnd;
    const double launchToPaint = (launch.nsecsElapsed() - firstPaint.at.nsecsElapsed()) / 1e9;
    std::printf("rows shown: %d\n", window->tracksModel()->rowCount());
    std::printf("end of loading -> first paint of the default group: %.3f s (cpu %.3f s; limit 0.5 s)\n", loadedToPaint,
                loadedToPaintCpu);
    std::printf("launch -> first paint of the default group: %.3f s (cpu %.3f s; limit 2 s)\n", launchToPaint,
                firstPaint.cpu);
    // CPU counts from the process start: what it shows at "application" went
    // to loading the libraries before main().
    std::printf("phases from launch: application %.3f s, window built %.3f s, end of loading %.3f s, first paint "
                "%.3f s; cpu since the process started %.3f, %.3f, %.3f, %.3f s\n",
                phases.application.wall, phases.window.wall, phases.loadingEnded.wall, launchToPaint,
                phases.application.cpu, phases.window.cpu, phases.loadingEnded.cpu, firstPaint.cpu);

    QHeaderView* header = window->tracksView()->header();
    const char* names[] = {"state", "title", "artist", "album", "genre", "adjustment"};
    // Each column twice: ascending from another order, then descending.
    for (int column = 0; column < TracksModel::ColumnCount; ++column) {
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        for (const char* direction : {"first click", "second click"}) {
            const Timing t = timed([&] {
                QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
                paint(window);
            });
            std::printf("sort by %-10s (%s): %.3f s (cpu %.3f s; limit 0.3 s)\n", names[column], direction, t.wall, t.cpu);
        }
    }

    // A word typed into the search field and taken back, key by key: first
    // in the order the last click left (adjustment, descending), then in
    // album order, which needs no sorting.
    QLineEdit* search = window->searchField();
    auto typeAndClear = [&](const char* order) {
        Timing worstKey;
        const QString word = QStringLiteral("rain");
        for (int i = 0; i < 2 * word.size(); ++i) {
            const Timing t = timed([&] {
                if (i < word.size())
                    QTest::keyClick(search, word[i].toLatin1());
                else
                    QTest::keyClick(search, Qt::Key_Backspace);
                paint(window);
            });
            if (i == word.size() - 1) std::printf("rows found for \"rain\": %d\n", window->tracksModel()->rowCount());
            if (t.wall > worstKey.wall) worstKey = t;
        }
        std::printf("slowest keystroke in the search field, %s: %.3f s (cpu %.3f s; limit 0.1 s)\n", order, worstKey.wall,
                    worstKey.cpu);
    };
    typeAndClear("sorted by adjustment");
    const int albumX = header->sectionViewportPosition(TracksModel::AlbumColumn) + header->sectionSize(TracksModel::AlbumColumn) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(albumX, header->height() / 2));
    paint(window);
    typeAndClear("in album order");
    std::printf("rows after clearing the search: %d\n", window->tracksModel()->rowCount());

    QScrollBar* scroll = window->tracksView()->verticalScrollBar();
    Timing worstPage;
    for (int i = 0; i < 20; ++i) {
        const Timing t = timed([&] {
            scroll->triggerAction(QAbstractSlider::SliderPageStepAdd);
            paint(window);
        });
        if (t.wall > worstPage.wall) worstPage = t;
    }
    std::printf("slowest page scroll: %.1f ms (cpu %.1f ms; limit 16 ms)\n", worstPage.wall * 1000, worstPage.cpu * 1000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer launch;
    launch.start();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SonelloControllerQt::Settings settings;
    bool process = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--library" && i + 1 < argc) settings.libraryPath = argv[++i];
        else if (a == "--state-dir" && i + 1 < argc) settings.stateDir = argv[++i];
        else if (a == "--process") process = true;
    }
    if (settings.libraryPath.empty()) {
        std::fprintf(stderr, "usage: bench_gui_WindowBench [--process] --library FILE [--state-dir DIR]\n");
        return 2;
    }
    LaunchPhases phases;
    QApplication app(argc, argv);
    phases.application = {launch.nsecsElapsed() / 1e9, cpuSeconds()};
    kelo::MainLoop::install(std::make_shared<QtMainLoop>());
    auto controller = std::make_shared<BenchController>(settings);
    controller->licenseAnswer = [] { return true; };
    controller->onTerminate = [](int) {};
    {
        // Questions of a first launch, answered before.
        const auto preferences = SonelloPreferences::sharedInstance();
        preferences->setNewsletterAsked(true);
        preferences->setDontShowQuickStartGuide(true);
        preferences->setStartButtonMode(0);
    }
    controller->setUp();
    phases.window = {launch.nsecsElapsed() / 1e9, cpuSeconds()};
    MainWindow* window = controller->window();
    window->resize(1280, 800);
    FirstPaint firstPaint(window->tracksView()->viewport(), [window] { return window->tracksModel()->rowCount() > 0; });
    controller->launch();

    waitUntil([&] {
        return (controller->loadingResult() >= 0 && controller->loadingResult() != SonelloController::iTunesInitializationOK) ||
               firstPaint.seen || launch.elapsed() > 600000;
    });
    if (controller->loadingResult() != SonelloController::iTunesInitializationOK) {
        std::fprintf(stderr, "the library could not be loaded\n");
        return 1;
    }
    if (!firstPaint.seen) {
        std::fprintf(stderr, "no paint of the tracks table after ten minutes\n");
        return 1;
    }
    phases.loadingEnded = {(launch.nsecsElapsed() - controller->loadingEnded.nsecsElapsed()) / 1e9,
                           controller->cpuAtLoadingEnd};
    const int status =
        process ? processRun(*controller, window) : interfaceFigures(*controller, window, launch, firstPaint, phases);
    controller->applicationWillTerminate();
    return status;
}
