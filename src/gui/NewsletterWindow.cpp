/*
 * Builds a standalone window that deletes itself on close, with four pages in one stacked widget
 * in the order progress, subscribe, thanx, error, so the page indices used by the show calls match
 * that order. The flow calls showProgress, showSubscribe and showResult in turn. The user's
 * actions come back as subscribeRequested with the trimmed address, or as ended. The _closable
 * flag is cleared while a request runs and set again by showResult, and closeEvent uses it to
 * decide whether closing is refused. The _ended flag makes ended go out once, even if closing is
 * reached more than once.
 */
#include "gui/NewsletterWindow.h"

#include "gui/GuiIcons.h"
#include "gui/GuiLocalizer.h"
#include "keloCore/Localization.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Labels made here take the given key text as is and wrap onto several lines instead of widening
// the window.
QLabel* wrappedLabel(const char* key, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(key), parent);
    label->setWordWrap(true);
    return label;
}

// The text is hidden because with an empty range there is no percentage to print.
QProgressBar* busyIndicator(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);  // no known end: the busy animation
    bar->setTextVisible(false);
    return bar;
}

}  // namespace

NewsletterWindow::NewsletterWindow() : QWidget(nullptr, Qt::Window) {
    // Closing deletes the window, so a holder must keep it in a guarding pointer such as QPointer
    // rather than a raw one.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("NewsletterWindow"));
    setWindowTitle(QStringLiteral(KELO_LOCALIZABLE_IN("|Newsletter_Title", "Newsletter")));
    setWindowIcon(GuiIcons::applicationIcon());

    _pages = new QStackedWidget(this);

    auto* progress = new QWidget(_pages);
    progress->setObjectName(QStringLiteral("progress"));
    auto* progressLayout = new QVBoxLayout(progress);
    progressLayout->addStretch(1);
    progressLayout->addWidget(wrappedLabel(KELO_LOCALIZABLE_IN("|Newsletter_LookingUp", "Newsletter"), progress));
    _lookupIndicator = busyIndicator(progress);
    progressLayout->addWidget(_lookupIndicator);
    progressLayout->addStretch(1);

    auto* subscribe = new QWidget(_pages);
    subscribe->setObjectName(QStringLiteral("subscribe"));
    auto* subscribeLayout = new QVBoxLayout(subscribe);
    subscribeLayout->addWidget(wrappedLabel(KELO_LOCALIZABLE_IN("|Newsletter_Intro", "Newsletter"), subscribe));
    auto* fieldRow = new QHBoxLayout;
    fieldRow->addWidget(new QLabel(QStringLiteral(KELO_LOCALIZABLE_IN("|Newsletter_Email", "Newsletter")), subscribe));
    _email = new QLineEdit(subscribe);
    _email->setObjectName(QStringLiteral("email"));
    _email->setPlaceholderText(QStringLiteral(KELO_LOCALIZABLE_IN("|Newsletter_EmailPlaceholder", "Newsletter")));
    fieldRow->addWidget(_email, 1);
    subscribeLayout->addLayout(fieldRow);
    _subscribeIndicator = busyIndicator(subscribe);
    // Hidden until a request starts in _privateSubscribeClicked; showSubscribe and showResult hide
    // it again.
    _subscribeIndicator->hide();
    subscribeLayout->addWidget(_subscribeIndicator);
    subscribeLayout->addWidget(wrappedLabel(KELO_LOCALIZABLE_IN("|Newsletter_Privacy", "Newsletter"), subscribe));
    subscribeLayout->addStretch(1);

    auto* thanx = new QWidget(_pages);
    thanx->setObjectName(QStringLiteral("thanx"));
    auto* thanxLayout = new QVBoxLayout(thanx);
    thanxLayout->addWidget(wrappedLabel(KELO_LOCALIZABLE_IN("|Newsletter_Thanks", "Newsletter"), thanx));
    thanxLayout->addStretch(1);

    auto* error = new QWidget(_pages);
    error->setObjectName(QStringLiteral("error"));
    auto* errorLayout = new QVBoxLayout(error);
    errorLayout->addWidget(wrappedLabel(KELO_LOCALIZABLE_IN("|Newsletter_Error", "Newsletter"), error));
    errorLayout->addStretch(1);

    // The insertion order fixes the indices (progress 0, subscribe 1, thanx 2, error 3), which
    // showProgress, showSubscribe and showResult rely on.
    for (QWidget* page : {progress, subscribe, thanx, error}) _pages->addWidget(page);

    _subscribe = new QPushButton(QStringLiteral(KELO_LOCALIZABLE_IN("|Newsletter_Subscribe", "Newsletter")), this);
    _subscribe->setObjectName(QStringLiteral("subscribeButton"));
    _close = new QPushButton(QStringLiteral(KELO_LOCALIZABLE_IN("|Newsletter_Close", "Newsletter")), this);
    _close->setObjectName(QStringLiteral("closeButton"));
    // Not auto-default, so it does not take the default role when it gets focus. The default role
    // belongs to the subscribe button while an address is typed, and to this button after a
    // result.
    _close->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(_close);
    buttons->addWidget(_subscribe);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_pages, 1);
    layout->addLayout(buttons);
    setMinimumSize(440, 240);

    // Runs after every widget exists, so the whole tree built above is covered.
    GuiLocalizer::localizeWidgetTree(this, "Newsletter");

    connect(_email, &QLineEdit::textChanged, this, &NewsletterWindow::_privateUpdateSubscribeButton);
    // Return in the field acts only when the button could be clicked. It does nothing on the
    // progress and result pages, where the button is hidden, and nothing with an empty field or
    // during a request, where it is disabled.
    connect(_email, &QLineEdit::returnPressed, this, [this] {
        if (_subscribe->isVisible() && _subscribe->isEnabled()) _privateSubscribeClicked();
    });
    connect(_subscribe, &QPushButton::clicked, this, &NewsletterWindow::_privateSubscribeClicked);
    connect(_close, &QPushButton::clicked, this, &QWidget::close);
    // Each window opens on the progress page with the subscribe button hidden.
    showProgress();
}

// Returns the object name of the shown page, so it is always one of the four names set above.
QString NewsletterWindow::currentPage() const { return _pages->currentWidget()->objectName(); }

void NewsletterWindow::showProgress() {
    _pages->setCurrentIndex(0);
    _subscribe->hide();
}

void NewsletterWindow::showSubscribe(const QString& address) {
    _email->setText(address);
    _email->setEnabled(true);
    _subscribeIndicator->hide();
    _subscribe->show();
    _pages->setCurrentIndex(1);
    // Brings the button in line with the prefilled address; an empty address leaves it disabled
    // and not default.
    _privateUpdateSubscribeButton();
    _email->setFocus();
}

void NewsletterWindow::showResult(bool success) {
    _subscribeIndicator->hide();
    _subscribe->hide();
    // Page 2 is thanx and page 3 is error. Closing is allowed again, and the close button becomes
    // the default.
    _pages->setCurrentIndex(success ? 2 : 3);
    setClosable(true);
    _close->setDefault(true);
}

void NewsletterWindow::setClosable(bool closable) {
    _closable = closable;
    _close->setEnabled(closable);
}

void NewsletterWindow::_privateUpdateSubscribeButton() {
    // With an address the button subscribes on Return; without one Return does nothing.
    const bool hasText = !_email->text().trimmed().isEmpty();
    _subscribe->setEnabled(hasText);
    _subscribe->setDefault(hasText);
}

void NewsletterWindow::_privateSubscribeClicked() {
    // An address of only spaces trims to empty and is treated like no address.
    const QString address = _email->text().trimmed();
    if (address.isEmpty()) {
        // An empty field ends the flow: close() goes through closeEvent, which emits ended while
        // the window is closable.
        close();
        return;
    }
    _subscribe->setEnabled(false);
    _email->setEnabled(false);
    _subscribeIndicator->show();
    // The field and button stay disabled, and the window refuses to close, until the flow calls
    // showResult.
    setClosable(false);
    emit subscribeRequested(address);
}

void NewsletterWindow::closeEvent(QCloseEvent* event) {
    if (!_closable) {
        // Ignoring the event keeps the window open, whether the close came from the title bar, the
        // close button or close().
        event->ignore();
        return;
    }
    if (!_ended) {
        _ended = true;
        emit ended();
    }
    // The base handler accepts the event, after which the delete-on-close attribute destroys the
    // window.
    QWidget::closeEvent(event);
}
