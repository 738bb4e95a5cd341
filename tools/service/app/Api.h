// The HTTP/JSON API of version 1: each route of the OpenAPI document served
// at /v1/openapi.json, on top of the Service.
#ifndef RUVPOSD_API_H
#define RUVPOSD_API_H

#include "EventHub.h"
#include "HttpServer.h"
#include "Service.h"

#include <memory>
#include <string>
#include <vector>

namespace ruvposd {

struct Route {
    const char* method;
    const char* path; // "/v1/operations/{id}", as the document writes it
};

// Every route the API serves; the tests hold it against the document.
const std::vector<Route>& routes();
// The OpenAPI 3 document, as built into the program.
const std::string& openApiDocument();

class Api : public Router {
  public:
    Api(Service& service, EventHub& events);
    ~Api() override;

    void handle(const HttpRequest& request, Respond respond) override;
    bool opensStream(const HttpRequest& request) const override;
    void stream(const HttpRequest& request, std::shared_ptr<EventSink> sink) override;
    // The page's files (/ui, /ui/*), which hold no data.
    bool isPublic(const HttpRequest& request) const override;

  private:
    struct Timers;
    void startOperation(const HttpRequest& request, const Respond& respond);
    void answerWhenEnded(const Service::Started& started, int seconds, Respond respond);

    Service& service;
    EventHub& events;
    std::unique_ptr<Timers> timers;
};

} // namespace ruvposd

#endif
