/*
 * The Linux URLConnection holds its request and the helper that runs the transfer, and records the
 * expected size and whether the transfer has ended. Destroying the connection destroys the helper,
 * which cancels a running transfer.
 */
#pragma once

#include "portable/platformwrapper/URLConnectionBase.h"

#include <memory>

class URLConnectionLinuxHelper;

class URLConnectionLinux : public URLConnection {
public:
    URLConnectionLinux(std::shared_ptr<URLRequest> request, std::shared_ptr<URLConnectionDelegate> delegate);
    ~URLConnectionLinux() override;

    int64_t expectedBytes() const override { return _expectedBytes; }
    void cancel() override;

    // Called on the connection's thread by the helper.
    void transferReceivedResponse(int64_t expectedBytes);
    void transferReceivedData(const uint8_t* bytes, size_t length);
    void transferEnded(bool success);

    const std::shared_ptr<URLRequest>& request() const { return _request; }

private:
    friend class URLConnection;
    std::shared_ptr<URLRequest> _request;
    std::unique_ptr<URLConnectionLinuxHelper> _helper;
    int64_t _expectedBytes = 0;
    // Set once by transferEnded; every later transfer call is then ignored.
    bool _ended = false;
};
