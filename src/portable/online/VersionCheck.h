#pragma once

#include "keloCore/Array.h"
#include "keloCore/Dictionary.h"
#include "keloCore/RTFReader.h"
#include "keloCore/String.h"
#include "portable/online/VersionCheckDelegate.h"
#include "portable/platformwrapper/ThreadCallable.h"
#include "portable/platformwrapper/URLConnectionBase.h"

#include <atomic>
#include <memory>
#include <vector>

namespace kelo {
class RunLoop;
}

// The update check: fetches the update document (a property list naming the
// latest version, its download page per language and the release notes of
// recent versions) on a thread of its own ("Vers"), then the release notes of
// every version newer than the running one, and tells its delegate on the
// main thread. A response is only parsed, never run or opened.
class VersionCheck : public URLConnectionDelegate, public ThreadCallable<VersionCheck> {
public:
    // Caps on what a server may send; a longer body fails that transfer.
    static constexpr size_t maximumDocumentSize = 4u << 20;
    static constexpr size_t maximumReleaseNotesSize = 1u << 20;
    // At most this many release notes are fetched, newest first.
    static constexpr int maximumReleaseNotes = 20;
    // The update document's path on the update host.
    static constexpr const char* documentPath = "/sonello/versioncheckMac.plist";

    // Starts a check of the document at `address` (null: the check fails at
    // once, nothing is sent). The delegate is held weakly and called once,
    // on the main thread, whatever the outcome.
    static std::shared_ptr<VersionCheck> startVersionCheck(const kelo::String& appVersion, const kelo::String& language,
                                                           const kelo::String& ignoredVersion, bool userInitiated,
                                                           const kelo::String& address,
                                                           std::shared_ptr<VersionCheckDelegate> delegate);

    // Negative, zero or positive as `a` is older than, equal to or newer
    // than `b`: the parts between "." compared as integers from the left, a
    // missing part counting as 0 (so 1.2 equals 1.2.0 and 1.10 is newer than
    // 1.9). The result is the difference of the deciding parts. A null text
    // has no parts.
    static int compareVersionNumbers(const kelo::String& a, const kelo::String& b);

    // Whether the document was loaded and parsed (else the check failed).
    bool succeeded() const { return !_document.isNull(); }
    bool updateAvailable() const;
    kelo::String latestVersion() const;
    kelo::String downloadPage() const;
    const kelo::String& appVersion() const { return _appVersion; }
    bool isUserInitiated() const { return _userInitiated.load(); }
    // May be set from the main thread while the check runs.
    void setUserInitiated(bool value) { _userInitiated.store(value); }
    // The RTF documents fetched, newest version first.
    const kelo::MutableArray& releaseNotes() const { return _releaseNotes; }
    // The release notes as text with paragraphs, bold and italic, in order;
    // notes that are empty or can't be read are left out.
    std::vector<kelo::RichText> readableReleaseNotes() const;

    void urlConnectionReceivedData(std::shared_ptr<URLConnection> connection) override;
    void urlConnectionFinished(std::shared_ptr<URLConnection> connection, bool success) override;

    VersionCheck(const kelo::String& appVersion, const kelo::String& language, const kelo::String& ignoredVersion,
                 bool userInitiated, const kelo::String& address, std::shared_ptr<VersionCheckDelegate> delegate);

private:
    void _privateThreaded(std::shared_ptr<void> unused);
    void _privateStartTransfer(const kelo::String& address, size_t maximumSize);
    void _downloadNextReleaseNotes();
    void _privateFinish();
    void _callDelegate(std::shared_ptr<void> unused);
    kelo::String _privateLocalizedValue(const kelo::Dictionary& perLanguage) const;

    std::shared_ptr<VersionCheck> _self;
    std::weak_ptr<VersionCheckDelegate> _delegate;
    kelo::String _appVersion;
    kelo::String _language;
    kelo::String _ignoredVersion;
    std::atomic<bool> _userInitiated;
    kelo::String _address;
    kelo::Dictionary _document;
    int _releaseNotesIndex = -1;
    kelo::MutableArray _releaseNotes;
    bool _done = false;
    std::shared_ptr<kelo::RunLoop> _runLoop;
};
