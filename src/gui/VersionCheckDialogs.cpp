/*
 * Shows the update check's outcomes: two information alerts (check failed, up to date) and a
 * single update window with the offer's versions, release notes and Ignore, Later and Download
 * buttons. The window is tracked by a guarded pointer, so a second request raises the open window
 * instead of building another; it deletes itself on close, which clears the pointer. Download
 * opens the page through a replaceable function, by default the desktop URL handler. Ignore stores
 * the offered version in the preferences and saves them.
 */
#include "gui/VersionCheckDialogs.h"

#include "gui/GuiIcons.h"
#include "gui/GuiLocalizer.h"
#include "keloCore/Localization.h"
#include "portable/model/SonelloPreferences.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// A function-local static made on first use; setUrlOpener assigns into this same object, so later
// Download clicks use the replacement.
std::function<void(const QUrl&)>& urlOpener() {
    static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

// QPointer turns null when the window is deleted on close, so a closed window counts as none open.
QPointer<QWidget> openUpdateWindow;

// Release notes come from the network: show them as text and pictures that
// are inline only, never fetching a file or address they name.
class ReleaseNotesView : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    // Every resource request, whatever its type or address, gets an empty variant.
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

void showAlert(QWidget* parent, const char* title, const char* message, const char* button, const char* name) {
    auto* box = new QMessageBox(QMessageBox::Information, GuiLocalizer::text(title), GuiLocalizer::text(message),
                                QMessageBox::NoButton, parent);
    box->setObjectName(QString::fromLatin1(name));
    // Plain text keeps the localized message from being read as markup.
    box->setTextFormat(Qt::PlainText);
    box->addButton(GuiLocalizer::text(button), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (parent) box->setWindowModality(Qt::WindowModal);
    // open() returns at once; nothing waits for the button, the alert only informs.
    box->open();
}

}  // namespace

void VersionCheckDialogs::setUrlOpener(std::function<void(const QUrl&)> opener) { urlOpener() = std::move(opener); }

void VersionCheckDialogs::showCheckFailed(QWidget* parent) {
    showAlert(parent, KELO_LOCALIZABLE("UpdateCheckFailed_Title"), KELO_LOCALIZABLE("UpdateCheckFailed_Message"),
              KELO_LOCALIZABLE("UpdateCheckFailed_OK"), "updateCheckFailedAlert");
}

void VersionCheckDialogs::showUpToDate(QWidget* parent) {
    showAlert(parent, KELO_LOCALIZABLE("Uptodate_Title"), KELO_LOCALIZABLE("Uptodate_Message"),
              KELO_LOCALIZABLE("Uptodate_OK"), "upToDateAlert");
}

QWidget* VersionCheckDialogs::updateWindow() { return openUpdateWindow; }

QWidget* VersionCheckDialogs::showUpdateAvailable(const UpdateOffer& offer,
                                                  std::shared_ptr<SonelloPreferences> preferences) {
    // The open window keeps its contents; a newer offer does not update it.
    if (openUpdateWindow) {
        openUpdateWindow->raise();
        openUpdateWindow->activateWindow();
        return openUpdateWindow;
    }
    auto* window = new QWidget(nullptr, Qt::Window);
    openUpdateWindow = window;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("UpdateWindow"));
    window->setWindowTitle(QStringLiteral(KELO_LOCALIZABLE_IN("|Update_Title", "VersionCheckLocalizable")));
    window->setWindowIcon(GuiIcons::applicationIcon());

    auto* icon = new QLabel(window);
    icon->setPixmap(GuiIcons::applicationIcon().pixmap(64, 64));
    auto* headline = new QLabel(QStringLiteral(KELO_LOCALIZABLE_IN("|Update_Headline", "VersionCheckLocalizable")), window);
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    auto* info = new QLabel(QStringLiteral(KELO_LOCALIZABLE_IN("|Update_VersionInfo", "VersionCheckLocalizable")), window);
    info->setObjectName(QStringLiteral("versionInfo"));
    info->setWordWrap(true);
    auto* notesLabel = new QLabel(QStringLiteral(KELO_LOCALIZABLE_IN("|Update_ReleaseNotes", "VersionCheckLocalizable")), window);
    auto* notes = new ReleaseNotesView(window);
    notes->setObjectName(QStringLiteral("releaseNotes"));
    notes->setOpenLinks(false);
    notes->setMinimumSize(480, 260);

    auto* ignore = new QPushButton(QStringLiteral(KELO_LOCALIZABLE_IN("|Update_Ignore", "VersionCheckLocalizable")), window);
    ignore->setObjectName(QStringLiteral("ignore"));
    auto* later = new QPushButton(QStringLiteral(KELO_LOCALIZABLE_IN("|Update_Later", "VersionCheckLocalizable")), window);
    later->setObjectName(QStringLiteral("later"));
    auto* download = new QPushButton(QStringLiteral(KELO_LOCALIZABLE_IN("|Update_Download", "VersionCheckLocalizable")), window);
    download->setObjectName(QStringLiteral("download"));
    download->setDefault(true);
    // Ignore is offered only for checks the user did not start.
    ignore->setVisible(!offer.userInitiated);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(headline);
    texts->addWidget(info);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ignore);
    buttons->addStretch(1);
    buttons->addWidget(later);
    buttons->addWidget(download);
    auto* layout = new QVBoxLayout(window);
    layout->addLayout(top);
    layout->addWidget(notesLabel);
    layout->addWidget(notes, 1);
    layout->addLayout(buttons);

    GuiLocalizer::localizeWidgetTree(window, "VersionCheckLocalizable");
    // Filled in after the tree is localized, so the localized text receives them: %1 the running
    // version, %2 the latest.
    info->setText(info->text().arg(offer.runningVersion, offer.latestVersion));

    // The notes one after another, newest first; an empty one is left out.
    QTextCursor cursor(notes->document());
    bool first = true;
    for (const QString& html : offer.releaseNotes) {
        if (html.trimmed().isEmpty()) continue;
        // The separator goes only between notes: ["A", " ", "B"] gives A, rule, B.
        if (!first) cursor.insertHtml(QStringLiteral("<hr/>"));
        cursor.insertHtml(html);
        first = false;
    }
    // Inserting left the cursor at the end; this shows the notes from the top.
    notes->moveCursor(QTextCursor::Start);

    const QUrl page = offer.downloadPage;
    QObject::connect(download, &QPushButton::clicked, window, [window, page] {
        // The address comes from the update document: open web pages only.
        if (page.isValid() && (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http")))
            urlOpener()(page);
        window->close();
    });
    QObject::connect(later, &QPushButton::clicked, window, &QWidget::close);
    const QString latest = offer.latestVersion;
    QObject::connect(ignore, &QPushButton::clicked, window, [window, latest, preferences] {
        // Without preferences the window just closes and the version is not remembered.
        if (preferences) {
            preferences->setIgnoredUpdateVersion(kelo::String(latest.toStdString()));
            preferences->save();
        }
        window->close();
    });

    window->show();
    window->raise();
    return window;
}
