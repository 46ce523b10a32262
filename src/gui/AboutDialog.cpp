/*
 * Shows a single About window. A static QPointer tracks the dialog, and because the dialog deletes
 * itself on close, the pointer goes null and the next request builds a fresh one. The constructor
 * lays out the icon, name, version, text and Close button in a fixed-size column, localises the
 * widget tree, and then fills the version format with the application's version and build.
 */
#include "gui/AboutDialog.h"

#include "gui/GuiIcons.h"
#include "gui/GuiLocalizer.h"
#include "keloCore/Localization.h"
#include "portable/control/SonelloController.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

QPointer<AboutDialog> AboutDialog::_instance;

AboutDialog* AboutDialog::showAboutDialog() {
    // Centring happens only when the window is created, so raising an open About window leaves it
    // where the user moved it.
    if (!_instance) {
        _instance = new AboutDialog();
        // The dialog is sized before centring, so the centred rectangle has the laid-out size
        // rather than a default one.
        _instance->adjustSize();
        if (QScreen* screen = _instance->screen()) {
            QRect frame = _instance->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            _instance->move(frame.topLeft());
        }
    }
    _instance->show();
    _instance->raise();
    _instance->activateWindow();
    return _instance;
}

AboutDialog* AboutDialog::instance() { return _instance; }

AboutDialog::AboutDialog() : QWidget(nullptr, Qt::Dialog) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(QStringLiteral(KELO_LOCALIZABLE("|About_Title")));

    auto* icon = new QLabel(this);
    icon->setPixmap(GuiIcons::applicationIcon().pixmap(128, 128));
    icon->setAlignment(Qt::AlignCenter);
    auto* name = new QLabel(QStringLiteral("Sonello"), this);
    name->setObjectName(QStringLiteral("name"));
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);
    auto* version = new QLabel(QStringLiteral(KELO_LOCALIZABLE("|About_Version")), this);
    version->setObjectName(QStringLiteral("version"));
    version->setAlignment(Qt::AlignCenter);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* blurb = new QLabel(QStringLiteral(KELO_LOCALIZABLE("|About_Text")), this);
    blurb->setWordWrap(true);
    blurb->setAlignment(Qt::AlignCenter);
    auto* close = new QPushButton(QStringLiteral(KELO_LOCALIZABLE("|Close")), this);
    close->setObjectName(QStringLiteral("close"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addWidget(version);
    layout->addWidget(blurb);
    layout->addWidget(close, 0, Qt::AlignCenter);
    // SetFixedSize makes the window take the layout's size hint and prevents resizing. The blurb's
    // fixed width gives its word wrap a width to break against.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    blurb->setFixedWidth(320);

    // This runs before the version text is filled in, so arg() below is applied to the localised
    // format.
    GuiLocalizer::localizeWidgetTree(this, "Localizable");
    // The localised version text is a format for "version (build)".
    version->setText(version->text().arg(GuiLocalizer::fromString(SonelloController::appVersionAndBuildNumber())));
}
