// The Linux command line: run as the user, it keeps the account in the
// user's settings and asks the service (which runs as root) to connect.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/i18n.h"
#include "base/text.h"
#include "build_settings.h"
#include "config/config.h"
#include "marlo/cli.h"
#include "marlo/shell.h"
#include "portal/portal.h"
#include "profile/profile.h"
#include "service/client.h"
#include "sys/sys.h"
#include "vpn/failure.h"
#include "vpn/traffic.h"

namespace marlo {

namespace {

// Exit statuses, one per cause a script may act on (listed in the man page).
constexpr int kFailedExit = 1;
// Also returned when root runs a command that needs the user's account.
constexpr int kUsageExit = 2;
constexpr int kNotPermittedExit = 3;
constexpr int kServiceDownExit = 4;
// Returned by status --json for any state other than connected or error.
constexpr int kNotConnectedExit = 11;

struct KindExit {
  vpn::Failure kind;
  int code;
};
// Exit statuses 5 to 10, one for each failure kind a script can tell apart.
constexpr KindExit kKindExits[] = {
    {vpn::Failure::AuthRefused, 5}, {vpn::Failure::Certificate, 6}, {vpn::Failure::Unreachable, 7},
    {vpn::Failure::SessionLimit, 8}, {vpn::Failure::Timeout, 9},    {vpn::Failure::Tls, 10},
};

// Searches kKindExits in order: Timeout gives 9, while None, Other and any unlisted kind give 1.
int exitForKind(vpn::Failure k) {
  for (const auto& e : kKindExits)
    if (e.kind == k) return e.code;
  return kFailedExit;
}

// Reports a failure to reach the service and returns its exit status.
int serviceUnreachable(const base::Error& e) {
  // The error text goes to stderr first. base::Is then maps refused permission to 3, a stopped
  // service to 4 and anything else to 1.
  sys::PrintErr("marlo: " + e.Text());
  if (base::Is(e, service::ErrNotPermitted)) return kNotPermittedExit;
  if (base::Is(e, service::ErrServiceNotRunning)) return kServiceDownExit;
  return kFailedExit;
}

// Reports the service's refusal in the user's language: the cause's kind
// is worded here; only a failure of no kind shows the service's text.
int refused(const service::Message& answer) {
  // None and Other fall back to the service's error text. Because neither is in kKindExits, they
  // exit 1.
  vpn::Failure kind = vpn::FailureFromName(answer.kind);
  bool worded = kind != vpn::Failure::None && kind != vpn::Failure::Other;
  sys::PrintErr("marlo: " + (worded ? vpn::FailureText(kind) : answer.error));
  return exitForKind(kind);
}

// Connect and disconnect wait up to two minutes for the service's answer; the status query waits
// 30 seconds.
constexpr int kConnectWaitMs = 120000;
constexpr int kAskWaitMs = 30000;

void cliLine(const std::string& s) { sys::PrintOut(s + "\n"); }
void cliErr(const std::string& s) { sys::PrintErr(s); }

std::string usage() {
  // base::S picks the English or Chinese text by the language that RunUserCommand sets through
  // base::SetEnglish.
  return base::S(
      "Usage: marlo COMMAND [OPTIONS]\n"
      "\n"
      "Commands (run as your user, a member of the group marlo):\n"
      "  login [--server URL]   store the account (asks for the user and password)\n"
      "  logout                 forget the stored password\n"
      "  nodes                  list the nodes of the account's server\n"
      "  connect [--node NAME|ADDRESS] [--split] [--kill-switch]\n"
      "                         connect through the VPN service\n"
      "  disconnect             end the connection\n"
      "  status [--json]        the connection's state, node, mode and rates\n"
      "  --help, --version\n"
      "\n"
      "The service itself runs as root under systemd: marlo service.\n",
      "用法: marlo 命令 [选项]\n"
      "\n"
      "命令（以普通用户运行，需属于 marlo 组）:\n"
      "  login [--server 地址]  保存账号（询问用户名和密码）\n"
      "  logout                 清除已保存的密码\n"
      "  nodes                  列出账号服务器的节点\n"
      "  connect [--node 名称|地址] [--split] [--kill-switch]\n"
      "                         通过 VPN 服务连接\n"
      "  disconnect             断开连接\n"
      "  status [--json]        连接状态、节点、模式与速率\n"
      "  --help, --version\n"
      "\n"
      "服务本身由 systemd 以 root 运行: marlo service。\n");
}

int usageError(const std::string& why) {
  // The reason goes to stderr and the usage to stdout; the exit status is always 2.
  cliErr("marlo: " + why);
  sys::PrintOut(usage());
  return kUsageExit;
}

std::string stateText(const std::string& state) {
  if (state == "connected") return base::S("Connected", "已连接");
  if (state == "connecting") return base::S("Connecting…", "连接中…");
  if (state == "reconnecting") return base::S("Reconnecting…", "重连中…");
  if (state == "error") return base::S("Error", "错误");
  // Any state not matched above, "disconnected" included, reads as Disconnected.
  return base::S("Disconnected", "已断开");
}

// A line from the terminal; without echo for a password.
bool readLine(const std::string& prompt, bool secret, std::string* value) {
  // The prompt goes to stderr so that stdout carries only the command's output.
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  termios saved{};
  // Echo is turned off only for a secret read from a terminal whose attributes could be read;
  // piped input is read as it is.
  bool tty = secret && ::isatty(0) && ::tcgetattr(0, &saved) == 0;
  if (tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(0, TCSAFLUSH, &quiet);
  }
  // The value is trimmed even after a failed read. An empty line returns true with an empty value,
  // so callers check both.
  bool ok = static_cast<bool>(std::getline(std::cin, *value));
  // The saved attributes are restored and a newline is printed, since the user's Enter was not
  // echoed.
  if (tty) {
    ::tcsetattr(0, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  *value = base::TrimSpace(*value);
  return ok;
}

base::Result<config::Config> account() {
  config::Loaded l = config::Load();
  // A load error passes through unchanged. Settings without credentials become an error that names
  // the login command.
  if (l.err) return l.err;
  if (!config::HasCredentials(l.cfg)) {
    return base::Error::New(base::S("No account stored: run marlo login first", "尚未保存账号：请先运行 marlo login"));
  }
  return l.cfg;
}

std::vector<profile::Node> nodesOf(const std::string& server, std::string* note) {
  auto fetched = profile::Fetch(server);
  // A fresh list refreshes the cache, and a failed save is ignored. On failure the cached list,
  // possibly empty, is returned and note says why; on success note is left untouched.
  if (fetched) {
    (void)profile::SaveCache(server, *fetched);
    return *fetched;
  }
  profile::Cached cached = profile::LoadCache(server);
  *note = base::S("Node list not reachable, using the saved one: ", "无法获取节点列表，使用已保存的列表：") +
          fetched.error().Text();
  return cached.nodes;
}

int runLogin(const std::vector<std::string>& args) {
  config::Loaded l = config::Load();
  // Unreadable settings start from an empty Config, so login can write them anew.
  config::Config cfg = l.err ? config::Config{} : l.cfg;
  std::string server;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Only "--server VALUE" is accepted. "--server" as the last argument has no value and counts
    // as an unknown option.
    if (args[i] == "--server" && i + 1 < args.size()) server = args[++i];
    else return usageError(base::S("unknown option for login: ", "login 的未知选项：") + args[i]);
  }
  if (server.empty()) {
    // The stored server shows in brackets, and an empty answer keeps it. A failed read exits 1
    // without a message.
    std::string shown = cfg.ServerURL.empty() ? "" : " [" + cfg.ServerURL + "]";
    if (!readLine(base::S("Server URL", "服务器地址") + shown + ": ", false, &server)) return 1;
    if (server.empty()) server = cfg.ServerURL;
  }
  std::string user, password;
  // The || chain short-circuits: the user is asked only once a server is known, and the password
  // only after a non-empty user. Any empty answer or failed read exits 1.
  if (server.empty() || !readLine(base::S("User: ", "用户名: "), false, &user) || user.empty() ||
      !readLine(base::S("Password: ", "密码: "), true, &password) || password.empty()) {
    cliErr(base::S("marlo: the server, user and password are needed", "marlo: 需要服务器地址、用户名和密码"));
    return 1;
  }
  cfg.ServerURL = config::NormalizeServerURL(server);
  cfg.Username = user;
  cfg.Password = password;
  if (base::Error e = config::Save(cfg)) {
    cliErr("marlo: " + e.Text());
    return 1;
  }
  cliLine(base::Sf("Account %s stored for %s", "已保存账号 %s（%s）", user, cfg.ServerURL));
  return 0;
}

int runLogout() {
  config::Loaded l = config::Load();
  if (l.err) {
    cliErr("marlo: " + l.err.Text());
    return 1;
  }
  config::Config cfg = l.cfg;
  // Only the password is cleared; the server and user stay for the next login.
  cfg.Password.clear();
  if (base::Error e = config::Save(cfg)) {
    cliErr("marlo: " + e.Text());
    return 1;
  }
  cliLine(base::S("Password forgotten", "已清除密码"));
  return 0;
}

int runNodes() {
  auto cfg = account();
  if (!cfg) {
    cliErr("marlo: " + cfg.error().Text());
    return 1;
  }
  std::string note;
  auto nodes = nodesOf(cfg->ServerURL, &note);
  if (!note.empty()) cliErr(note);
  if (nodes.empty()) {
    cliErr(base::S("marlo: no nodes", "marlo: 没有节点"));
    return 1;
  }
  // One line per node: its label in the UI language, a tab, then its address.
  for (const auto& n : nodes) cliLine(n.Label(base::englishUI()) + "\t" + n.Address);
  return 0;
}

// The node NAME|ADDRESS names, else the last one connected, else the first.
const profile::Node* pickNode(const std::vector<profile::Node>& nodes, const std::string& want,
                              const config::Config& cfg) {
  // Takes the first match in list order. With want set, Name or NameEn is compared ignoring case,
  // or Address exactly. With want empty, the last connected address or name matches. An empty want
  // with no such node falls back to the first node; an unmatched want gives nullptr.
  for (const auto& n : nodes) {
    bool named = !want.empty() && (base::EqualFold(n.Name, want) || base::EqualFold(n.NameEn, want) || n.Address == want);
    bool last = want.empty() && (n.Address == cfg.LastConnectedNodeAddress || n.Name == cfg.LastConnectedNodeName);
    if (named || last) return &n;
  }
  return want.empty() && !nodes.empty() ? &nodes.front() : nullptr;
}

int runConnect(const std::vector<std::string>& args) {
  std::string want;
  bool split = false, killSwitch = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--node" && i + 1 < args.size()) want = args[++i];
    else if (args[i] == "--split") split = true;
    else if (args[i] == "--kill-switch") killSwitch = true;
    else return usageError(base::S("unknown option for connect: ", "connect 的未知选项：") + args[i]);
  }
  auto cfg = account();
  if (!cfg) {
    cliErr("marlo: " + cfg.error().Text());
    // A missing account exits with AuthRefused's status 5 rather than 1.
    return exitForKind(vpn::Failure::AuthRefused);
  }
  // The saved list answers at once (login and `nodes` keep it current);
  // the server is asked only when it does not hold the node asked for.
  std::vector<profile::Node> nodes = profile::LoadCache(cfg->ServerURL).nodes;
  const profile::Node* node = pickNode(nodes, want, *cfg);
  // A second pick runs against the server's current list, or against the saved one when the server
  // is unreachable.
  if (!node) {
    std::string note;
    nodes = nodesOf(cfg->ServerURL, &note);
    if (!note.empty()) cliErr(note);
    node = pickNode(nodes, want, *cfg);
  }
  if (!node) {
    cliErr(want.empty() ? base::S("marlo: no nodes", "marlo: 没有节点")
                     : base::Sf("marlo: no node named %s (see marlo nodes)", "marlo: 没有名为 %s 的节点（见 marlo nodes）", want));
    return 1;
  }
  service::Client c;
  if (base::Error e = c.Open()) return serviceUnreachable(e);
  service::Request r;
  r.op = service::Request::Op::Connect;
  // Aggregate initialization: the values must follow the member order of the connect field's type.
  r.connect = {cfg->ServerURL, cfg->Username, cfg->Password, node->Address, node->Name, split, killSwitch};
  std::string label = node->Label(base::englishUI());
  cliLine(base::Sf("Connecting to %s…", "正在连接 %s…", label));
  auto answer = c.Ask(r, kConnectWaitMs);
  if (!answer) return serviceUnreachable(answer.error());
  // Any reply type other than "ok" is reported as a refusal, with its kind's exit status.
  if (answer->type != "ok") return refused(*answer);
  // The node and split choice are saved only after success, so the next bare connect picks this
  // node. A failed save leaves the connection as it is.
  config::Config saved = *cfg;
  saved.LastConnectedNodeName = node->Name;
  saved.LastConnectedNodeAddress = node->Address;
  saved.SplitTunnelEnabled = split;
  (void)config::Save(saved);
  cliLine(base::Sf("Connected to %s (%s)", "已连接 %s（%s）", label,
               split ? base::S("split mode", "智能分流") : base::S("global mode", "全局模式")));
  return 0;
}

int runDisconnect() {
  service::Client c;
  if (base::Error e = c.Open()) return serviceUnreachable(e);
  service::Request r;
  r.op = service::Request::Op::Disconnect;
  auto answer = c.Ask(r, kConnectWaitMs);
  if (!answer) return serviceUnreachable(answer.error());
  if (answer->type != "ok") return refused(*answer);
  cliLine(stateText("disconnected"));
  return 0;
}

// The running node's name in the user's language, from the saved list;
// the service knows only the name it was given.
std::string nodeLabel(const service::Status& s) {
  // Matching is by address. Unreadable settings, no server, or an address missing from the cache
  // all leave the service's nodeName.
  config::Loaded l = config::Load();
  if (!l.err && !l.cfg.ServerURL.empty()) {
    for (const auto& n : profile::LoadCache(l.cfg.ServerURL).nodes)
      if (n.Address == s.node) return n.Label(base::englishUI());
  }
  return s.nodeName;
}

// The documented object of `status --json` (schema 1); wire fields stay
// on the wire.
std::string statusJSON(const std::string& state, const service::Status* s) {
  // ordered_json keeps insertion order, so the keys print in the order they are set below.
  nlohmann::ordered_json j;
  j["schema"] = 1;
  j["state"] = state;
  // Node fields are null without a status, when disconnected, or when the service reports no node.
  bool session = s && state != "disconnected" && !s->node.empty();
  j["nodeName"] = session ? nlohmann::ordered_json(nodeLabel(*s)) : nullptr;
  j["nodeAddress"] = session ? nlohmann::ordered_json(s->node) : nullptr;
  j["mode"] = session && !s->mode.empty() ? nlohmann::ordered_json(s->mode) : nullptr;
  j["killSwitch"] = s ? s->killSwitch : false;
  // Transport, since and rates describe a live tunnel only. Otherwise rates read 0.0 rather than
  // null, and since also needs a positive value.
  bool up = s && state == "connected";
  j["transport"] = up && !s->transport.empty() ? nlohmann::ordered_json(s->transport) : nullptr;
  j["since"] = up && s->since > 0 ? nlohmann::ordered_json(s->since) : nullptr;
  j["downBitsPerSecond"] = up ? s->down : 0.0;
  j["upBitsPerSecond"] = up ? s->up : 0.0;
  // The error field carries the kind name, only in the error state and only when the service gave
  // one.
  j["error"] = s && state == "error" && !s->kind.empty() ? nlohmann::ordered_json(s->kind) : nullptr;
  return j.dump() + "\n";
}

int runStatus(const std::vector<std::string>& args) {
  bool json = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") json = true;
    else return usageError(base::S("unknown option for status: ", "status 的未知选项：") + args[i]);
  }
  service::Client c;
  base::Error openErr = c.Open();
  // An open failure is wrapped as a failed Result so that both failures take the same path below.
  base::Result<service::Message> answer = openErr ? base::Result<service::Message>(openErr)
                                                  : c.Ask(service::Request{service::Request::Op::Status, {}}, kAskWaitMs);
  if (!answer) {
    if (json) {
      // With --json a script still gets an object: state "not-permitted" or "service-not-running",
      // with every other field null or zero. The error text and exit status 3, 4 or 1 follow.
      const base::Error& e = answer.error();
      bool denied = base::Is(e, service::ErrNotPermitted);
      // Down or not reachable, the service protects nothing: scripts read it so.
      sys::PrintOut(statusJSON(denied ? "not-permitted" : "service-not-running", nullptr));
    }
    return serviceUnreachable(answer.error());
  }
  // A reply that is not a status is reported as a refusal.
  if (answer->type != "status") return refused(*answer);
  const service::Status& s = answer->status;
  if (json) {
    sys::PrintOut(statusJSON(s.state, &s));
    // JSON exits are 0 when connected, the kind's status in the error state (1 when unlisted), and
    // 11 for any other state. The text form below always exits 0.
    if (s.state == "connected") return 0;
    return s.state == "error" ? exitForKind(vpn::FailureFromName(s.kind)) : kNotConnectedExit;
  }
  cliLine(base::S("Status: ", "状态：") + stateText(s.state));
  if (!s.owner.empty()) cliLine(base::S("Used by: ", "使用者：") + s.owner);
  if (s.state == "error") {
    // The cause in the user's words; the service's own text only when it named none.
    vpn::Failure kind = vpn::FailureFromName(s.kind);
    // Same rule as refused: the worded kind, else the service's detail, else no line at all.
    std::string why = kind != vpn::Failure::None && kind != vpn::Failure::Other ? vpn::FailureText(kind) : s.detail;
    if (!why.empty()) cliLine(base::S("Detail: ", "详情：") + why);
  }
  if (s.state != "disconnected" && !s.node.empty()) {
    std::string name = nodeLabel(s);
    // An empty label shows the address alone; otherwise the line reads "label (address)".
    cliLine(base::S("Node: ", "节点：") + (name.empty() ? s.node : name + " (" + s.node + ")"));
    // Any mode other than "split" prints as global.
    cliLine(base::S("Mode: ", "模式：") +
        (s.mode == "split" ? base::S("split", "智能分流") : base::S("global", "全局")) +
        (s.killSwitch ? base::S(", kill switch on", "，Kill Switch 已开启") : ""));
  }
  if (s.state == "connected") {
    cliLine(base::S("Down: ", "下行：") + vpn::FormatBitRate(s.down) + base::S("  Up: ", "  上行：") +
        vpn::FormatBitRate(s.up));
    if (!s.transport.empty()) cliLine(base::S("Transport: ", "传输：") + s.transport);
  }
  return 0;
}

// The settings' language, else the locale's.
bool prefersEnglish() {
  config::Loaded l = config::Load();
  // A normalized language from readable settings decides. Otherwise a locale that does not prefer
  // Chinese means English.
  std::string lang = l.err ? "" : config::NormalizeLanguage(l.cfg.Language);
  if (!lang.empty()) return config::IsEnglish(lang);
  return !portal::systemPrefersChinese();
}

bool isDiagnosticSwitch(const std::string& a) {
  // RunUserCommand answers nothing for these five switches.
  return a == "-exit-ip" || a == "-vpn-e2e" || a == "-selftest" || a == "-connect-smoke" || a == "-wintun-smoke";
}

}  // namespace

std::optional<int> RunUserCommand(const std::vector<std::string>& args) {
  // No command: the desktop window, which needs neither root nor the VPN library.
  if (args.empty()) return runDesktop();
  if (isDiagnosticSwitch(args[0])) return std::nullopt;
  // service takes no further arguments; any extra one gives the usage and exit 2.
  if (args[0] == "service") return args.size() == 1 ? RunService() : usageError("service takes no options");
  // The language is set before any base::S text below is built.
  base::SetEnglish(prefersEnglish());
  const std::string& cmd = args[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    sys::PrintOut(usage());
    return 0;
  }
  if (cmd == "--version") {
    cliLine(std::string("marlo ") + build::kVersion);
    return 0;
  }
  // Every command listed here needs its own branch below, since the last branch runs status for
  // whatever remains.
  bool known = cmd == "login" || cmd == "logout" || cmd == "nodes" || cmd == "connect" || cmd == "disconnect" ||
               cmd == "status";
  if (!known) return usageError(base::S("unknown command: ", "未知命令：") + cmd);
  // The account belongs to the user; the service does what needs root.
  // Status and disconnect carry no account: with sudo, root may end any
  // member's session.
  if (::geteuid() == 0 && cmd != "status" && cmd != "disconnect") {
    // The refusal exits 2, the usage status, without printing the usage.
    cliErr(base::S("marlo: run this as your user (a member of the group marlo), not as root",
                "marlo: 请以普通用户（marlo 组成员）运行，不要用 root"));
    return kUsageExit;
  }
  if (cmd == "login") return runLogin(args);
  if (cmd == "logout") return runLogout();
  if (cmd == "nodes") return runNodes();
  if (cmd == "connect") return runConnect(args);
  if (cmd == "disconnect") return runDisconnect();
  return runStatus(args);
}

}  // namespace marlo
