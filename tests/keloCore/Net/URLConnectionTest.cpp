// The blocking download against real servers on 127.0.0.1: bodies as they
// come, whatever the status; failures as a null result.
#include "keloCore/Net/HTTPTransfer.h"
#include "keloCore/Net/URLConnection.h"

#include "../../support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using loopback::Certificates;
using loopback::Server;

// One parameterised download: the server kind and its JSON route table, the path requested,
// whether the test CA is trusted, the timeout in seconds, the body cap in bytes, and the expected
// outcome. expectBody and expectStatus are checked only when expectFailure is false.
struct DownloadCase {
    const char* name;
    Server::Kind kind;
    const char* routes;
    const char* path;
    bool trustTestCA;
    double timeout;
    size_t cap;
    bool expectFailure;
    std::string expectBody;
    long expectStatus;
};

class DownloadTest : public ::testing::TestWithParam<DownloadCase> {};

// The test CA is configured only while the request is created and is cleared right after. For the
// trusted and untrusted cases to differ, the request must keep the CA setting from its creation,
// and later tests start without it.
kelo::Data download(const std::string& url, bool trustTestCA, double timeout, size_t cap,
                    std::shared_ptr<kelo::URLResponse>& response) {
    kelo::NetworkSettings::setTrustedCAFile(trustTestCA ? Certificates::shared().caCert.string() : std::string());
    auto request = kelo::URLRequest::create(kelo::URL(kelo::String(url)));
    kelo::NetworkSettings::setTrustedCAFile(std::string());
    request->setTimeoutInterval(timeout);
    request->setMaximumBodySize(cap);
    return kelo::URLConnection::synchronousDownload(request, response);
}

TEST_P(DownloadTest, DeliversTheLastBodyOrFails) {
    const DownloadCase& c = GetParam();
    Server server(c.kind, c.routes);
    std::shared_ptr<kelo::URLResponse> response;
    const kelo::Data body = download(server.url(c.path), c.trustTestCA, c.timeout, c.cap, response);
    // Failure shows only as a null body; the response is not examined then.
    if (c.expectFailure) {
        EXPECT_TRUE(body.isNull());
        return;
    }
    ASSERT_FALSE(body.isNull());
    // The bytes are compared exactly, so an empty body must be a valid zero-length Data, not a
    // null one.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.bytes()), static_cast<size_t>(body.length())),
              c.expectBody);
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->isHTTP());
    EXPECT_EQ(response->statusCode(), c.expectStatus);
}

// A route table with one XML document at /doc, served with an explicit content type.
const char* kPlist = R"({"/doc": {"type": "application/xml", "body": "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>"}})";

// 4u << 20 is a 4 MiB cap, far above any body here. An 8-second stall against a 2-second timeout,
// and 200 repeats of 10 bytes (2000) against a 1000-byte cap, must both fail. The 404 case and the
// multipart case still deliver a body: the error page, and only the last part. The lambda names
// each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadTest,
    ::testing::Values(
        DownloadCase{"HTTPSWithTheTestCA", Server::https, kPlist, "/doc", true, 60, 4u << 20, false,
                     "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>", 200},
        DownloadCase{"ErrorPageIsDelivered", Server::https, "{}", "/missing", true, 60, 4u << 20, false,
                     "<html><body>Not Found</body></html>", 404},
        DownloadCase{"EmptyBodyIsNotNull", Server::https, R"({"/e": {"body": ""}})", "/e", true, 60, 4u << 20, false, "", 200},
        DownloadCase{"MultipartYieldsTheLastPart", Server::https,
                     R"({"/m": {"parts": [{"type": "text/plain", "body": "first"}, {"type": "text/plain", "body": "second"}]}})",
                     "/m", true, 60, 4u << 20, false, "second", 200},
        DownloadCase{"RedirectWithinHTTPSIsFollowed", Server::https,
                     R"({"/r": {"redirect": "/doc"}, "/doc": {"body": "moved"}})", "/r", true, 60, 4u << 20, false,
                     "moved", 200},
        DownloadCase{"StalledServerTimesOut", Server::https, R"({"/s": {"stall": 8}})", "/s", true, 2, 4u << 20, true, "", 0},
        DownloadCase{"BodyOverTheCapFails", Server::https, R"({"/big": {"body": "0123456789", "repeat": 200}})", "/big",
                     true, 60, 1000, true, "", 0},
        DownloadCase{"SystemStoreDoesNotTrustTheTestCA", Server::https, kPlist, "/doc", false, 60, 4u << 20, true, "", 0},
        DownloadCase{"SelfSignedCertificateIsRefused", Server::httpsSelfSigned, kPlist, "/doc", true, 60, 4u << 20, true,
                     "", 0},
        DownloadCase{"CertificateForAnotherNameIsRefused", Server::httpsOtherName, kPlist, "/doc", true, 60, 4u << 20,
                     true, "", 0}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) { return std::string(info.param.name); });

TEST(DownloadCapTest, ExactlyTheCapArrivesWhole) {
    Server server(Server::https, R"({"/big": {"body": "0123456789", "repeat": 100}})");
    std::shared_ptr<kelo::URLResponse> response;
    const kelo::Data body = download(server.url("/big"), true, 60, 1000, response);
    ASSERT_FALSE(body.isNull());
    // 100 repeats of 10 bytes is exactly the 1000-byte cap, so a body of the cap's size is
    // accepted whole.
    EXPECT_EQ(body.length(), 1000);
}

TEST(DownloadRedirectTest, FromHTTPSToPlainHTTPIsRefusedBeforeAnyRequest) {
    Server plain(Server::http, R"({"/doc": {"body": "insecure"}})");
    // The secure server redirects to an absolute plain-http URL on the other server.
    Server secure(Server::https, "{\"/r\": {\"redirect\": \"" + plain.url("/doc") + "\"}}");
    std::shared_ptr<kelo::URLResponse> response;
    const kelo::Data body = download(secure.url("/r"), true, 60, 4u << 20, response);
    EXPECT_TRUE(body.isNull());
    // The secure server saw only the first request and the plain one none, so the downgrade is
    // refused before any connection to the plain server.
    EXPECT_EQ(secure.requests().size(), 1u);
    EXPECT_TRUE(plain.requests().empty());
}

TEST(DownloadFailureTest, NoServerGivesNull) {
    int port;
    {
        // The server is destroyed at the end of this block, leaving a port where nothing listens.
        Server gone(Server::http, "{}");
        port = gone.port();
    }
    std::shared_ptr<kelo::URLResponse> response;
    const kelo::Data body =
        download("https://127.0.0.1:" + std::to_string(port) + "/doc", true, 5, 4u << 20, response);
    EXPECT_TRUE(body.isNull());
    // Without a connection there is no response object at all.
    EXPECT_FALSE(response);
}

TEST(MultipartTest, SplitsPartsAndTheirTypes) {
    const std::string body =
        "preamble\r\n--b\r\nContent-Type: text/plain\r\n\r\none\r\n--b\r\ncontent-type: application/xml\r\n\r\ntwo\nlines\r\n--b--\r\n";
    // Parts are split at "--b" delimiter lines. The preamble and everything after "--b--" are
    // dropped, and the CRLF before each delimiter is not part of a body. A bare LF inside a body
    // stays, and the Content-Type header name matches in any case.
    const auto parts = kelo::splitMultipartBody(body, "b");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].body, "one");
    EXPECT_EQ(parts[0].contentType, "text/plain");
    EXPECT_EQ(parts[1].body, "two\nlines");
    EXPECT_EQ(parts[1].contentType, "application/xml");
    EXPECT_TRUE(kelo::splitMultipartBody("no delimiters", "b").empty());
    // The boundary is taken only from a multipart/x-mixed-replace type, with its quotes removed.
    // Any other type gives an empty string, even with a boundary parameter.
    EXPECT_EQ(kelo::mixedReplaceBoundary("multipart/x-mixed-replace; boundary=\"abc\""), "abc");
    EXPECT_EQ(kelo::mixedReplaceBoundary("text/plain; boundary=abc"), "");
}

}  // namespace
