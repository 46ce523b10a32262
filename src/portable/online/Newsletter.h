#pragma once

#include "keloCore/String.h"
#include "portable/platformwrapper/ThreadCallable.h"

#include <functional>
#include <memory>

// The newsletter offer: a small window looks up the user's own e-mail
// address, offers a form and subscribes the address on the maker's web
// server. This class holds the flow and its two worker threads; the window's
// subclass implements the five user-interface operations. All state changes
// happen on the main thread.
class Newsletter : public ThreadCallable<Newsletter> {
public:
    using EndCallback = std::function<void()>;
    // Makes the window's flow object; installed by the window at start-up.
    using Factory = std::function<std::shared_ptr<Newsletter>(EndCallback)>;

    static void setFactory(Factory factory);
    // True from start() until end().
    static bool isCurrentlyVisible();
    // A newsletter host and secret are set (else nothing can be subscribed).
    static bool isConfigured();

    enum class Start { started, alreadyVisible, notConfigured, noWindow };
    // Main thread. Creates the window's flow and starts it; `callback` runs
    // 0.2 s after the window closed. Nothing starts (and the callback is not
    // called) when the window is open already, no service is configured or
    // no window is installed.
    static Start beginNewsletterHandling(bool atStartup, EndCallback callback);

    // The address as the server wants it: the parts before and after the
    // first "@" ROT13-rotated and joined by ","; without "@", "," and the
    // whole text rotated.
    static kelo::String encodedAddress(const kelo::String& address);
    // 32 lower-case hexadecimal digits: MD5 of the UTF-8 encoded address
    // followed by the secret (given in its stored ROT13 form).
    static kelo::String checkValue(const kelo::String& encoded, const kelo::String& rot13Secret);
    // The subscription request for `address`; null when the host is not set
    // or not valid, or there is no secret.
    static kelo::String subscriptionAddress(const kelo::String& host, const kelo::String& address,
                                            const kelo::String& rot13Secret);

    virtual ~Newsletter();

    void start(bool atStartup);
    void startSubscribe(const kelo::String& address);
    void endSubscribe();
    void end();
    void subscribeDidFinish(bool success);
    // False while a subscription request runs: the window refuses to close.
    bool isClosable() const { return _closable; }

    // The user's own address: the EMAIL environment variable, or null.
    // Called on the main thread.
    virtual kelo::String getNativeEmail();
    virtual void openGUI() = 0;
    virtual void showSubscribe(const kelo::String& address) = 0;
    virtual void showResult(bool success) = 0;
    virtual void closeGUI() = 0;

protected:
    explicit Newsletter(EndCallback callback) : _endCallback(std::move(callback)) {}

private:
    void _privateDelayedStart();
    void _privateThreadedStart(std::shared_ptr<void> unused);
    void _privateGetNativeEmailOnMainThread(std::shared_ptr<void> result);
    void _privateShowSubscribeOnMainThread(std::shared_ptr<void> address);
    void _privateThreadedSubscribe(std::shared_ptr<void> address);
    void _privateSubscribeDidFinishOnMainThread(std::shared_ptr<void> success);

    EndCallback _endCallback;
    std::shared_ptr<Newsletter> _self;
    bool _closable = true;
    bool _ended = false;
};
