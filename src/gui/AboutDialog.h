#pragma once

#include <QPointer>
#include <QWidget>

// The About window: the application's icon, name, version and build
// number. One at a time; asking again brings it to the front.
class AboutDialog : public QWidget {
    Q_OBJECT
public:
    static AboutDialog* showAboutDialog();
    static AboutDialog* instance();

private:
    AboutDialog();
    static QPointer<AboutDialog> _instance;
};
