// How the window starts and how it refuses to: the licence agreement
// declined ends it without recording anything, and a library that can't be
// loaded is explained in an alert, after which the application ends with
// the state untouched.
#include "GuiTestSupport.h"

#include "gui/LicenseDialog.h"
#include "keloCore/String.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloPreferences.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTimer>

using namespace guitest;

namespace {

// Every file below `folder` with its size and modification time, but the log.
QMap<QString, QString> snapshot(const QString& folder) {
    QMap<QString, QString> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.fileName() == QLatin1String("sonello.log")) continue;
        files[info.filePath()] = QString::number(info.size()) + QLatin1Char('@') +
                                 QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    return files;
}

QString localized(const char* key) { return QString::fromStdString(kelo::String::localized(key).stdString()); }

}  // namespace

class MainWindowStartupTest : public QObject {
    Q_OBJECT
    PrivateSessionBus _bus;
    QTemporaryDir _dir;
    QString _state, _library;

private slots:
    void initTestCase() {
        installLoop();
        QVERIFY(_dir.isValid());
        _state = _dir.path() + QStringLiteral("/state");
        _library = makeDemoLibrary(_dir.path(), _dir.path() + QStringLiteral("/library"));
        QVERIFY(!_library.isEmpty());
    }

    // First, while no licence was ever accepted.
    void decliningTheLicenceEndsWithoutRecordingIt() {
        Window w;
        // The user answers the licence dialog itself.
        bool asked = false;
        QTimer::singleShot(300, [&] {
            LicenseDialog* dialog = LicenseDialog::instance();
            asked = dialog && dialog->isVisible();
            if (!dialog) return;
            QPushButton* decline = dialog->findChild<QPushButton*>(QStringLiteral("decline"));
            if (decline) QTest::mouseClick(decline, Qt::LeftButton);
        });
        QVERIFY(w.open(_library, _state, nullptr));
        QVERIFY(QTest::qWaitFor([&] { return w.controller->terminated(); }, 10000));
        QVERIFY(asked);
        QCOMPARE(w.controller->exitStatus(), 0);
        QVERIFY(!w.window->isVisible());
        // Nothing was loaded, and the acceptance was not recorded.
        QTest::qWait(300);
        QCOMPARE(w.controller->loadingResult(), -1);
        const std::shared_ptr<SonelloPreferences> preferences = SonelloPreferences::sharedInstance();
        QVERIFY(preferences->acceptedLicenseVersion().isNull() || preferences->acceptedLicenseVersion().length() == 0);
        QFile file(QString::fromStdString(preferences->path().string()));
        if (file.open(QIODevice::ReadOnly)) QVERIFY(!file.readAll().contains("3.9"));
        w.controller->applicationWillTerminate();
    }

    void aLibraryThatCantBeLoadedIsExplainedAndEndsTheApplication() {
        // A library file that is no property list.
        const QString broken = _dir.path() + QStringLiteral("/broken.xml");
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<plist><dict><key>Tracks</key><dict>");
        file.close();
        const QMap<QString, QString> before = snapshot(_state);

        Window w;
        QVERIFY(w.open(broken, _state));
        QMessageBox* box = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (box = findBox(QStringLiteral("loadFailedAlert"))) != nullptr; }, 20000));
        QCOMPARE(box->text(), localized("iTunesXMLError_Title"));
        QVERIFY(box->informativeText().startsWith(localized("iTunesXMLError_Message")));
        QVERIFY(box->informativeText().contains(broken));
        QVERIFY(!w.controller->terminated());
        QVERIFY(answer(box, localized("iTunesXMLError_Quit")));
        QVERIFY(w.controller->terminated());
        QCOMPARE(w.controller->exitStatus(), 1);
        w.controller->applicationWillTerminate();
        // The state folder holds what it held (the preferences may count the launch).
        QMap<QString, QString> after = snapshot(_state);
        const QString preferences = QString::fromStdString(SonelloPreferences::sharedInstance()->path().string());
        after.remove(preferences);
        QMap<QString, QString> expected = before;
        expected.remove(preferences);
        QCOMPARE(after, expected);
    }
};

QTEST_MAIN(MainWindowStartupTest)
#include "MainWindowStartupTest.moc"
