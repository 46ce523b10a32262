/*
 * Runs one HTTP or HTTPS download through libcurl's easy interface and reports it through two
 * callbacks: first a response description (status, final URL, MIME type, expected size), then the
 * body bytes. performHTTPTransfer configures a handle and points libcurl's write and progress
 * callbacks at a Transfer on its own stack. The Transfer announces the response when the first
 * body bytes arrive, enforces the size cap and polls the cancel flag. A multipart/x-mixed-replace
 * reply is instead buffered whole and, once the transfer succeeds, split into parts, each reported
 * as its own response followed by its data. NetworkSettings keeps process-wide defaults behind one
 * mutex.
 */
#include "keloCore/Net/HTTPTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

namespace kelo {

// One mutex guards both settings; each accessor holds it only while copying the value in or out.
std::mutex NetworkSettings::_mutex;
std::string NetworkSettings::_caFile;
double NetworkSettings::_stallTimeout = 60.0;

void NetworkSettings::setTrustedCAFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(_mutex);
    _caFile = path;
}
std::string NetworkSettings::trustedCAFile() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _caFile;
}
void NetworkSettings::setStallTimeout(double seconds) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Zero, negative and NaN timeouts all fail the comparison and fall back to 60 seconds.
    _stallTimeout = seconds > 0 ? seconds : 60.0;
}
double NetworkSettings::stallTimeout() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _stallTimeout;
}

namespace {

std::string lowercase(std::string text) {
    // Each byte is passed as unsigned char so that bytes above 0x7F are valid input to tolower.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Moves two indices inward past whitespace; text that is all whitespace gives an empty string.
std::string trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// Drops parameters and normalises case, e.g. "Text/HTML; charset=utf-8" gives "text/html"; with no
// ';', find returns npos and the whole string is kept.
std::string mimeTypeOf(const std::string& contentType) { return lowercase(trim(contentType.substr(0, contentType.find(';')))); }

void initialiseOnce() {
    static std::once_flag once;
    // libcurl requires curl_global_init to run once before other use, and call_once makes that
    // hold when several threads start transfers at the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Per-transfer state that libcurl's callbacks reach through their context pointer; it lives only
// for the duration of performHTTPTransfer, so every pointer in it is valid only inside
// curl_easy_perform.
struct Transfer {
    const HTTPTransferOptions* options;
    const HTTPTransferCallbacks* callbacks;
    const std::atomic<bool>* cancel;
    CURL* curl;
    bool responseSent = false;
    bool tooLarge = false;
    // Holds the boundary when the reply is multipart, so body bytes go to buffered instead of the
    // data callback.
    std::string boundary;  // non-empty: a multipart reply, buffered whole
    std::string buffered;
    // Counts every body byte received so far, buffered or forwarded, and is compared with the size
    // cap.
    size_t received = 0;

    // The status code is kept only when the final scheme is http or https, and is 0 otherwise;
    // expectedContentSize stays -1 if libcurl cannot report a length.
    HTTPResponseInfo info() const {
        HTTPResponseInfo result;
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        const char* scheme = nullptr;
        curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme);
        const bool http = scheme && (lowercase(scheme) == "http" || lowercase(scheme) == "https");
        result.statusCode = http ? code : 0;
        const char* url = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) result.url = url;
        const char* type = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) result.mimeType = type;
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) result.expectedContentSize = length;
        return result;
    }

    // The final response is known once its first body bytes or its end arrive
    // (the bodies of redirects that are followed never reach us).
    void beginResponse() {
        // Both write and the end of performHTTPTransfer call this method, so the flag keeps the
        // response callback to a single call.
        if (responseSent) return;
        responseSent = true;
        HTTPResponseInfo i = info();
        // The boundary is read from the full Content-Type, before its parameters are stripped on
        // the next line.
        boundary = mixedReplaceBoundary(i.mimeType);
        i.mimeType = mimeTypeOf(i.mimeType);
        // For a multipart reply nothing is announced here; each part is announced after the whole
        // body has arrived.
        if (boundary.empty() && callbacks->response) callbacks->response(i);
    }

    // libcurl write callback for size * count bytes; returning any other count makes libcurl abort
    // the transfer with a write error.
    static size_t write(char* bytes, size_t size, size_t count, void* context) {
        auto* self = static_cast<Transfer*>(context);
        const size_t length = size * count;
        self->beginResponse();
        self->received += length;
        // The cap covers the whole body: with a 1000-byte cap and chunks of 600 and 500 bytes,
        // received reaches 1100 on the second chunk, which is aborted without being delivered.
        if (self->received > self->options->maximumBodySize) {
            self->tooLarge = true;
            return 0;  // fails the transfer
        }
        if (!self->boundary.empty()) {
            self->buffered.append(bytes, length);
        } else if (length > 0 && self->callbacks->data) {
            self->callbacks->data(reinterpret_cast<const uint8_t*>(bytes), length);
        }
        return length;
    }

    // libcurl transfer-info callback; a non-zero return aborts curl_easy_perform, so a set cancel
    // flag makes performHTTPTransfer return false. A null cancel pointer never cancels.
    static int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Transfer*>(context);
        return self->cancel && self->cancel->load() ? 1 : 0;
    }
};

}  // namespace

// The parameter is located in a lowercased copy but read from the original, which keeps the
// boundary's case; positions match because lowercasing keeps the length, and 9 is the length of
// "boundary=". For example, multipart/x-mixed-replace; boundary="Frame" gives Frame.
std::string mixedReplaceBoundary(const std::string& contentType) {
    if (mimeTypeOf(contentType) != "multipart/x-mixed-replace") return {};
    const std::string lower = lowercase(contentType);
    size_t at = lower.find("boundary=");
    if (at == std::string::npos) return {};
    std::string value = contentType.substr(at + 9);
    value = trim(value.substr(0, value.find(';')));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// Each part is a delimiter line, header lines up to an empty line (only Content-Type is kept),
// then content up to the next delimiter. Parsing stops at a closing delimiter, at a delimiter or
// header block with no line end, or at the end of the body. A part with no following delimiter
// runs to the end of the body.
std::vector<MultipartPart> splitMultipartBody(const std::string& body, const std::string& boundary) {
    std::vector<MultipartPart> parts;
    if (boundary.empty()) return parts;
    const std::string delimiter = "--" + boundary;
    // A delimiter counts at the start of the body or of a line.
    auto findDelimiter = [&](size_t from) {
        // A match that is neither at offset 0 nor right after '\n' is skipped, and the search
        // resumes one byte later.
        for (size_t at = body.find(delimiter, from); at != std::string::npos; at = body.find(delimiter, at + 1))
            if (at == 0 || body[at - 1] == '\n') return at;
        return std::string::npos;
    };
    size_t at = findDelimiter(0);
    while (at != std::string::npos) {
        size_t cursor = at + delimiter.size();
        // cursor is at most body.size() here, so compare cannot throw; a short tail simply fails
        // to match.
        if (body.compare(cursor, 2, "--") == 0) break;  // the closing delimiter
        size_t lineEnd = body.find('\n', cursor);
        if (lineEnd == std::string::npos) break;
        cursor = lineEnd + 1;
        MultipartPart part;
        // The part's headers, up to an empty line.
        bool headersEnded = false;
        while (cursor < body.size()) {
            size_t end = body.find('\n', cursor);
            if (end == std::string::npos) break;
            std::string line = body.substr(cursor, end - cursor);
            cursor = end + 1;
            // Accepts both LF and CRLF line endings.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) {
                headersEnded = true;
                break;
            }
            size_t colon = line.find(':');
            if (colon != std::string::npos && lowercase(trim(line.substr(0, colon))) == "content-type")
                part.contentType = trim(line.substr(colon + 1));
        }
        // A header block with no empty line ends the parse, and that part is dropped.
        if (!headersEnded) break;
        const size_t next = findDelimiter(cursor);
        size_t contentEnd = next == std::string::npos ? body.size() : next;
        // The line break before a delimiter belongs to the delimiter.
        if (next != std::string::npos && contentEnd > cursor && body[contentEnd - 1] == '\n') {
            --contentEnd;
            if (contentEnd > cursor && body[contentEnd - 1] == '\r') --contentEnd;
        }
        part.body = body.substr(cursor, contentEnd - cursor);
        parts.push_back(std::move(part));
        // When next is npos, the loop ends after this part.
        at = next;
    }
    return parts;
}

// Returns true only if the handle is created, every option is accepted, curl_easy_perform succeeds
// and the cap was never exceeded. All callbacks run inside this call.
bool performHTTPTransfer(const std::string& url, const HTTPTransferOptions& options,
                         const HTTPTransferCallbacks& callbacks, const std::atomic<bool>* cancel) {
    initialiseOnce();
    // The unique_ptr frees the handle on every return path, including early failures.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return false;
    CURL* c = curl.get();
    Transfer transfer{&options, &callbacks, cancel, c, false, false, {}, {}, 0};

    const bool secure = lowercase(url.substr(0, 8)) == "https://";
    // Rounds the stall timeout up to whole seconds, with a minimum of 1: 2.5 gives 3, and 0.2 or a
    // negative value gives 1.
    const long stall = std::max(1L, static_cast<long>(std::ceil(options.stallTimeout)));
    bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK;
    // Only http and https are allowed, both for the first request and, through the next line, for
    // redirects.
    ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // Once secure, always secure: a redirect may not fall back to plain HTTP.
    ok = ok && curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    // Redirects are followed, but at most 10 of them.
    ok = ok && curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    // Both the certificate chain and the host name are verified; the value 2 is libcurl's setting
    // for the full host name check.
    ok = ok && curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // An empty path leaves libcurl's default CA store in place.
    if (!options.caFile.empty()) ok = ok && curl_easy_setopt(c, CURLOPT_CAINFO, options.caFile.c_str()) == CURLE_OK;
    // Keeps libcurl from using signals for its timeouts, which matters when transfers run on
    // several threads.
    ok = ok && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, stall) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    // Together with the line above, the transfer is aborted if it averages under 1 byte per second
    // for stall seconds, that is, if it makes no progress for that long.
    ok = ok && curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall) == CURLE_OK;
    // This rejects a body whose announced length is already over the cap; bodies with no announced
    // length are caught by the count in write.
    ok = ok && curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maximumBodySize)) == CURLE_OK;
    // Compressed bodies are decoded by libcurl; the cap applies to what we get.
    ok = ok && curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::write) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::progress) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
    // Without this, libcurl never calls the transfer-info callback, and cancellation would not
    // work.
    ok = ok && curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!ok) return false;

    if (curl_easy_perform(c) != CURLE_OK || transfer.tooLarge) return false;
    // Does nothing if the first body bytes already announced the response.
    transfer.beginResponse();  // an empty body
    if (!transfer.boundary.empty()) {
        // Every part shares the status and final URL, but takes its own MIME type and its size
        // from the length of its content.
        HTTPResponseInfo base = transfer.info();
        for (const auto& part : splitMultipartBody(transfer.buffered, transfer.boundary)) {
            HTTPResponseInfo partInfo = base;
            partInfo.mimeType = mimeTypeOf(part.contentType);
            partInfo.expectedContentSize = static_cast<int64_t>(part.body.size());
            if (callbacks.response) callbacks.response(partInfo);
            // A part with empty content gets a response and no data call.
            if (!part.body.empty() && callbacks.data)
                callbacks.data(reinterpret_cast<const uint8_t*>(part.body.data()), part.body.size());
        }
    }
    return true;
}

}  // namespace kelo
