#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;

// The quick-start guide. The start-up form is modal and offers a box "don't
// show this again" (initially off); the menu form is not modal and has no box.
class QuickStartGuideWindow : public QWidget {
    Q_OBJECT
public:
    // Start-up form: runs until the window closes and calls `dontShowAgain`
    // if the box was on then. Menu form: shows the window and returns at
    // once. A window already visible is brought to the front instead.
    static QuickStartGuideWindow* showQuickStartGuide(bool startup, std::function<void()> dontShowAgain = {});
    static QuickStartGuideWindow* instance();

signals:
    void closed(bool dontShowAgain);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    explicit QuickStartGuideWindow(bool startup);
    QCheckBox* _dontShowAgain = nullptr;
    static QPointer<QuickStartGuideWindow> _instance;
};
