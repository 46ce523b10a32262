/*
 * Runs the newsletter offer: a window built by a registered factory, a guess of the user's
 * address, and a subscription request to a configured host. beginNewsletterHandling refuses while
 * one is visible or when host and secret are unusable, then start shows the window, at startup one
 * second late. The address guess and the request each run on a new thread and report back on the
 * main thread, where the `_ended` checks drop results that come after the window closed. end marks
 * the offer as asked in the preferences, saves them, schedules the callback and releases the
 * object's hold on itself.
 */
#include "portable/online/Newsletter.h"

#include "keloCore/Data.h"
#include "keloCore/Net/URLConnection.h"
#include "keloCore/Timer.h"
#include "keloCore/URL.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/online/OnlineServiceAddress.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Set by start and cleared by end; beginNewsletterHandling uses it to refuse a second window.
std::atomic<bool> newsletterVisible{false};

std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}
Newsletter::Factory& factory() {
    static Newsletter::Factory theFactory;
    return theFactory;
}

}  // namespace

void Newsletter::setFactory(Factory f) {
    std::lock_guard<std::mutex> lock(factoryMutex());
    factory() = std::move(f);
}

bool Newsletter::isCurrentlyVisible() { return newsletterVisible.load(); }

bool Newsletter::isConfigured() {
    auto preferences = SonelloPreferences::sharedInstance();
    const kelo::String secret = preferences->newsletterSecret();
    return OnlineServiceAddress::isValidHost(preferences->newsletterHost()) && !secret.isNull() && secret.length() > 0;
}

Newsletter::Start Newsletter::beginNewsletterHandling(bool atStartup, EndCallback callback) {
    if (isCurrentlyVisible()) return Start::alreadyVisible;
    if (!isConfigured()) return Start::notConfigured;
    // The factory is copied under the lock and called after releasing it, so building the window
    // does not hold the mutex.
    Factory make;
    {
        std::lock_guard<std::mutex> lock(factoryMutex());
        make = factory();
    }
    // Without a factory, or when it makes no object, no window is reported.
    std::shared_ptr<Newsletter> newsletter = make ? make(std::move(callback)) : nullptr;
    if (!newsletter) return Start::noWindow;
    newsletter->start(atStartup);
    return Start::started;
}

kelo::String Newsletter::encodedAddress(const kelo::String& address) {
    if (address.isNull()) return kelo::String();
    const kelo::CFRange at = address.rangeOf(kelo::String("@"));
    // Without "@" the whole address is passed through rot13String after a leading comma; with one,
    // e.g. "a@b" becomes the local part's rot13String, a comma, then the domain's rot13String,
    // dropping the "@".
    if (at.location == kelo::kCFNotFound) return kelo::String(",").stringByAppending(address.rot13String());
    return address.substringTo(at.location)
        .rot13String()
        .stringByAppending(kelo::String(","))
        .stringByAppending(address.substringFrom(at.location + 1).rot13String());
}

kelo::String Newsletter::checkValue(const kelo::String& encoded, const kelo::String& rot13Secret) {
    // The secret is passed through rot13String once more before being appended to the encoded
    // address; the MD5 digest of the joined text, as hex, is the check value.
    const std::string message = encoded.stdString() + rot13Secret.rot13String().stdString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), digest, &length, EVP_md5(), nullptr) != 1) return kelo::String();
    return kelo::String::hexString(digest, length, false);
}

kelo::String Newsletter::subscriptionAddress(const kelo::String& host, const kelo::String& address,
                                             const kelo::String& rot13Secret) {
    // A null or empty secret, or no address, gives a null address, and the subscription is then
    // reported as failed without any request.
    if (rot13Secret.isNull() || rot13Secret.length() == 0 || address.isNull()) return kelo::String();
    const kelo::String encoded = encodedAddress(address);
    const std::string query = "/php/news_Sonello.php?email=" + OnlineServiceAddress::queryValue(encoded).stdString() +
                              "&magic=" + checkValue(encoded, rot13Secret).stdString();
    return OnlineServiceAddress::address(host, kelo::String(query));
}

Newsletter::~Newsletter() = default;

void Newsletter::start(bool atStartup) {
    newsletterVisible = true;
    // Holding itself keeps the object alive while the window is open, until end gives up this
    // reference.
    _self = std::static_pointer_cast<Newsletter>(shared_from_this());
    if (atStartup) {
        // The main window comes first.
        auto self = _self;
        // The lambda holds its own reference, so the object survives the one-second delay even if
        // it ends meanwhile.
        kelo::Timer::create(1.0, false, [self] { self->_privateDelayedStart(); });
    } else {
        _privateDelayedStart();
    }
}

void Newsletter::_privateDelayedStart() {
    // The window may have been ended during the delay; nothing is opened then.
    if (_ended) return;
    openGUI();
    callOnNewThread<&Newsletter::_privateThreadedStart>(nullptr);
}

void Newsletter::_privateThreadedStart(std::shared_ptr<void>) {
    auto result = std::make_shared<kelo::String>();
    callOnMainThread<&Newsletter::_privateGetNativeEmailOnMainThread>(result, true);
    // Four characters or fewer can't be an address.
    if (result->isNull() || result->length() <= 4) *result = kelo::String();
    callOnMainThread<&Newsletter::_privateShowSubscribeOnMainThread>(result, false);
}

void Newsletter::_privateGetNativeEmailOnMainThread(std::shared_ptr<void> result) {
    *static_cast<kelo::String*>(result.get()) = getNativeEmail();
}

void Newsletter::_privateShowSubscribeOnMainThread(std::shared_ptr<void> address) {
    if (_ended) return;
    showSubscribe(*static_cast<kelo::String*>(address.get()));
}

kelo::String Newsletter::getNativeEmail() {
    const char* email = std::getenv("EMAIL");
    if (!email || !*email) return kelo::String();
    return kelo::String(std::string_view(email));
}

void Newsletter::startSubscribe(const kelo::String& address) {
    if (_ended) return;
    // The window must not be closed while the request runs; subscribeDidFinish makes it closable
    // again.
    _closable = false;
    callOnNewThread<&Newsletter::_privateThreadedSubscribe>(std::make_shared<kelo::String>(address));
}

void Newsletter::_privateThreadedSubscribe(std::shared_ptr<void> addressParameter) {
    const kelo::String& address = *static_cast<kelo::String*>(addressParameter.get());
    auto preferences = SonelloPreferences::sharedInstance();
    // The secret stays in this function: it is never logged.
    const kelo::String requestAddress =
        subscriptionAddress(preferences->newsletterHost(), address, preferences->newsletterSecret());
    bool success = false;
    if (!requestAddress.isNull()) {
        auto request = kelo::URLRequest::create(kelo::URL(requestAddress));
        // Caps the response body at 64 KiB.
        request->setMaximumBodySize(64u << 10);
        const kelo::Data body = kelo::URLConnection::synchronousDownload(request);
        // Only a body of exactly the two bytes "OK" counts as success.
        success = !body.isNull() && body.length() == 2 && std::memcmp(body.bytes(), "OK", 2) == 0;
    }
    callOnMainThread<&Newsletter::_privateSubscribeDidFinishOnMainThread>(std::make_shared<bool>(success), false);
}

void Newsletter::_privateSubscribeDidFinishOnMainThread(std::shared_ptr<void> success) {
    subscribeDidFinish(*static_cast<bool*>(success.get()));
}

void Newsletter::subscribeDidFinish(bool success) {
    // Made closable again even when already ended.
    _closable = true;
    if (_ended) return;
    showResult(success);
}

void Newsletter::endSubscribe() { end(); }

void Newsletter::end() {
    // A second call does nothing, so closing and the callback happen once.
    if (_ended) return;
    _ended = true;
    closeGUI();
    auto preferences = SonelloPreferences::sharedInstance();
    preferences->setNewsletterAsked(true);
    preferences->save();
    if (_endCallback) kelo::Timer::create(0.2, false, _endCallback);
    // Moving into a local keeps the object alive until this function returns, even when this was
    // the last reference.
    auto self = std::move(_self);
    newsletterVisible = false;
}
