#pragma once
// The service's local protocol: one JSON object per line, each at most
// kMaxMessage bytes, every object carrying the protocol version "v".
//
// Requests (client → service):
//   {"v":1,"op":"status"}
//   {"v":1,"op":"connect","server":URL,"user":U,"password":P,"node":ADDRESS,
//    "nodeName":NAME,"split":bool,"killSwitch":bool}
//   {"v":1,"op":"disconnect"}
//   {"v":1,"op":"subscribe"}      status now, then every event
// Answers and events (service → client), by "type":
//   "ok" / "error" (with "error": text, and "kind" when the failure has
//   one: certificate, unreachable, tls, timeout, auth-refused,
//   session-limit, failed) answer a request;
//   "status": state, detail, node, nodeName, mode, killSwitch, transport,
//             since (unix seconds, 0 when not connected), down/up (bit/s),
//             owner (the user whose session it is, while there is one);
//             another member's status leaves out detail, node and rates;
//             kind (the last connect's failure kind, in the error state);
//   "state": state and detail as they change; "log": level and text;
//   "traffic": down and up (bit/s), sessionBytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace service {

inline constexpr int kProtocolVersion = 1;
inline constexpr std::size_t kMaxMessage = 16 * 1024;
inline constexpr char kSocketPath[] = "/run/marlo/marlo.sock";
inline constexpr char kGroup[] = "marlo";
// The running service's pid, for the package scripts.
inline constexpr char kPidFile[] = "/run/marlo/marlo.pid";

struct ConnectRequest {
  std::string server, user, password, node, nodeName;
  bool split = false;
  bool killSwitch = false;
};

struct Request {
  enum class Op { Status, Connect, Disconnect, Subscribe };
  Op op = Op::Status;
  ConnectRequest connect;
};

// A request line; an error that says what is wrong with anything else.
base::Result<Request> ParseRequest(std::string_view line);
std::string EncodeRequest(const Request& r);

// The session as the service sees it.
struct Status {
  std::string state = "disconnected";  // disconnected|connecting|reconnecting|connected|error
  std::string detail;
  std::string node, nodeName;
  std::string mode;  // "global" | "split" | ""
  bool killSwitch = false;
  std::string transport;
  std::int64_t since = 0;
  double down = 0, up = 0;
  std::string owner;
  std::string kind;  // the failure's kind while state is "error"
};

// The longest field a connect request may carry, in bytes: servers and
// nodes are host names, and a client's text must not grow the log.
inline constexpr std::size_t kMaxServerField = 512;
inline constexpr std::size_t kMaxNodeField = 255;
inline constexpr std::size_t kMaxNameField = 128;   // user and node name
inline constexpr std::size_t kMaxPasswordField = 1024;

// One message from the service, read back by a client.
struct Message {
  std::string type;
  std::string error;  // for "error"
  std::string kind;   // for "error": the failure's kind, if any
  Status status;      // for "status" and "state"
  std::string level, text;  // for "log"
  double down = 0, up = 0;  // for "traffic"
  std::int64_t sessionBytes = 0;
  std::string raw;  // the line as received
};
base::Result<Message> ParseMessage(std::string_view line);

std::string EncodeOk();
std::string EncodeError(const std::string& text, const std::string& kind = "");
// The wire kind of a connect's error ("" for none).
std::string ErrorKind(const base::Error& err);
std::string EncodeStatus(const Status& s);
std::string EncodeState(const std::string& state, const std::string& detail);
std::string EncodeLog(const std::string& level, const std::string& text);
std::string EncodeTraffic(double down, double up, std::int64_t sessionBytes);

}  // namespace service
