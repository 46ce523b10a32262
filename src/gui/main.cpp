// sonello: the window. Opens the library the way sonello-cli finds it.
#include "gui/MainWindow.h"
#include "gui/QtMainLoop.h"
#include "gui/SonelloControllerQt.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello [--library PATH | --folder DIR] [--state-dir DIR] [--verbose]\n"
                 "\n"
                 "Opens the window on the music library.\n"
                 "  --library PATH    the library file (default: SONELLO_LIBRARY, else\n"
                 "                    ~/Music/iTunes/iTunes Library.xml)\n"
                 "  --folder DIR      a music folder as the library: every audio file under DIR\n"
                 "                    (default: the library chosen with Open Music Folder)\n"
                 "  --state-dir DIR   keep the state file, the preferences, the log and the\n"
                 "                    window's frame in DIR instead of the usual folders\n"
                 "  --verbose         echo the log to standard error\n"
                 "  --help            show this text\n");
}

}  // namespace

int main(int argc, char** argv) {
    SonelloControllerQt::Settings settings;
    // Our options first; Qt's own (-platform, -style ...) stay for QApplication.
    for (int i = 1; i < argc; ++i) {
        // Options are parsed before QApplication sees argv; any argument not matched here, Qt's
        // own included, is skipped and left for QApplication.
        const std::string a = argv[i];
        // An option with a value consumes the next argument through ++i, so "--library x
        // --verbose" sets libraryPath to x and then reads --verbose as the next option.
        const bool hasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        } else if (a == "--library" && hasValue) {
            settings.libraryPath = argv[++i];
        } else if (a == "--folder" && hasValue) {
            settings.folderPath = argv[++i];
        } else if (a == "--state-dir" && hasValue) {
            settings.stateDir = argv[++i];
        } else if (a == "--verbose") {
            settings.verbose = true;
        } else if (a == "--library" || a == "--folder" || a == "--state-dir") {
            std::fprintf(stderr, "sonello: %s needs a value\n", a.c_str());
            printUsage(stderr);
            return 2;
        }
    }

    // QApplication is built only after parsing, so --help and a usage error end the program
    // without it.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sonello"));
    QApplication::setOrganizationDomain(QStringLiteral(SONELLO_BUNDLE_ID));
    QApplication::setApplicationVersion(QStringLiteral(SONELLO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(SONELLO_BUNDLE_ID));
    // The main loop is installed before the controller is constructed and set up.
    kelo::MainLoop::install(std::make_shared<QtMainLoop>());

    auto controller = std::make_shared<SonelloControllerQt>(settings);
    controller->setUp();
    // Closing the main window ends the application.
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    // The controller's applicationWillTerminate is invoked both from aboutToQuit and again after
    // exec returns.
    QObject::connect(&app, &QApplication::aboutToQuit, &app, [&controller] { controller->applicationWillTerminate(); });
    // A zero-delay timer defers launch until the event loop runs, so launch happens only after
    // exec has started.
    QTimer::singleShot(0, &app, [&controller] { controller->launch(); });
    const int status = app.exec();
    // The lambdas capture controller by reference; it lives in main's scope and so outlasts
    // app.exec().
    controller->applicationWillTerminate();
    return status;
}
