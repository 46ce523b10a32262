/*
 * Shows the licence text either as a blocking question, answered with accept or decline, or as a
 * plain reader with a single close button. Only one window exists at a time, held in a guarded
 * static pointer. In the modal form the static entry point runs a local event loop. That loop ends
 * when closeEvent emits finished with the stored answer, and the entry point then returns that
 * answer.
 */
#include "gui/LicenseDialog.h"

#include "gui/GuiIcons.h"
#include "gui/GuiLocalizer.h"
#include "keloCore/Localization.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

// Becomes null by itself once the window is destroyed; the window is deleted when it closes.
QPointer<LicenseDialog> LicenseDialog::_instance;

int LicenseDialog::showLicenseDialog(bool modal) {
    // A window already on screen is brought to the front instead of being built again, even when
    // the modal form was asked for; the caller then gets NotModal and no answer.
    if (_instance && _instance->isVisible()) {
        _instance->raise();
        _instance->activateWindow();
        return NotModal;
    }
    delete _instance;
    _instance = new LicenseDialog(modal);
    LicenseDialog* dialog = _instance;
    if (!modal) {
        dialog->show();
        return NotModal;
    }
    // Application modality blocks input to every other window while the question is open.
    dialog->setWindowModality(Qt::ApplicationModal);
    int result = Declined;
    QEventLoop loop;
    // finished is emitted from closeEvent while loop.exec() is still running, so the locals
    // captured by reference are still alive when the lambda writes to them.
    connect(dialog, &LicenseDialog::finished, &loop, [&](int answer) {
        result = answer;
        loop.quit();
    });
    dialog->show();
    loop.exec();
    return result;
}

LicenseDialog* LicenseDialog::instance() { return _instance; }

LicenseDialog::LicenseDialog(bool modal) : QWidget(nullptr, Qt::Dialog), _modal(modal) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("LicenseDialog"));
    setWindowTitle(QStringLiteral(KELO_LOCALIZABLE_IN("|License_Title", "LicenseLocalizable")));
    setWindowIcon(GuiIcons::applicationIcon());

    _text = new QTextBrowser(this);
    _text->setObjectName(QStringLiteral("text"));
    _text->setOpenLinks(false);
    _text->setHtml(GuiLocalizer::document(QStringLiteral("LicenseAgreement")));
    _text->setMinimumSize(520, 380);

    _decline = new QPushButton(QStringLiteral(KELO_LOCALIZABLE_IN("|License_Decline", "LicenseLocalizable")), this);
    _decline->setObjectName(QStringLiteral("decline"));
    _accept = new QPushButton(QStringLiteral(KELO_LOCALIZABLE_IN("|License_Accept", "LicenseLocalizable")), this);
    _accept->setObjectName(QStringLiteral("accept"));
    // Neither answer is the default: Return must not accept unread.
    _accept->setAutoDefault(false);
    _decline->setAutoDefault(false);
    // The reader form uses the accept button as its Close button. Its click still stores Accepted,
    // but closeEvent reports NotModal whatever _result holds.
    if (!modal) {
        _decline->hide();
        _accept->setText(QStringLiteral(KELO_LOCALIZABLE_IN("|Close", "LicenseLocalizable")));
    }
    connect(_accept, &QPushButton::clicked, this, [this] {
        _result = Accepted;
        close();
    });
    connect(_decline, &QPushButton::clicked, this, [this] {
        _result = Declined;
        close();
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(_decline);
    buttons->addWidget(_accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_text, 1);
    layout->addLayout(buttons);

    // Runs last, so every text set above that is still a key beginning with "|" is replaced from
    // the licence table, including the reader form's Close text.
    GuiLocalizer::localizeWidgetTree(this, "LicenseLocalizable");
}

void LicenseDialog::closeEvent(QCloseEvent* event) {
    // Closing the window by other means than a button counts as declining.
    emit finished(_modal ? _result : NotModal);
    QWidget::closeEvent(event);
}
