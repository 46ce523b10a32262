#pragma once

#include <QPointer>
#include <QWidget>

class QPushButton;
class QTextBrowser;

// The licence agreement. At the first start of a version it is modal, with
// an accept and a decline button (declining ends the application, which the
// caller does); from the menu it only shows the text with a close button.
class LicenseDialog : public QWidget {
    Q_OBJECT
public:
    enum Result { Accepted = 1, Declined = -1, NotModal = -2 };

    // Modal: runs until the user accepts (1) or declines (-1); closing the
    // window counts as declining. Not modal, or while the window is already
    // visible: shows it and returns -2 at once.
    static int showLicenseDialog(bool modal);
    static LicenseDialog* instance();

signals:
    // The window closes: Accepted or Declined in the modal form, else NotModal.
    void finished(int result);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    explicit LicenseDialog(bool modal);
    bool _modal;
    int _result = Declined;
    QPushButton* _accept = nullptr;
    QPushButton* _decline = nullptr;
    QTextBrowser* _text = nullptr;
    static QPointer<LicenseDialog> _instance;
};
