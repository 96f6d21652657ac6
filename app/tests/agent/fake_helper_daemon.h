#pragma once
// A stand-in for the hosts helper daemon on a socket of the test's own, speaking helper_wire: it
// greets, reads one request, and answers as each connection's script says (reply, error text,
// silence, a late reply, a refusal, closing without a word). It runs on a thread of its own and
// records every request it read.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helper_wire.h"

namespace kivo::app::test {

class FakeHelperDaemon {
public:
    struct Script {
        // Closed before the greeting, without a word.
        bool closeAtOnce = false;
        // Sent instead of the greeting (a refusal that says why).
        std::optional<std::string> replyInsteadOfGreeting;
        // After the request: wait this long, or until release(), before answering.
        std::chrono::milliseconds delay{0};
        bool waitForRelease = false;
        // The answer; nothing closes the connection without one.
        std::optional<helper_wire::Reply> reply = helper_wire::Reply{};
        // Announce a reply longer than any allowed.
        bool oversizedReply = false;
    };

    explicit FakeHelperDaemon(std::string path) : path_(std::move(path)) {
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        ::unlink(path_.c_str());
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 16) != 0)
            throw std::runtime_error("fake daemon cannot listen");
        thread_ = std::thread([this] { run(); });
    }

    ~FakeHelperDaemon() {
        stop_ = true;
        release();
        thread_.join();
        ::close(listen_);
        ::unlink(path_.c_str());
    }

    // Scripts for the next connections, in order; a connection without one gets a plain success.
    void push(Script script) {
        std::lock_guard lock(mutex_);
        scripts_.push_back(std::move(script));
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    std::vector<helper_wire::Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int connections() const { return connections_; }
    // Connections served to their end (answered, closed, or given up on).
    int finished() const { return finished_; }
    // Whether each request repeated the nonce of its greeting.
    bool noncesMatched() const { return noncesMatched_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            Script script;
            {
                std::lock_guard lock(mutex_);
                if (!scripts_.empty()) {
                    script = std::move(scripts_.front());
                    scripts_.pop_front();
                }
            }
            serve(fd, script);
            ::close(fd);
            ++finished_;
        }
    }

    void serve(int fd, const Script& script) {
        if (script.closeAtOnce) return;
        if (script.replyInsteadOfGreeting) {
            send(fd, helper_wire::frame(helper_wire::encodeReply(helper_wire::Reply{*script.replyInsteadOfGreeting})));
            return;
        }
        helper_wire::Nonce nonce{};
        for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(connections_ * 31 + i);
        send(fd, helper_wire::frame(helper_wire::encodeGreeting(nonce)));
        auto body = receiveFrame(fd);
        if (!body) return;
        auto request = helper_wire::decodeRequest(*body);
        if (!request) return;
        if (request->nonce != nonce) noncesMatched_ = false;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(*request);
        }
        if (script.waitForRelease) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return released_ || stop_; });
        } else if (script.delay.count() > 0) {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, script.delay, [this] { return bool(stop_); });
        }
        if (script.oversizedReply) {
            const std::uint32_t n = helper_wire::kMaxReplyBytes + 1;
            const char header[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
            send(fd, std::string(header, 4));
            return;
        }
        if (script.reply) send(fd, helper_wire::frame(helper_wire::encodeReply(*script.reply)));
    }

    static void send(int fd, const std::string& data) { ::send(fd, data.data(), data.size(), MSG_NOSIGNAL); }

    static std::optional<std::string> receiveFrame(int fd) {
        std::string data;
        auto readSome = [&](std::size_t want) {
            while (data.size() < want) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0) return false;
                char buffer[4096];
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) return false;
                data.append(buffer, static_cast<std::size_t>(n));
            }
            return true;
        };
        if (!readSome(4)) return std::nullopt;
        std::uint8_t header[4];
        std::memcpy(header, data.data(), 4);
        const std::uint32_t length = helper_wire::frameLength(header);
        if (length > helper_wire::kMaxRequestBytes || !readSome(4 + length)) return std::nullopt;
        return data.substr(4, length);
    }

    std::string path_;
    int listen_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::deque<Script> scripts_;
    std::vector<helper_wire::Request> requests_;
    std::atomic<int> connections_{0};
    std::atomic<int> finished_{0};
    std::atomic<bool> noncesMatched_{true};
};

}  // namespace kivo::app::test
