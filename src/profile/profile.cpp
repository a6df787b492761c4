/*
 * Turns a gateway server's profile.xml into a list of Nodes. Fetch trims the server URL,
 * downloadProfile retrieves "/profile.xml" with the shared client options, and Parse checks the
 * declared encoding and the UTF-8 bytes before handing them to pugixml. Parse then walks the
 * ServerList/HostEntry elements and an optional backup address. Elements are matched by local
 * name, ignoring any namespace prefix, and only a field's direct character data counts.
 * ProfileClientOptions is also the recipe that the portal's site client adjusts.
 */
#include "profile/profile.h"

#include <pugixml.hpp>

#include "base/i18n.h"
#include "base/text.h"
#include "base/utf.h"
#include "http/url.h"

namespace profile {
namespace {

// "a:HostEntry" gives "HostEntry"; a name without a colon is returned whole.
std::string localName(const char* name) {
  std::string n = name;
  auto colon = n.find(':');
  return colon == std::string::npos ? n : n.substr(colon + 1);
}

// The element's own character data; nested elements are not part of it.
std::string ownText(const pugi::xml_node& n) {
  std::string out;
  for (auto c : n.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

std::vector<pugi::xml_node> childrenNamed(const pugi::xml_node& n, const char* name) {
  std::vector<pugi::xml_node> out;
  for (auto c : n.children()) {
    if (c.type() == pugi::node_element && localName(c.name()) == name) out.push_back(c);
  }
  return out;
}

// The last such child's text, as a field decoded more than once keeps the last.
std::string fieldText(const pugi::xml_node& n, const char* name) {
  std::string out;
  for (auto& c : childrenNamed(n, name)) out = ownText(c);
  return out;
}

// The encoding named in the XML declaration, empty when none.
std::string declaredEncoding(const std::string& doc) {
  // A leading UTF-8 byte-order mark is skipped, and the declaration must follow it directly.
  std::size_t start = doc.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  if (doc.compare(start, 5, "<?xml") != 0) return {};
  auto end = doc.find("?>", start);
  std::string decl = doc.substr(start, end == std::string::npos ? std::string::npos : end - start);
  auto pos = decl.find("encoding");
  if (pos == std::string::npos) return {};
  pos = decl.find_first_of("\"'", pos);
  if (pos == std::string::npos) return {};
  // The closing quote must be the same kind as the opening one.
  auto close = decl.find(decl[pos], pos + 1);
  if (close == std::string::npos) return {};
  return decl.substr(pos + 1, close - pos - 1);
}

bool validUtf8(const std::string& s, std::size_t* badAt) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    char32_t r = base::DecodeUtf8(std::string_view(s).substr(i), &len);
    // A three-byte U+FFFD written in the text is accepted even where the decoder reports the
    // invalid rune; any other invalid sequence stops the scan at its offset.
    if (r == base::kInvalidRune && !(len == 3 && s.compare(i, 3, "\xEF\xBF\xBD") == 0)) {
      *badAt = i;
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

// Gives the trimmed NameEn when english is set and it is not blank, else the trimmed Name, else
// the Address as stored.
std::string Node::Label(bool english) const {
  if (english) {
    std::string en = base::TrimSpace(NameEn);
    if (!en.empty()) return en;
  }
  std::string name = base::TrimSpace(Name);
  if (!name.empty()) return name;
  return Address;
}

base::Result<std::vector<Node>> Parse(const std::string& document) {
  // A document of only whitespace is rejected before any parsing.
  if (base::TrimSpace(document).empty()) return base::Error::New(base::S("profile.xml is empty", "profile.xml 内容为空"));
  auto invalid = [](const base::Error& cause) {
    return base::Ef("%s: %w", "%s: %w", base::S("profile.xml is not valid", "profile.xml 格式无效"), cause);
  };
  std::string enc = declaredEncoding(document);
  // A declared encoding other than UTF-8, in any letter case, is rejected; a document without a
  // declaration is read as UTF-8.
  if (!enc.empty() && !base::EqualFold(enc, "utf-8")) {
    return invalid(base::Errorf("xml: encoding %q declared but only UTF-8 is read", enc));
  }
  std::size_t badAt = 0;
  if (!validUtf8(document, &badAt)) return invalid(base::Errorf("xml: invalid UTF-8 at offset %d", badAt));

  pugi::xml_document doc;
  auto res = doc.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!res) {
    return invalid(base::Errorf("XML syntax error at offset %d: %s", static_cast<long long>(res.offset),
                                res.description()));
  }
  pugi::xml_node root = doc.document_element();
  // The parse succeeded but found no root element.
  if (!root) return invalid(base::Error::New("EOF"));

  std::vector<Node> nodes;
  for (auto& list : childrenNamed(root, "ServerList")) {
    for (auto& entry : childrenNamed(list, "HostEntry")) {
      Node n;
      std::string name = base::TrimSpace(fieldText(entry, "HostName"));
      n.NameEn = base::TrimSpace(fieldText(entry, "HostNameEn"));
      n.Address = base::TrimSpace(fieldText(entry, "HostAddress"));
      n.UserGroup = base::TrimSpace(fieldText(entry, "UserGroup"));
      // Entries without an address are skipped, and a missing HostName falls back to the address:
      // an entry with only HostAddress "h1" gives Name "h1".
      if (n.Address.empty()) continue;
      n.Name = name.empty() ? n.Address : name;
      nodes.push_back(std::move(n));
    }
  }
  std::string backup;
  // Of several BackupServerList elements only the last one's address counts; it is appended after
  // all regular nodes with fixed labels and no user group.
  for (auto& b : childrenNamed(root, "BackupServerList")) backup = fieldText(b, "HostAddress");
  backup = base::TrimSpace(backup);
  if (!backup.empty()) nodes.push_back(Node{"备用服务器", "Backup", backup, ""});
  if (nodes.empty()) {
    return base::Error::New(base::S("No nodes found in profile.xml", "profile.xml 中未解析到任何节点"));
  }
  return nodes;
}

http::Options ProfileClientOptions() {
  http::Options o;
  o.connectTimeout = std::chrono::seconds(15);
  o.keepAlivePeriod = std::chrono::seconds(30);
  o.tlsHandshakeTimeout = std::chrono::seconds(60);
  o.responseHeaderTimeout = std::chrono::seconds(60);
  o.expectContinueTimeout = std::chrono::seconds(1);
  o.total = std::chrono::seconds(90);
  o.maxRedirects = 10;
  o.proxyFromEnvironment = true;
  return o;
}

// The certificate is checked against the host of each request, which for
// this client is the server it was made for.
http::Client NewHTTPClient(const std::string& serverName) {
  (void)serverName;
  return http::Client(ProfileClientOptions());
}

base::Result<std::string> downloadProfile(const std::string& url) {
  auto u = http::ParseURL(url);
  if (!u) return u.error();
  if (u->host.empty()) return base::Error::New(base::S("Invalid URL", "无效 URL"));
  // Only for the error text: whether the name resolved, and to what.
  std::vector<std::string> addrs = http::LookupIPv4(u->host);
  http::Client client = NewHTTPClient(u->host);
  auto res = client.Get(url, {}, kMaxProfileBytes);
  if (!res) {
    std::string suffix = addrs.empty()
                             ? base::S(" (IPv4 DNS lookup failed)", " (IPv4 DNS 解析失败)")
                             : base::Sf(" (resolved IPv4: %s)", " (已解析 IPv4: %s)", base::Join(addrs, ", "));
    return base::Error::WithCause(res.error().Text() + suffix, res.error());
  }
  // A 404 gets its own message, any other status besides 200 gives "HTTP N", and a body cut short
  // is returned as its read error.
  if (res->status == 404) {
    return base::Error::New(base::S("Server has no profile.xml (404)", "服务器未提供 profile.xml (404)"));
  }
  if (res->status != 200) return base::Errorf("HTTP %d", res->status);
  if (res->readErr) return res->readErr;
  return std::move(res->body);
}

base::Result<std::vector<Node>> Fetch(const std::string& serverURL) {
  std::string base = base::TrimSpace(serverURL);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return base::Error::New(base::S("Server URL is empty", "服务器地址为空"));
  auto body = downloadProfile(base + "/profile.xml");
  if (!body) {
    return base::Ef("%s: %w", "%s: %w", base::S("Could not download profile.xml", "下载 profile.xml 失败"),
                    body.error());
  }
  return Parse(*body);
}

}  // namespace profile
