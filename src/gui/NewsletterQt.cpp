#include "gui/NewsletterQt.h"

#include "gui/GuiLocalizer.h"
#include "gui/NewsletterWindow.h"

#include <QGuiApplication>
#include <QScreen>

void NewsletterQt::install() {
    Newsletter::setFactory([](EndCallback callback) { return std::make_shared<NewsletterQt>(std::move(callback)); });
}

NewsletterQt::~NewsletterQt() {
    if (_window) _window->deleteLater();
}

void NewsletterQt::openGUI() {
    auto* window = new NewsletterWindow;
    _window = window;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The window holds the flow only weakly: the flow keeps itself alive
    // until it ends.
    std::weak_ptr<Newsletter> weak = std::static_pointer_cast<Newsletter>(shared_from_this());
    QObject::connect(window, &NewsletterWindow::subscribeRequested, window, [weak](const QString& address) {
        if (auto flow = weak.lock()) flow->startSubscribe(kelo::String(address.toStdString()));
    });
    QObject::connect(window, &NewsletterWindow::ended, window, [weak] {
        if (auto flow = weak.lock()) flow->endSubscribe();
    });
    window->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->showProgress();
    window->show();
}

void NewsletterQt::showSubscribe(const kelo::String& address) {
    if (_window) _window->showSubscribe(address.isNull() ? QString() : GuiLocalizer::fromString(address));
}

void NewsletterQt::showResult(bool success) {
    if (_window) _window->showResult(success);
}

void NewsletterQt::closeGUI() {
    // The flow ends while the user closes the window: close it (again) once
    // that close has finished; a deleted window drops the call.
    if (_window) QMetaObject::invokeMethod(_window.data(), "close", Qt::QueuedConnection);
    _window = nullptr;
}
