// SONELLO_THREADED_TEST: the asynchronous connection against a loopback HTTPS
// server; its callbacks arrive on the creating thread's run loop.
#include "portable/platformwrapper/URLConnectionBase.h"

#include "keloCore/Net/HTTPTransfer.h"
#include "keloCore/RunLoop.h"
#include "../../support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using loopback::Server;

// Delegate that counts callbacks, notes whether any arrived on a thread other than the one stored
// in thread, and on finishing copies the body and expected length and stops the current run loop.
struct Recorder : URLConnectionDelegate {
    std::thread::id thread;
    int chunks = 0;
    int finishes = 0;
    bool success = false;
    std::string body;
    int64_t expected = 0;
    bool callbacksOnOtherThread = false;
    void urlConnectionReceivedData(std::shared_ptr<URLConnection>) override {
        // The |= keeps a single callback on the wrong thread visible through later ones on the
        // right thread.
        callbacksOnOtherThread |= std::this_thread::get_id() != thread;
        ++chunks;
    }
    void urlConnectionFinished(std::shared_ptr<URLConnection> connection, bool ok) override {
        callbacksOnOtherThread |= std::this_thread::get_id() != thread;
        ++finishes;
        success = ok;
        body.assign(reinterpret_cast<const char*>(connection->data().bytes()), connection->data().length());
        expected = connection->expectedBytes();
        // Stopping the loop is what makes run(60) in fetch return early; without it each fetch
        // would wait out the full 60 s.
        kelo::RunLoop::current()->stop();
    }
};

class AsyncConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Trusts the loopback server's test CA and sets a 30 s stall timeout; TearDown puts back
        // an empty CA file and 60.
        kelo::NetworkSettings::setTrustedCAFile(loopback::Certificates::shared().caCert.string());
        kelo::NetworkSettings::setStallTimeout(30);
    }
    void TearDown() override {
        kelo::NetworkSettings::setTrustedCAFile(std::string());
        kelo::NetworkSettings::setStallTimeout(60);
        // No transfer thread outlives its test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls for up to 30 s so a transfer thread still finishing one test cannot run into the
        // next.
        while (URLConnection::runningTransferThreads() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Starts a request with a fresh Recorder and runs this thread's loop until the Recorder stops
    // it or 60 s pass; connectionOut gets a weak reference so the caller can check afterwards that
    // the connection freed itself.
    std::shared_ptr<Recorder> fetch(const std::string& url, std::weak_ptr<URLConnection>* connectionOut = nullptr) {
        auto recorder = std::make_shared<Recorder>();
        recorder->thread = std::this_thread::get_id();
        auto connection = URLConnection::createURLConnection(URLRequest::createURLRequest(kelo::String(url)), recorder);
        if (connectionOut) *connectionOut = connection;
        // Dropping the test's only shared_ptr is what lets the weak reference show whether the
        // connection is released after finishing.
        connection.reset();  // it keeps itself alive
        kelo::RunLoop::current()->run(60);
        return recorder;
    }
};

TEST_F(AsyncConnectionTest, DeliversTheWholeBodyOnTheCreatingThread) {
    // 50000 repeats of a 10-byte body give 500000 bytes, the size both body and expectedBytes must
    // report.
    Server server(Server::https, R"({"/doc": {"body": "0123456789", "repeat": 50000}})");
    std::weak_ptr<URLConnection> connection;
    auto r = fetch(server.url("/doc"), &connection);
    EXPECT_EQ(r->finishes, 1);
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->body.size(), 500000u);
    EXPECT_EQ(r->expected, 500000);
    EXPECT_GE(r->chunks, 1);
    EXPECT_FALSE(r->callbacksOnOtherThread);
    EXPECT_TRUE(connection.expired());  // released itself after finishing
}

TEST_F(AsyncConnectionTest, StatusIsNotJudgedAndMultipartKeepsTheLastBody) {
    Server server(Server::https,
                  R"({"/m": {"parts": [{"type": "text/plain", "body": "first"}, {"type": "text/plain", "body": "second"}]}})");
    // A path the server does not serve returns its 404 page, yet the transfer still finishes with
    // success true and that page as body.
    auto missing = fetch(server.url("/missing"));
    EXPECT_TRUE(missing->success);
    EXPECT_EQ(missing->body, "<html><body>Not Found</body></html>");
    auto parts = fetch(server.url("/m"));
    EXPECT_TRUE(parts->success);
    // Of a two-part multipart response only the last part, "second", is kept as the body.
    EXPECT_EQ(parts->body, "second");
}

TEST_F(AsyncConnectionTest, CancelEndsAStalledTransferAsFailed) {
    Server server(Server::https, R"({"/s": {"stall": 20}})");
    auto recorder = std::make_shared<Recorder>();
    recorder->thread = std::this_thread::get_id();
    auto connection = URLConnection::createURLConnection(URLRequest::createURLRequest(kelo::String(server.url("/s"))), recorder);
    // Once the server has the request, the owner gives up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits until the server has logged the request, so cancel hits a transfer under way rather
    // than one not yet sent.
    while (server.requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    connection->cancel();
    const auto cancelled = std::chrono::steady_clock::now();
    // Run only after cancel; the finish callback must still come, with success false, and stop the
    // loop.
    kelo::RunLoop::current()->run(60);
    EXPECT_EQ(recorder->finishes, 1);
    EXPECT_FALSE(recorder->success);
    // Well before the server's 20 s or the 30 s stall time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(15));
}

TEST_F(AsyncConnectionTest, ADelegateThatIsGoneIsSkipped) {
    Server server(Server::https, R"({"/doc": {"body": "x"}})");
    auto recorder = std::make_shared<Recorder>();
    // Only a weak reference is kept and the Recorder is released at once, so the transfer finishes
    // with its delegate gone.
    std::weak_ptr<URLConnection> connection =
        URLConnection::createURLConnection(URLRequest::createURLRequest(kelo::String(server.url("/doc"))), recorder);
    recorder.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!connection.expired() && std::chrono::steady_clock::now() < deadline) kelo::RunLoop::current()->run(0.05);
    EXPECT_TRUE(connection.expired());
    // Exactly one request reached the server: losing the delegate did not stop the transfer or
    // make it repeat.
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
