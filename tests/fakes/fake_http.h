#pragma once
// A scripted HTTP transport: answers by URL and records every exchange, so
// the portable client's redirects, cookies and options are tested without a
// network.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/http.h"

namespace fakes {

class FakeTransport final : public http::Transport {
 public:
  using Handler = std::function<base::Result<http::Response>(const http::Request&)>;

  // Answers every request for url (query included) with handler.
  void On(const std::string& url, Handler h) { handlers_[url] = std::move(h); }
  void Reply(const std::string& url, int status, http::Headers headers = {}, std::string body = {}) {
    On(url, [=](const http::Request&) -> base::Result<http::Response> {
      http::Response r;
      r.status = status;
      r.headers = headers;
      r.body = body;
      return r;
    });
  }

  struct Seen {
    http::Request req;
    http::Exchange ex;
  };
  std::vector<Seen> seen;

  base::Result<http::Response> RoundTrip(const http::Request& req, const http::Exchange& ex) override {
    std::lock_guard lock(mu_);
    seen.push_back({req, ex});
    auto it = handlers_.find(req.url);
    if (it == handlers_.end()) return base::Error::New("connection refused");
    auto r = it->second(req);
    if (r && r->body.size() > ex.maxBody) {
      r->body.resize(ex.maxBody);
      r->truncated = true;
    }
    // As the real transports do: the header first, then the body to the
    // sink when there is one.
    if (r && ex.onHeaders) ex.onHeaders(r->status, r->headers);
    if (r && ex.bodySink) {
      std::string body = std::move(r->body);
      r->body.clear();
      if (!body.empty()) ex.bodySink(body.data(), body.size());
    }
    return r;
  }

 private:
  std::mutex mu_;
  std::map<std::string, Handler> handlers_;
};

}  // namespace fakes
