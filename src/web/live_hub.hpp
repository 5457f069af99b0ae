#pragma once
// What the open pages are pushed: the link's state at each change and the
// machine's events as the link reads them, made into messages once and handed
// to every subscriber (the pages' WebSocket sessions). No polls: a page learns
// when something happens.
#include "common/words.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class LinkStatusBoard;

class LiveHub {
public:
    using Message = std::shared_ptr<const std::string>;
    // Runs on the thread that made the change (the link's): it must only queue.
    using Sink = std::function<void(const Message&)>;

    // `saved`: the stored address ("host:port"), asked when a state message is made.
    LiveHub(LinkStatusBoard& board, std::string version, std::function<std::string()> saved);
    ~LiveHub();
    LiveHub(const LiveHub&) = delete;
    LiveHub& operator=(const LiveHub&) = delete;

    // From now on every message, state ones in `language`; the first is the
    // state of the moment. Once unsubscribe returns, the sink won't run again.
    using Id = std::uint64_t;
    Id subscribe(Language language, Sink sink);
    void unsubscribe(Id id);
    std::size_t subscribers() const;

    // {"type":"state",...} and {"type":"event",...}, as the pages read them.
    std::string state_message(Language language) const;
    static std::string event_message(std::string_view machine_text);

private:
    void publish_state();
    void publish_event(std::string_view text);

    LinkStatusBoard& board_;
    const std::string version_;
    const std::function<std::string()> saved_;
    std::uint64_t state_watch_ = 0;
    std::uint64_t event_watch_ = 0;

    struct Subscriber {
        Language language;
        Sink sink;
    };
    mutable std::mutex mutex_;  // held while sinks run, so an unsubscribe waits for them
    std::map<Id, Subscriber> subscribers_;
    Id next_ = 1;
};
