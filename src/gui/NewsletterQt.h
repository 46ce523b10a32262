#pragma once

#include "portable/online/Newsletter.h"

#include <QPointer>

class NewsletterWindow;

// The newsletter flow shown in the NewsletterWindow: the window's signals
// lead to the flow, the flow's steps to the window's pages.
class NewsletterQt : public Newsletter {
public:
    explicit NewsletterQt(EndCallback callback) : Newsletter(std::move(callback)) {}
    ~NewsletterQt() override;

    // Makes Newsletter::beginNewsletterHandling open this window.
    static void install();

    void openGUI() override;
    void showSubscribe(const kelo::String& address) override;
    void showResult(bool success) override;
    void closeGUI() override;

    // The open window, for the tests.
    NewsletterWindow* window() const { return _window; }

private:
    QPointer<NewsletterWindow> _window;
};
