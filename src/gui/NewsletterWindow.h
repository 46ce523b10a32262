#pragma once

#include <QWidget>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

// The newsletter window, without the flow behind it: pages "progress"
// (looking up the user's address), "subscribe" (the form), "thanx" and
// "error". The flow drives it through the show... calls and hears the user
// through the signals.
class NewsletterWindow : public QWidget {
    Q_OBJECT
public:
    NewsletterWindow();

    void showProgress();
    // The form with the address filled in (empty for none), focus in the field.
    void showSubscribe(const QString& address);
    void showResult(bool success);
    // While a subscription request runs the window refuses to close.
    void setClosable(bool closable);
    bool isClosable() const { return _closable; }
    // "progress", "subscribe", "thanx" or "error".
    QString currentPage() const;

signals:
    // The subscribe button with an address in the field (the field and the
    // button are disabled and the window is not closable until showResult).
    void subscribeRequested(const QString& address);
    // The user ended the flow: the close button, closing the window, or
    // subscribing with an empty field. Sent once per window.
    void ended();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _privateUpdateSubscribeButton();
    void _privateSubscribeClicked();

    QStackedWidget* _pages = nullptr;
    QProgressBar* _lookupIndicator = nullptr;
    QProgressBar* _subscribeIndicator = nullptr;
    QLineEdit* _email = nullptr;
    QPushButton* _subscribe = nullptr;
    QPushButton* _close = nullptr;
    bool _closable = true;
    bool _ended = false;
};
