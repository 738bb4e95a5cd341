#include "EventHub.h"

#include <algorithm>

namespace ruvposd {
namespace {

// More missed events than this are not replayed: such a client reads the
// journal (GET /v1/operations) instead.
constexpr int replayLimit = 1000;

} // namespace

std::string serverSentEvent(const JournalEvent& event) {
    // JSON has no raw line breaks, so the data is one line.
    return "id: " + std::to_string(event.seq) + "\nevent: " + event.type +
           "\ndata: " + event.data.dump() + "\n\n";
}

EventHub::EventHub(const Journal& events) : journal(events) {}

void EventHub::subscribe(std::shared_ptr<EventSink> sink, std::optional<std::int64_t> lastSeen) {
    // Under the lock no event is published: what the journal holds now is
    // replayed, and what is published after is sent live, once.
    const std::lock_guard<std::mutex> hold(mutex);
    std::int64_t last = 0;
    if (lastSeen) {
        const auto missed = journal.eventsAfter(*lastSeen, replayLimit + 1);
        if (missed.size() <= static_cast<std::size_t>(replayLimit)) {
            for (const auto& event : missed)
                sink->send(serverSentEvent(event));
            last = missed.empty() ? *lastSeen : missed.back().seq;
        } else {
            sink->send("event: overflow\ndata: {\"message\": \"more events were missed than are "
                       "replayed: read GET /v1/operations\"}\n\n");
        }
    }
    subscribers.push_back({std::move(sink), last});
}

void EventHub::publish(std::int64_t seq) {
    const auto event = journal.event(seq);
    if (!event)
        return;
    const std::string bytes = serverSentEvent(*event);
    const std::lock_guard<std::mutex> hold(mutex);
    subscribers.erase(std::remove_if(subscribers.begin(), subscribers.end(),
                                     [](const Subscriber& s) { return !s.sink->open(); }),
                      subscribers.end());
    for (auto& subscriber : subscribers) {
        if (event->seq > subscriber.lastSent) {
            subscriber.sink->send(bytes);
            subscriber.lastSent = event->seq;
        }
    }
}

std::size_t EventHub::streams() {
    const std::lock_guard<std::mutex> hold(mutex);
    return subscribers.size();
}

} // namespace ruvposd
