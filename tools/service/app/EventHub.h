// The event streams: each journal event, once committed, goes to every open
// stream as a server-sent event whose id is its sequence number. A stream
// that comes back with Last-Event-ID first gets what it missed, from the
// journal, with nothing twice and nothing left out.
#ifndef RUVPOSD_EVENTHUB_H
#define RUVPOSD_EVENTHUB_H

#include "HttpServer.h"
#include "Journal.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ruvposd {

// The bytes of one event on the stream.
std::string serverSentEvent(const JournalEvent& event);

class EventHub {
  public:
    explicit EventHub(const Journal& journal);

    // Starts a stream. With `lastSeen`, the events after it come first; when
    // more were missed than a replay gives, an "overflow" event tells the
    // client to read the journal and the stream goes on from now.
    void subscribe(std::shared_ptr<EventSink> sink, std::optional<std::int64_t> lastSeen);
    // An event that is committed. The journal's writer publishes its events
    // in the order of their sequence numbers.
    void publish(std::int64_t seq);
    std::size_t streams();

  private:
    struct Subscriber {
        std::shared_ptr<EventSink> sink;
        std::int64_t lastSent;
    };
    const Journal& journal;
    std::mutex mutex;
    std::vector<Subscriber> subscribers;
};

} // namespace ruvposd

#endif
