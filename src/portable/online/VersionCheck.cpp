/*
 * Runs one update check. startVersionCheck makes a check that owns itself and starts its thread,
 * which fetches the document and then, one transfer at a time, the release notes it names. Each
 * finished transfer comes back through urlConnectionFinished into _downloadNextReleaseNotes, which
 * starts the next one or finishes. _privateFinish stops the thread's run loop and posts
 * _callDelegate to the main thread, which drops the self-reference. The accessors read the parsed
 * document afterwards.
 */
#include "portable/online/VersionCheck.h"

#include "keloCore/Data.h"
#include "keloCore/DebugLog.h"
#include "keloCore/PropertyList.h"
#include "keloCore/RunLoop.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <cstring>

int VersionCheck::compareVersionNumbers(const kelo::String& a, const kelo::String& b) {
    const kelo::String dot(".");
    const kelo::Array partsA = a.isNull() ? kelo::Array() : a.components(dot);
    const kelo::Array partsB = b.isNull() ? kelo::Array() : b.components(dot);
    const kelo::CFIndex countA = partsA.isNull() ? 0 : partsA.count();
    const kelo::CFIndex countB = partsB.isNull() ? 0 : partsB.count();
    // Example: "2.0" against "1.9.5" is decided at the first part and returns 2 - 1 = 1.
    for (kelo::CFIndex i = 0; i < std::max(countA, countB); ++i) {
        const int valueA = i < countA ? partsA.at<kelo::String>(i).intValue() : 0;
        const int valueB = i < countB ? partsB.at<kelo::String>(i).intValue() : 0;
        if (valueA != valueB) return valueA - valueB;
    }
    return 0;
}

VersionCheck::VersionCheck(const kelo::String& appVersion, const kelo::String& language,
                           const kelo::String& ignoredVersion, bool userInitiated, const kelo::String& address,
                           std::shared_ptr<VersionCheckDelegate> delegate)
    : _delegate(delegate),
      _appVersion(appVersion),
      _language(language),
      _ignoredVersion(ignoredVersion),
      _userInitiated(userInitiated),
      _address(address),
      _releaseNotes(0) {}

std::shared_ptr<VersionCheck> VersionCheck::startVersionCheck(const kelo::String& appVersion,
                                                              const kelo::String& language,
                                                              const kelo::String& ignoredVersion, bool userInitiated,
                                                              const kelo::String& address,
                                                              std::shared_ptr<VersionCheckDelegate> delegate) {
    auto check = std::make_shared<VersionCheck>(appVersion, language, ignoredVersion, userInitiated, address,
                                                std::move(delegate));
    // The self-reference keeps the check alive even if the caller drops the returned pointer;
    // _callDelegate releases it.
    check->_self = check;
    check->callOnNewThread<&VersionCheck::_privateThreaded>(nullptr);
    return check;
}

void VersionCheck::_privateThreaded(std::shared_ptr<void>) {
    kelo::Logger::setCurrentThreadsName("Vers");
    _runLoop = kelo::RunLoop::current();
    _done = false;
    // An empty address finishes at once: _done is then true and the loop below doesn't run.
    if (_address.isNull() || _address.length() == 0) {
        _privateFinish();
    } else {
        _privateStartTransfer(_address, maximumDocumentSize);
    }
    while (!_done) _runLoop->run(600.0);
    _runLoop.reset();
}

void VersionCheck::_privateStartTransfer(const kelo::String& address, size_t maximumSize) {
    auto request = URLRequest::createURLRequest(address);
    request->setMaximumBodySize(maximumSize);
    URLConnection::createURLConnection(request, std::static_pointer_cast<VersionCheck>(shared_from_this()));
}

void VersionCheck::urlConnectionReceivedData(std::shared_ptr<URLConnection>) {}

void VersionCheck::urlConnectionFinished(std::shared_ptr<URLConnection> connection, bool success) {
    if (success && connection) {
        const kelo::Data& data = connection->data();
        // A negative index means this was the document transfer; after that it indexes the
        // release-note entry being fetched. A note is kept only when it has more than 10 bytes and
        // begins with "{\rtf"; a failed or different transfer is skipped and the walk goes on.
        if (_releaseNotesIndex < 0) {
            _document = kelo::Dictionary(data, kelo::kCFPropertyListImmutable);
        } else if (data.length() > 10 && std::memcmp(data.bytes(), "{\\rtf", 5) == 0) {
            _releaseNotes.add(kelo::Data(data.bytes(), static_cast<size_t>(data.length())));
        }
    }
    _downloadNextReleaseNotes();
}

kelo::String VersionCheck::_privateLocalizedValue(const kelo::Dictionary& perLanguage) const {
    if (perLanguage.isNull()) return kelo::String();
    kelo::String value = _language.isNull() ? kelo::String() : perLanguage.stringForKey(_language);
    // An empty value falls back too: with language "de" and no "de" entry, the "en" value is used.
    if (value.isNull() || value.length() == 0) value = perLanguage.stringForKey(kelo::String("en"));
    return value;
}

void VersionCheck::_downloadNextReleaseNotes() {
    if (_document.isNull()) {
        _privateFinish();
        return;
    }
    const kelo::Array entries = _document.arrayForKey(kelo::String("ReleaseNotes"));
    // An entry whose address is not HTTPS is passed over like a failed
    // transfer; a document can't make the walk go on for ever.
    while (++_releaseNotesIndex < maximumReleaseNotes && !entries.isNull() && _releaseNotesIndex < entries.count()) {
        const kelo::Dictionary entry = entries.at<kelo::Dictionary>(_releaseNotesIndex);
        if (entry.isNull() || compareVersionNumbers(entry.stringForKey(kelo::String("Version")), _appVersion) <= 0) break;
        const kelo::String address = _privateLocalizedValue(entry);
        if (address.isNull() || address.length() == 0) break;
        if (!address.hasPrefix(kelo::String("https://"))) continue;
        _privateStartTransfer(address, maximumReleaseNotesSize);
        return;
    }
    _privateFinish();
}

void VersionCheck::_privateFinish() {
    // stop makes the waiting run return so the while test in _privateThreaded sees _done.
    _done = true;
    if (_runLoop) _runLoop->stop();
    callOnMainThread<&VersionCheck::_callDelegate>(nullptr, false);
}

void VersionCheck::_callDelegate(std::shared_ptr<void>) {
    // Moved out so the check stays alive through the delegate call and is released when this
    // returns, also when the delegate is gone.
    auto self = std::move(_self);
    if (auto delegate = _delegate.lock()) delegate->versionCheckFinished(self);
}

kelo::String VersionCheck::latestVersion() const {
    // A missing document or key gives an empty string, not null.
    if (_document.isNull()) return kelo::String("");
    kelo::String latest = _document.stringForKey(kelo::String("LatestVersion"));
    return latest.isNull() ? kelo::String("") : latest;
}

bool VersionCheck::updateAvailable() const {
    if (_document.isNull()) return false;
    const kelo::String latest = _document.stringForKey(kelo::String("LatestVersion"));
    if (latest.isNull() || latest.length() == 0) return false;
    if (compareVersionNumbers(latest, _appVersion) <= 0) return false;
    // Only an automatic check honours the ignored version: latest 2.1, running 2.0 and ignored 2.1
    // give false unless the user started the check.
    if (isUserInitiated()) return true;
    return compareVersionNumbers(latest, _ignoredVersion) != 0;
}

kelo::String VersionCheck::downloadPage() const {
    if (_document.isNull()) return kelo::String("");
    kelo::String page = _privateLocalizedValue(_document.dictionaryForKey(kelo::String("LatestDownloadPageURL")));
    // The page is opened in the browser: only a web address, never a file or
    // another program's scheme that a tampered document might name.
    const std::string text = page.stdString();
    auto begins = [&](const char* prefix) {
        const size_t n = std::strlen(prefix);
        if (text.size() <= n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
        return true;
    };
    if (page.isNull() || !(begins("https://") || begins("http://"))) return kelo::String("");
    return page;
}

std::vector<kelo::RichText> VersionCheck::readableReleaseNotes() const {
    std::vector<kelo::RichText> result;
    for (kelo::CFIndex i = 0; i < _releaseNotes.count(); ++i) {
        const kelo::Data notes = _releaseNotes.at<kelo::Data>(i);
        if (notes.isNull() || notes.length() == 0) continue;
        auto text = kelo::RTFReader::read(notes.bytes(), static_cast<size_t>(notes.length()));
        // A note the reader returns nothing for, or no paragraphs, is left out.
        if (text && !text->paragraphs.empty()) result.push_back(std::move(*text));
    }
    return result;
}
