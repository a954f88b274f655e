#pragma once
// An unbounded channel with any number of senders and one receiver. The receiver can tell "no
// message yet" from "every sender is gone without sending", which is how a thread that died is
// noticed. A wake function, given when the channel is made, runs after every send and when the
// last sender goes, so the receiving side need not poll fast. It never runs once the receiver is
// gone, and the receiver's destruction waits for one under way to return: whatever the wake
// function reaches may be freed as soon as the receiver is.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace gc {

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;

// A channel with one sender (copy it for more) and its receiver. `wake` may be empty; it runs on
// the sending thread.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::function<void()> wake = {});

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> messages;
    std::size_t senders = 0;
    bool receiver_alive = true;
    // Held while `wake` runs, and by the receiver's destruction while it empties `wake`; never
    // together with `mutex`. A wake function must not send on its own channel.
    std::mutex wake_mutex;
    std::function<void()> wake;

    void wake_receiver() {
        std::lock_guard lock(wake_mutex);
        if (wake) wake();
    }
};
}  // namespace detail

struct ChannelEmpty {};
struct ChannelDisconnected {};

// What a non-blocking receive found.
template <class T>
using Received = std::variant<T, ChannelEmpty, ChannelDisconnected>;

template <class T>
class ChannelSender {
public:
    ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
    ChannelSender& operator=(ChannelSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ChannelSender(const ChannelSender& other) : state_(other.state_) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    ChannelSender& operator=(const ChannelSender&) = delete;
    ~ChannelSender() { release(); }

    // False when the receiver is gone; the message is then dropped.
    bool send(T message) {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->messages.push_back(std::move(message));
        }
        state_->arrived.notify_all();
        state_->wake_receiver();
        return true;
    }

private:
    friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>(std::function<void()> wake);
    explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) {
            state_->arrived.notify_all();
            state_->wake_receiver();
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
public:
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ChannelReceiver() { release(); }

    Received<T> try_receive() {
        std::lock_guard lock(state_->mutex);
        return take_locked();
    }

    // Waits at most `timeout` for a message or the last sender to go.
    Received<T> receive_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(state_->mutex);
        state_->arrived.wait_for(lock, timeout, [&] { return !state_->messages.empty() || state_->senders == 0; });
        return take_locked();
    }

private:
    friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>(std::function<void()> wake);
    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    Received<T> take_locked() {
        if (!state_->messages.empty()) {
            T message = std::move(state_->messages.front());
            state_->messages.pop_front();
            return message;
        }
        if (state_->senders == 0) return ChannelDisconnected{};
        return ChannelEmpty{};
    }

    void release() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->messages);
        }
        std::function<void()> wake;
        {
            // Waits for a wake under way; none starts after.
            std::lock_guard lock(state_->wake_mutex);
            wake.swap(state_->wake);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::function<void()> wake) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->senders = 1;
    state->wake = std::move(wake);
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace gc
