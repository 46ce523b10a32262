#include "linux/platformwrapper/URLConnectionLinuxHelper.h"

#include "keloCore/Net/HTTPTransfer.h"
#include "keloCore/RunLoop.h"
#include "linux/platformwrapper/URLConnectionLinux.h"

#include <openssl/crypto.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {
std::atomic<int> runningThreads{0};
}

int URLConnection::runningTransferThreads() { return runningThreads.load(); }

void URLConnectionLinuxHelper::start(const std::shared_ptr<URLConnectionLinux>& connection) {
    const auto& request = connection->request();
    kelo::HTTPTransferOptions options;
    options.caFile = request->trustedCAFile();
    options.stallTimeout = request->timeoutInterval();
    options.maximumBodySize = request->maximumBodySize();
    std::string url = request->address().stdString();
    std::shared_ptr<kelo::RunLoop> loop = kelo::RunLoop::current();
    // The transfer thread holds the connection only weakly: when its owner
    // lets it go (and with it this helper), the cancel flag ends the transfer.
    std::weak_ptr<URLConnectionLinux> weak = connection;
    ++runningThreads;
    std::thread([url = std::move(url), options, loop, weak, cancel = _cancel] {
        kelo::HTTPTransferCallbacks callbacks;
        callbacks.response = [&](const kelo::HTTPResponseInfo& info) {
            const int64_t expected = info.expectedContentSize;
            loop->post([weak, expected] {
                if (auto c = weak.lock()) c->transferReceivedResponse(expected);
            });
        };
        callbacks.data = [&](const uint8_t* bytes, size_t length) {
            auto chunk = std::make_shared<std::vector<uint8_t>>(bytes, bytes + length);
            loop->post([weak, chunk] {
                if (auto c = weak.lock()) c->transferReceivedData(chunk->data(), chunk->size());
            });
        };
        const bool success = kelo::performHTTPTransfer(url, options, callbacks, cancel.get()) && !cancel->load();
        loop->post([weak, success] {
            if (auto c = weak.lock()) c->transferEnded(success);
        });
        // The TLS library's per-thread state goes now, not at some point
        // after the thread was counted as ended.
        OPENSSL_thread_stop();
        --runningThreads;
    }).detach();
}
