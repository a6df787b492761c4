/*
 * Encodes and parses the service's line-based JSON messages. Every encoder builds an ordered
 * object that starts with the version, followed by "type" (or "op" for requests), and passes it to
 * line, which writes it on one line with a newline at the end. Both parsers first go through
 * parseObject, which checks the size, the object shape and the version. ParseRequest is strict: a
 * wrong type, a missing or empty required field, an overlong field or an unknown op is an error.
 * ParseMessage is lenient: it copies whichever known fields are present into one Message and
 * leaves defaults for the rest.
 */
#include "service/protocol.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "vpn/failure.h"

namespace service {

namespace {

using json = nlohmann::ordered_json;

// An indent of -1 gives compact output, and JSON escapes newlines inside strings, so the appended
// newline is the only one the reader splits on. The replace handler substitutes invalid UTF-8
// instead of throwing from dump.
std::string line(json j) {
  // Text from outside (a server's message) may hold invalid UTF-8.
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Because ordered_json keeps insertion order, "v" and "type" lead every encoded line.
json envelope(const char* type) { return json{{"v", kProtocolVersion}, {"type", type}}; }

// A missing key succeeds only when it is optional, and *out keeps its value. A present key of the
// wrong type always fails, so {"nodeName":5} rejects a connect even though nodeName is optional.
bool takeString(const json& j, const char* key, std::string* out, bool required) {
  auto it = j.find(key);
  if (it == j.end()) return !required;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

// A missing key keeps the caller's default, for example split stays false.
bool takeBool(const json& j, const char* key, bool* out) {
  auto it = j.find(key);
  if (it == j.end()) return true;
  if (!it->is_boolean()) return false;
  *out = it->get<bool>();
  return true;
}

base::Result<json> parseObject(std::string_view text) {
  // The length is checked before parsing, so oversized text is never parsed at all.
  if (text.size() > kMaxMessage) return base::Error::New("message too long");
  // With allow_exceptions false, bad text yields a discarded value instead of throwing.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Error::New("malformed message: not a JSON object");
  auto v = j.find("v");
  // Only an integer passes this check: "v":1.0 is a float and reads as having no version.
  if (v == j.end() || !v->is_number_integer()) return base::Error::New("malformed message: no protocol version");
  if (v->get<long long>() != kProtocolVersion) {
    return base::Errorf("unsupported protocol version %d (this service speaks %d)", v->get<long long>(),
                        kProtocolVersion);
  }
  return j;
}

}  // namespace

base::Result<Request> ParseRequest(std::string_view text) {
  auto parsed = parseObject(text);
  if (!parsed) return parsed.error();
  const json& j = *parsed;
  std::string op;
  if (!takeString(j, "op", &op, true)) return base::Error::New("malformed request: no \"op\"");
  Request r;
  if (op == "status") {
    r.op = Request::Op::Status;
  } else if (op == "disconnect") {
    r.op = Request::Op::Disconnect;
  } else if (op == "subscribe") {
    r.op = Request::Op::Subscribe;
  } else if (op == "connect") {
    r.op = Request::Op::Connect;
    ConnectRequest& c = r.connect;
    // Evaluation stops at the first failing field; every failure gets the same message.
    if (!takeString(j, "server", &c.server, true) || !takeString(j, "user", &c.user, true) ||
        !takeString(j, "password", &c.password, true) || !takeString(j, "node", &c.node, true) ||
        !takeString(j, "nodeName", &c.nodeName, false) || !takeBool(j, "split", &c.split) ||
        !takeBool(j, "killSwitch", &c.killSwitch)) {
      return base::Error::New("malformed connect request: server, user, password and node are required strings");
    }
    // The password may be empty; only server, user and node must be non-empty.
    if (c.server.empty() || c.user.empty() || c.node.empty()) {
      return base::Error::New("malformed connect request: server, user and node must not be empty");
    }
    // The entries refer to the parsed fields, so each is checked in place. A 256-byte node exceeds
    // kMaxNodeField (255) and is reported as "node longer than 255 bytes".
    const struct {
      const char* name;
      const std::string& value;
      std::size_t max;
    } limits[] = {{"server", c.server, kMaxServerField},
                  {"node", c.node, kMaxNodeField},
                  {"user", c.user, kMaxNameField},
                  {"nodeName", c.nodeName, kMaxNameField},
                  {"password", c.password, kMaxPasswordField}};
    for (const auto& l : limits) {
      if (l.value.size() > l.max) return base::Errorf("malformed connect request: %s longer than %d bytes", l.name, l.max);
    }
  } else {
    return base::Errorf("unknown request %q", op);
  }
  return r;
}

std::string EncodeRequest(const Request& r) {
  // The envelope is not used here: requests carry "op" instead of "type". nodeName is always
  // written, even when empty, and ParseRequest accepts that.
  json j{{"v", kProtocolVersion}};
  switch (r.op) {
    case Request::Op::Status:
      j["op"] = "status";
      break;
    case Request::Op::Disconnect:
      j["op"] = "disconnect";
      break;
    case Request::Op::Subscribe:
      j["op"] = "subscribe";
      break;
    case Request::Op::Connect:
      j["op"] = "connect";
      j["server"] = r.connect.server;
      j["user"] = r.connect.user;
      j["password"] = r.connect.password;
      j["node"] = r.connect.node;
      j["nodeName"] = r.connect.nodeName;
      j["split"] = r.connect.split;
      j["killSwitch"] = r.connect.killSwitch;
      break;
  }
  return line(j);
}

std::string EncodeOk() { return line(envelope("ok")); }

std::string EncodeError(const std::string& text, const std::string& kind) {
  json j = envelope("error");
  j["error"] = text;
  if (!kind.empty()) j["kind"] = kind;
  return line(j);
}

// A null error maps to "", which EncodeError then leaves out of the message.
std::string ErrorKind(const base::Error& err) { return err ? vpn::FailureName(vpn::FailureOf(err)) : ""; }

std::string EncodeStatus(const Status& s) {
  json j = envelope("status");
  j["state"] = s.state;
  j["detail"] = s.detail;
  j["node"] = s.node;
  j["nodeName"] = s.nodeName;
  j["mode"] = s.mode;
  j["killSwitch"] = s.killSwitch;
  j["transport"] = s.transport;
  j["since"] = s.since;
  j["down"] = s.down;
  j["up"] = s.up;
  // owner and kind are omitted when empty; a reader that finds no key keeps its empty default, so
  // the result is the same.
  if (!s.owner.empty()) j["owner"] = s.owner;
  if (!s.kind.empty()) j["kind"] = s.kind;
  return line(j);
}

std::string EncodeState(const std::string& state, const std::string& detail) {
  json j = envelope("state");
  j["state"] = state;
  j["detail"] = detail;
  return line(j);
}

std::string EncodeLog(const std::string& level, const std::string& text) {
  json j = envelope("log");
  j["level"] = level;
  j["text"] = text;
  return line(j);
}

std::string EncodeTraffic(double down, double up, std::int64_t sessionBytes) {
  json j = envelope("traffic");
  j["down"] = down;
  j["up"] = up;
  j["sessionBytes"] = sessionBytes;
  return line(j);
}

base::Result<Message> ParseMessage(std::string_view text) {
  auto parsed = parseObject(text);
  if (!parsed) return parsed.error();
  const json& j = *parsed;
  Message m;
  m.raw = std::string(text);
  if (!takeString(j, "type", &m.type, true)) return base::Error::New("malformed message: no \"type\"");
  // num accepts both integer and float JSON numbers; any other type leaves *out unchanged.
  auto num = [&](const char* key, double* out) {
    auto it = j.find(key);
    if (it != j.end() && it->is_number()) *out = it->get<double>();
  };
  Status& s = m.status;
  // Return values are ignored here: a field of the wrong type is skipped and keeps its default
  // instead of failing the message.
  takeString(j, "error", &m.error, false);
  takeString(j, "kind", &m.kind, false);
  s.kind = m.kind;
  takeString(j, "state", &s.state, false);
  takeString(j, "detail", &s.detail, false);
  takeString(j, "node", &s.node, false);
  takeString(j, "nodeName", &s.nodeName, false);
  takeString(j, "mode", &s.mode, false);
  takeBool(j, "killSwitch", &s.killSwitch);
  takeString(j, "transport", &s.transport, false);
  takeString(j, "owner", &s.owner, false);
  // since is read only as an integer; a float value leaves it at 0.
  if (auto it = j.find("since"); it != j.end() && it->is_number_integer()) s.since = it->get<std::int64_t>();
  num("down", &s.down);
  num("up", &s.up);
  // The rates are copied into both places so that "status" and "traffic" messages are read from
  // the same fields.
  m.down = s.down;
  m.up = s.up;
  if (auto it = j.find("sessionBytes"); it != j.end() && it->is_number_integer()) {
    m.sessionBytes = it->get<std::int64_t>();
  }
  takeString(j, "level", &m.level, false);
  takeString(j, "text", &m.text, false);
  return m;
}

}  // namespace service
