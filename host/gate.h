// The front door of the service: host check, API envelope, pages, and the route table.
#pragma once
#include <functional>
#include <map>
#include <string>

#include "api.h"
#include "step.h"

using Operation = std::function<Result(const Request&)>;
// Given a request whose header is in (host already checked), what the service does next.
using Route = std::function<Step(Request&)>;
using Routes = std::map<std::string, Route, std::less<>>;

// Where a route's work runs: quick work on the connection's thread, anything that waits
// for the disk, another program or the network on the task pool.
enum class Pace { quick, slow };

// Runs `op` inside the envelope: token, method, body limit, JSON answer; a failure inside
// the host is answered with status 500 and the Hebrew text.
Route apiRoute(Operation op, Pace pace = Pace::slow);

// A route that answers without token or body (status 204 after `action`).
Route plainRoute(std::function<void()> action, Pace pace = Pace::quick);

// Whether the browser says another site's page made the request (Sec-Fetch-Site).
bool fromOtherSite(const Request& req);

// A route whose answer is ready at once, or made by `page` on the pool.
Step answerNow(Response r);

// The answer an operation's result becomes.
Response answer(Result r);

// A page with the page headers, status 200.
Response writePage(const std::string& page);

// Every route of the program; `quit` ends the process at once.
Routes routeTable(std::function<void()> quit);

// The top handler: fills the main page once and wraps the routes in the host check.
Handler handler(std::function<void()> quit);

// Equal length and bytes, in time that depends on the length only.
bool sameSecret(std::string_view a, std::string_view b);
