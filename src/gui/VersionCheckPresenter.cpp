/*
 * Picks which of the three update-check results to show and builds the data the update window
 * needs. present branches on the check's outcome, and offerFor copies the versions, the download
 * address and the user flag out of the check, turning each release-notes document into escaped
 * HTML with releaseNotesHTML. showNotConfigured stands apart: it opens an information alert that
 * frees itself and doesn't block the caller.
 */
#include "gui/VersionCheckPresenter.h"

#include "gui/GuiLocalizer.h"
#include "portable/online/VersionCheck.h"

#include <QMessageBox>
#include <QPushButton>

void VersionCheckPresenter::present(const std::shared_ptr<VersionCheck>& check, QWidget* parent,
                                    std::shared_ptr<SonelloPreferences> preferences) {
    // A null check counts as a failure, so the failed alert also covers a check that never
    // produced a result.
    if (!check || !check->succeeded()) {
        VersionCheckDialogs::showCheckFailed(parent);
    } else if (!check->updateAvailable()) {
        VersionCheckDialogs::showUpToDate(parent);
    } else {
        VersionCheckDialogs::showUpdateAvailable(offerFor(*check), std::move(preferences));
    }
}

UpdateOffer VersionCheckPresenter::offerFor(const VersionCheck& check) {
    UpdateOffer offer;
    offer.runningVersion = GuiLocalizer::fromString(check.appVersion());
    offer.latestVersion = GuiLocalizer::fromString(check.latestVersion());
    // In strict mode a malformed address gives an invalid QUrl instead of a repaired guess.
    offer.downloadPage = QUrl(GuiLocalizer::fromString(check.downloadPage()), QUrl::StrictMode);
    for (const auto& notes : check.readableReleaseNotes()) offer.releaseNotes.push_back(releaseNotesHTML(notes));
    offer.userInitiated = check.isUserInitiated();
    return offer;
}

QString VersionCheckPresenter::releaseNotesHTML(const kelo::RichText& notes) {
    QString html;
    for (const auto& paragraph : notes.paragraphs) {
        html += QStringLiteral("<p>");
        for (const auto& run : paragraph.runs) {
            // Escaping comes before any tag is added, so a '<' in the notes becomes &lt; and only
            // the tags added below are markup.
            QString text = QString::fromStdU16String(run.text).toHtmlEscaped();
            // HTML would collapse a tab into one space, so each tab becomes four non-breaking
            // spaces; "\tA" turns into "&nbsp;&nbsp;&nbsp;&nbsp;A".
            text.replace(QLatin1Char('\t'), QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;"));
            if (run.italic) text = QStringLiteral("<i>") + text + QStringLiteral("</i>");
            // Bold wraps the result of the italic step, so a bold italic run comes out as
            // <b><i>text</i></b>.
            if (run.bold) text = QStringLiteral("<b>") + text + QStringLiteral("</b>");
            html += text;
        }
        html += QStringLiteral("</p>");
    }
    return html;
}

void VersionCheckPresenter::showNotConfigured(QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Information, GuiLocalizer::text("OnlineServiceNotConfigured_Title"),
                                GuiLocalizer::text("OnlineServiceNotConfigured_Message"), QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("serviceNotConfiguredAlert"));
    box->setTextFormat(Qt::PlainText);
    box->addButton(GuiLocalizer::text("OK"), QMessageBox::AcceptRole);
    // With WA_DeleteOnClose the box deletes itself once dismissed, and open() returns at once
    // instead of running a nested event loop.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal blocks only the parent window; without a parent the alert is modeless.
    if (parent) box->setWindowModality(Qt::WindowModal);
    box->open();
}
