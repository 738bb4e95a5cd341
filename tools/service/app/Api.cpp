/*
 * Routes HTTP requests to an operations service and turns its records and errors into JSON
 * answers. handle tries the page's files first, then walks the route table, and answers through
 * the respond callback. A start request with a wait time can be answered later, by the operation's
 * end or by a timer on a separate thread, whichever comes first. Event streams bypass handle: the
 * caller tests opensStream and passes the request to stream.
 */
#include "Api.h"

#include "Requests.h"
#include "UiRoutes.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <limits>
#include <thread>

namespace ruvposd {
namespace {

// The longest ?wait= a request may hold its answer for.
constexpr int waitLimit = 60;
constexpr int listLimit = 1000;
constexpr int listDefault = 100;

// A route added here also needs a branch in handle, which otherwise returns without answering. GET
// /v1/events has no branch because stream serves it; its entry still gives other methods on that
// path a 405 instead of a 404.
const std::vector<Route> routeTable{
    {"GET", "/v1/openapi.json"},
    {"POST", "/v1/operations"},
    {"GET", "/v1/operations"},
    {"GET", "/v1/operations/{id}"},
    {"POST", "/v1/operations/{id}/resolve"},
    {"POST", "/v1/operations/{id}/abandon"},
    {"GET", "/v1/terminal"},
    {"POST", "/v1/terminal/test"},
    {"GET", "/v1/events"},
};

// Splits after the leading slash: "/v1/operations/7" gives "v1", "operations" and "7". A trailing
// slash adds an empty last segment, so "/v1/terminal/" has three and does not match
// "/v1/terminal".
std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        parts.push_back(path.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// Whether `path` is one of `pattern`; the {id} segment's value goes to `id`.
bool matches(const std::string& pattern, const std::string& path, std::string& id) {
    const auto want = segments(pattern);
    const auto got = segments(path);
    if (want.size() != got.size())
        return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        // id is written before the later segments are compared, so it can be set even when the
        // result is false. Callers may use it only after a match.
        if (want[i] == "{id}")
            id = got[i];
        else if (want[i] != got[i])
            return false;
    }
    return true;
}

HttpResponse json(int status, const nlohmann::json& body) {
    HttpResponse response;
    response.status = status;
    response.body = body.dump();
    return response;
}

HttpResponse error(const ApiError& failure) {
    return json(failure.status(), failure.body());
}

std::int64_t operationId(const std::string& text) {
    try {
        // A malformed or too large id is part of the path, so parseCount's error is replaced by a
        // 404 for a resource that does not exist.
        return parseCount(text, "an operation's id", std::numeric_limits<std::int64_t>::max() / 2);
    } catch (const ApiError&) {
        throw ApiError(404, "not_found", "there is no operation \"" + text + "\"");
    }
}

// An absent parameter and an empty one look the same to callers, so "?wait=" means no wait.
std::string queryValue(const HttpRequest& request, const std::string& name) {
    const auto found = request.query.find(name);
    return found == request.query.end() ? "" : found->second;
}

HttpResponse operationAnswer(const OperationRecord& record, bool replayed) {
    // 202 tells the client that the operation still runs and that Location is where to ask again;
    // an ended one gets 200, whatever its outcome.
    HttpResponse response = json(record.state == State::Running ? 202 : 200, toJson(record));
    response.headers.emplace_back("Location", "/v1/operations/" + std::to_string(record.id));
    if (replayed)
        response.headers.emplace_back("Idempotency-Replayed", "true");
    return response;
}

} // namespace

const std::vector<Route>& routes() {
    return routeTable;
}

// The timers of the requests that wait for an operation's end.
struct Api::Timers {
    boost::asio::io_context context;
    // Without this guard run() would return as soon as no timer is pending, and later waits would
    // never fire.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        context.get_executor()};
    // Members are initialised in order of declaration, so the thread must stay last: it uses
    // context at once.
    std::thread thread{[this] { context.run(); }};
    ~Timers() {
        work.reset();
        // stop() makes run() return without waiting for pending timers, whose handlers then do not
        // run. The join must follow, before context is destroyed under the thread.
        context.stop();
        thread.join();
    }
};

Api::Api(Service& operations, EventHub& hub)
    : service(operations), events(hub), timers(std::make_unique<Timers>()) {}

// Defined here because unique_ptr needs the complete Timers type to delete it.
Api::~Api() = default;

bool Api::opensStream(const HttpRequest& request) const {
    return request.method == "GET" && request.path == "/v1/events";
}

bool Api::isPublic(const HttpRequest& request) const {
    return isPagePath(request.path);
}

void Api::stream(const HttpRequest& request, std::shared_ptr<EventSink> sink) {
    const std::string last = request.header("last-event-id");
    std::optional<std::int64_t> lastSeen;
    // Eighteen digits always fit in 64 bits, so stoll cannot overflow. Any other value is ignored,
    // and the stream starts as if the header were absent.
    if (!last.empty() && last.size() <= 18 &&
        last.find_first_not_of("0123456789") == std::string::npos)
        lastSeen = std::stoll(last);
    events.subscribe(std::move(sink), lastSeen);
}

void Api::answerWhenEnded(const Service::Started& started, int seconds, Respond respond) {
    struct Waiting {
        std::atomic<bool> answered{false};
        Respond respond;
        boost::asio::steady_timer timer;
        Waiting(Respond r, boost::asio::io_context& context)
            : respond(std::move(r)), timer(context) {}
    };
    auto waiting = std::make_shared<Waiting>(std::move(respond), timers->context);
    // Copied out because started belongs to the caller and may be gone when the callbacks run.
    const bool replayed = !started.created;
    const std::int64_t id = started.record.id;
    waiting->timer.expires_after(std::chrono::seconds(seconds));
    waiting->timer.async_wait([this, waiting, id, replayed](const boost::system::error_code&) {
        // The timer and the operation's end can race; exchange lets just the first one respond.
        // The error code needs no check, since a cancelled wait finds the flag already set.
        if (waiting->answered.exchange(true))
            return;
        // This runs on the timers' thread, outside handle's try block, so the error has to become
        // an answer here.
        try {
            waiting->respond(operationAnswer(service.operation(id), replayed));
        } catch (const ApiError& failure) {
            waiting->respond(error(failure));
        }
    });
    service.whenEnded(id, [this, waiting, replayed](const OperationRecord& record) {
        if (waiting->answered.exchange(true))
            return;
        // A timer must not be used from two threads at once, so the cancel is posted to the thread
        // that runs its handler. Cancelling also makes that handler release its share of waiting
        // now and not at the deadline.
        boost::asio::post(timers->context, [waiting] { waiting->timer.cancel(); });
        waiting->respond(operationAnswer(record, replayed));
    });
}

void Api::startOperation(const HttpRequest& request, const Respond& respond) {
    // Key, body and wait are all checked before service.start, so a request rejected by one of
    // them starts nothing; the ApiError goes up to handle.
    const std::string key = checkIdempotencyKey(request.header("idempotency-key"));
    const OperationRequest operation = parseOperationRequest(request.body);
    const std::string wait = queryValue(request, "wait");
    const int seconds = wait.empty() ? 0 : static_cast<int>(parseCount(wait, "wait", waitLimit));
    const Service::Started started = service.start(key, operation);
    if (seconds == 0 || started.record.state != State::Running) {
        respond(operationAnswer(started.record, !started.created));
        return;
    }
    answerWhenEnded(started, seconds, respond);
}

void Api::handle(const HttpRequest& request, Respond respond) {
    // The page's files come before the API's routes and are none of them.
    if (auto page = uiResponse(request)) {
        respond(std::move(*page));
        return;
    }
    try {
        std::string id;
        bool pathKnown = false;
        for (const Route& route : routeTable) {
            if (!matches(route.path, request.path, id))
                continue;
            pathKnown = true;
            if (request.method != route.method)
                continue;
            const std::string path = route.path;
            if (path == "/v1/openapi.json") {
                HttpResponse document;
                document.body = openApiDocument();
                respond(document);
            } else if (path == "/v1/operations" && request.method == "POST") {
                startOperation(request, respond);
            } else if (path == "/v1/operations") {
                const std::string since = queryValue(request, "since");
                const std::string limit = queryValue(request, "limit");
                const auto rows = service.operations(
                    since.empty() ? 0 : parseCount(since, "since", 1LL << 53),
                    limit.empty() ? listDefault
                                  : static_cast<int>(parseCount(limit, "limit", listLimit)));
                // An explicit array, because a default json value is null and an empty list would
                // be sent as that.
                nlohmann::json list = nlohmann::json::array();
                for (const auto& row : rows)
                    list.push_back(toJson(row));
                respond(json(200, {{"operations", list},
                                   {"next", rows.empty() ? nlohmann::json(nullptr)
                                                         : nlohmann::json(rows.back().id)}}));
            } else if (path == "/v1/operations/{id}") {
                respond(json(200, toJson(service.operation(operationId(id)))));
            } else if (path == "/v1/operations/{id}/resolve") {
                // The id is parsed in a statement of its own because the order of evaluating
                // arguments is unspecified; a bad id thus gives its 404 before the body is looked
                // at.
                const std::int64_t operation = operationId(id);
                respond(json(
                    200, toJson(service.resolve(operation, parseResolveRequest(request.body)))));
            } else if (path == "/v1/operations/{id}/abandon") {
                respond(json(200, toJson(service.abandon(operationId(id)))));
            } else if (path == "/v1/terminal") {
                respond(json(200, service.terminal()));
            } else if (path == "/v1/terminal/test") {
                // respond is captured by value so that it stays valid if the result comes after
                // handle has returned.
                service.testConnection([respond](int status, const nlohmann::json& body) {
                    respond(json(status, body));
                });
            }
            return;
        }
        if (pathKnown) {
            // Collects the methods in table order for the Allow header: DELETE on /v1/operations
            // gets "POST, GET".
            std::string allowed;
            for (const Route& route : routeTable)
                if (matches(route.path, request.path, id))
                    allowed += (allowed.empty() ? "" : ", ") + std::string(route.method);
            HttpResponse response = error(ApiError(
                405, "method_not_allowed", request.method + " is not served at " + request.path));
            response.headers.emplace_back("Allow", allowed);
            respond(response);
            return;
        }
        respond(error(ApiError(404, "not_found", "no such resource: " + request.path)));
    } catch (const ApiError& failure) {
        respond(error(failure));
    } catch (const std::exception& failure) {
        respond(error(ApiError(500, "internal_error", failure.what())));
    }
}

} // namespace ruvposd
