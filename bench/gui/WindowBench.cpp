// The window's speed on a large library, offscreen: from launch and from the
// end of loading to the first paint of the default group, sorting by each
// column, one keystroke in the search field and scrolling one page.
//
//     bench_gui_WindowBench --library FILE [--state-dir DIR]
//
// bench/window-speed.sh makes the 50,000-track library and runs it.
#include "gui/MainWindow.h"
#include "gui/QtMainLoop.h"
#include "gui/SonelloControllerQt.h"
#include "gui/TracksModel.h"
#include "gui/TracksView.h"
#include "portable/control/SonelloController.h"
#include "portable/model/SonelloPreferences.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <cstdio>
#include <string>

namespace {

// Paints now what is pending, as the screen would at its next frame.
void paint(QWidget* window) {
    QApplication::processEvents();
    window->repaint();
    QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer launch;
    launch.start();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SonelloControllerQt::Settings settings;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--library") settings.libraryPath = argv[++i];
        else if (a == "--state-dir") settings.stateDir = argv[++i];
    }
    if (settings.libraryPath.empty()) {
        std::fprintf(stderr, "usage: bench_gui_WindowBench --library FILE [--state-dir DIR]\n");
        return 2;
    }
    QApplication app(argc, argv);
    kelo::MainLoop::install(std::make_shared<QtMainLoop>());
    auto controller = std::make_shared<SonelloControllerQt>(settings);
    controller->licenseAnswer = [] { return true; };
    controller->onTerminate = [](int) {};
    {
        const auto preferences = SonelloPreferences::sharedInstance();
        preferences->setNewsletterAsked(true);
        preferences->setDontShowQuickStartGuide(true);
    }
    controller->setUp();
    controller->launch();
    MainWindow* window = controller->window();
    window->resize(1280, 800);

    QElapsedTimer clock;
    while (controller->loadingResult() < 0) QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (controller->loadingResult() != SonelloController::iTunesInitializationOK) {
        std::fprintf(stderr, "the library could not be loaded\n");
        return 1;
    }
    clock.start();
    // The user selects the default group; the first paint shows its rows.
    QListView* groups = window->groupsView();
    QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, groups->visualRect(groups->model()->index(0, 0)).center());
    paint(window);
    const double loadedToPaint = clock.nsecsElapsed() / 1e9;
    const double launchToPaint = launch.nsecsElapsed() / 1e9;
    const int rows = window->tracksModel()->rowCount();
    std::printf("rows shown: %d\n", rows);
    std::printf("end of loading -> first paint of the default group: %.3f s (limit 0.5 s)\n", loadedToPaint);
    std::printf("launch -> first paint of the default group: %.3f s (limit 2 s)\n", launchToPaint);

    QHeaderView* header = window->tracksView()->header();
    const char* names[] = {"state", "title", "artist", "album", "genre", "adjustment"};
    double worstSort = 0;
    for (int column = 0; column < TracksModel::ColumnCount; ++column) {
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        clock.restart();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        paint(window);
        const double seconds = clock.nsecsElapsed() / 1e9;
        worstSort = std::max(worstSort, seconds);
        std::printf("sort by %-10s %.3f s (limit 0.3 s)\n", names[column], seconds);
    }

    QLineEdit* search = window->searchField();
    double worstKey = 0;
    for (const QChar c : QStringLiteral("rain")) {
        clock.restart();
        QTest::keyClick(search, c.toLatin1());
        paint(window);
        const double seconds = clock.nsecsElapsed() / 1e9;
        worstKey = std::max(worstKey, seconds);
    }
    std::printf("slowest keystroke in the search field: %.3f s (limit 0.1 s)\n", worstKey);
    search->clear();
    controller->setSearchString(kelo::String(""), true);
    paint(window);

    QScrollBar* scroll = window->tracksView()->verticalScrollBar();
    double worstPage = 0;
    for (int i = 0; i < 20; ++i) {
        clock.restart();
        scroll->triggerAction(QAbstractSlider::SliderPageStepAdd);
        paint(window);
        worstPage = std::max(worstPage, clock.nsecsElapsed() / 1e9);
    }
    std::printf("slowest page scroll: %.1f ms (limit 16 ms)\n", worstPage * 1000);
    controller->applicationWillTerminate();
    return 0;
}
