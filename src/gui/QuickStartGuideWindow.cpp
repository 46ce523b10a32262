/*
 * Shows the quick-start guide as one top-level window, tracked through a QPointer that clears
 * itself when the window is deleted on close. The start-up form blocks its caller in a nested
 * QEventLoop until closeEvent emits closed with the box state, then runs the caller's callback.
 * The menu form shows the window and returns.
 */
#include "gui/QuickStartGuideWindow.h"

#include "gui/GuiIcons.h"
#include "gui/GuiLocalizer.h"
#include "keloCore/Localization.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

// Becomes null by itself once the window is deleted, which WA_DeleteOnClose makes happen when it
// closes.
QPointer<QuickStartGuideWindow> QuickStartGuideWindow::_instance;

QuickStartGuideWindow* QuickStartGuideWindow::showQuickStartGuide(bool startup, std::function<void()> dontShowAgain) {
    if (_instance && _instance->isVisible()) {
        _instance->raise();
        _instance->activateWindow();
        return _instance;
    }
    // A window that exists but is hidden is deleted and built again, so the box always matches the
    // requested form; deleting a null pointer does nothing.
    delete _instance;
    _instance = new QuickStartGuideWindow(startup);
    QuickStartGuideWindow* window = _instance;
    if (!startup) {
        window->show();
        return window;
    }
    window->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    bool boxOn = false;
    // The lambda captures locals by reference, which holds because loop.exec() does not return
    // until the lambda quits it.
    connect(window, &QuickStartGuideWindow::closed, &loop, [&](bool on) {
        boxOn = on;
        loop.quit();
    });
    window->show();
    loop.exec();
    if (boxOn && dontShowAgain) dontShowAgain();
    return nullptr;  // closed and deleted by now
}

QuickStartGuideWindow* QuickStartGuideWindow::instance() { return _instance; }

QuickStartGuideWindow::QuickStartGuideWindow(bool startup) : QWidget(nullptr, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("QuickStartGuideWindow"));
    setWindowTitle(QStringLiteral(KELO_LOCALIZABLE_IN("|QuickStart_Title", "QuickStartGuideLocalizable")));
    setWindowIcon(GuiIcons::applicationIcon());

    auto* text = new QTextBrowser(this);
    text->setObjectName(QStringLiteral("text"));
    text->setOpenLinks(false);
    text->setHtml(GuiLocalizer::document(QStringLiteral("QuickStartGuide")));
    text->setMinimumSize(560, 440);

    _dontShowAgain = new QCheckBox(
        QStringLiteral(KELO_LOCALIZABLE_IN("|QuickStart_DontShowAgain", "QuickStartGuideLocalizable")), this);
    _dontShowAgain->setObjectName(QStringLiteral("dontShowAgain"));
    _dontShowAgain->setChecked(false);
    _dontShowAgain->setVisible(startup);
    auto* close = new QPushButton(QStringLiteral(KELO_LOCALIZABLE_IN("|Close", "QuickStartGuideLocalizable")), this);
    close->setObjectName(QStringLiteral("close"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    auto* row = new QHBoxLayout;
    row->addWidget(_dontShowAgain);
    row->addStretch(1);
    row->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text, 1);
    layout->addLayout(row);

    GuiLocalizer::localizeWidgetTree(this, "QuickStartGuideLocalizable");
}

void QuickStartGuideWindow::closeEvent(QCloseEvent* event) {
    // The box counts as on only while it is shown, so the menu form always reports false even if
    // the box were checked.
    emit closed(!_dontShowAgain->isHidden() && _dontShowAgain->isChecked());
    QWidget::closeEvent(event);
}
