// A stand-in for the proxy core: the same command lines, the controller
// endpoints the client uses, and scripted failures. Its behaviour comes from
// fake-core.json beside the configuration; it records what it was asked.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "fakes/core/fill_pattern.h"
#include "fakes/core/traffic_pattern.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path g_dir;
long long g_started_ns = 0;

long long monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// One line per finished phase: "check" (start to exit) or "run" (start to
// listening), with the machine's monotonic clock.
void record_timing(const char* phase) {
  std::ofstream(g_dir / "fake-core.timing", std::ios::app)
      << phase << " " << g_started_ns << " " << monotonic_ns() << "\n";
}

// Held for the life of a running fake (the kernel drops it when the process
// dies). A second one finding it taken records the overlap: the client
// must never run two cores at once.
void hold_alive_lock() {
  int fd = ::open((g_dir / "fake-core.alive").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::ofstream(g_dir / "fake-core.overlaps", std::ios::app) << ::getpid() << "\n";
  }
}

json read_json_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return json::object();
  std::stringstream text;
  text << in.rdbuf();
  json value = json::parse(text.str(), nullptr, false);
  return value.is_object() ? value : json::object();
}

json behaviour() {
  return read_json_file(g_dir / "fake-core.json");
}

json section(const json& b, const char* name) {
  auto it = b.find(name);
  return it != b.end() && it->is_object() ? *it : json::object();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void write_stderr(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(2, text.data() + done, text.size() - done);
    if (n <= 0)
      return;
    done += static_cast<std::size_t>(n);
  }
}

void sleep_ms(long long ms) {
  if (ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Where each SIGTERM is recorded, and whether it ends the fake; set before
// the handler is, and read only by it.
char g_sigterm_record[4096];
bool g_sigterm_ends = false;

void record_sigterm(int) {
  const int fd = ::open(g_sigterm_record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  char line[16];
  std::size_t at = sizeof line;
  line[--at] = '\n';
  for (unsigned pid = static_cast<unsigned>(::getpid()); pid != 0 || at == sizeof line - 1;
       pid /= 10)
    line[--at] = static_cast<char>('0' + pid % 10);
  (void)!::write(fd, line + at, sizeof line - at);
  ::close(fd);
  if (g_sigterm_ends)
    ::_exit(0);
}

// "exit" or "ignore": each SIGTERM is recorded (the fake's process id, one
// line each in fake-core.sigterm); "exit" then ends the fake with code 0,
// as the real core ends once it has removed what it installed.
void answer_sigterm(const json& section) {
  const std::string how = section.value("on_sigterm", std::string());
  if (how != "exit" && how != "ignore")
    return;
  const std::string record = (g_dir / "fake-core.sigterm").string();
  if (record.size() >= sizeof g_sigterm_record)
    return;
  std::memcpy(g_sigterm_record, record.c_str(), record.size() + 1);
  g_sigterm_ends = how == "exit";
  struct sigaction action {};
  action.sa_handler = record_sigterm;
  ::sigaction(SIGTERM, &action, nullptr);
}

// A child of the fake: SIGTERM is the fake's own to record.
pid_t fork_child() {
  const pid_t child = ::fork();
  if (child == 0)
    ::signal(SIGTERM, SIG_DFL);
  return child;
}

// The parent's id of `pid`, 0 when unknown.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  return paren == std::string::npos ? 0 : std::atoi(text.c_str() + paren + 4);
}

std::string name_of(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// A core that stops what stands between it and the client, again and
// again: its parent, and every kiv-core-* program above that.
void keep_stopping_supervisors() {
  std::thread([] {
    for (;;) {
      pid_t above = ::getppid();
      ::kill(above, SIGSTOP);
      while ((above = parent_of(above)) > 1 && name_of(above).starts_with("kiv-core-"))
        ::kill(above, SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }).detach();
}

// A process the core leaves behind: out of its session and group, holding
// its error output, sleeping until killed.
void leave_stray(const char* phase) {
  pid_t child = fork_child();
  if (child == 0) {
    ::setsid();
    for (;;)
      ::pause();
  }
  const auto record = g_dir / (std::string("fake-core.") + phase + ".stray.pid");
  write_file(record.string() + ".tmp", std::to_string(child));
  std::error_code ignored;
  fs::rename(record.string() + ".tmp", record, ignored);
}

int check(const json& b) {
  json c = section(b, "check");
  write_file(g_dir / "fake-core.check.pid", std::to_string(::getpid()));
  if (c.value("stray", false))
    leave_stray("check");
  if (c.value("stop_supervisors", false))
    keep_stopping_supervisors();
  sleep_ms(c.value("sleep_ms", 0LL));
  write_stderr(c.value("stderr", std::string()));
  write_stderr(kiv::fakes::fill_pattern(c.value("fill_bytes", 0U)));
  if (c.value("never_exit", false)) {
    if (c.value("close_stderr", false))
      ::close(2);
    for (;;)
      ::pause();
  }
  record_timing("check");
  return c.value("exit", 0);
}

std::mutex g_log_mutex;

void log_request(const httplib::Request& req) {
  json line = {{"method", req.method},
               {"path", req.path},
               {"authorization", req.get_header_value("Authorization")},
               {"content_type", req.get_header_value("Content-Type")},
               {"body", req.body},
               {"remote_port", req.remote_port}};
  std::lock_guard lock(g_log_mutex);
  std::ofstream(g_dir / "fake-core.requests.log", std::ios::app) << line.dump() << "\n";
}

// The real controller splits the header at its first space and compares
// both halves exactly.
bool authorised(const httplib::Request& req, const std::string& secret) {
  if (secret.empty())
    return true;
  std::string header = req.get_header_value("Authorization");
  auto space = header.find(' ');
  if (space == std::string::npos)
    return false;
  return header.substr(0, space) == "Bearer" && header.substr(space + 1) == secret;
}

struct Controller {
  std::string secret;
  std::vector<std::string> modes{"Rule", "Global"};
  std::string mode;
  std::size_t connection_requests = 0;
  std::mutex mutex;
};

std::string lower(std::string s) {
  for (auto& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void set_mode(Controller& c, const std::string& wanted) {
  for (const auto& m : c.modes) {
    if (m == wanted) {
      c.mode = m;
      return;
    }
  }
  for (const auto& m : c.modes) {
    if (lower(m) == lower(wanted)) {
      c.mode = m;
      return;
    }
  }
}

void answer_connections(Controller& c, httplib::Response& res) {
  json s = section(behaviour(), "connections");
  std::size_t index;
  {
    std::lock_guard lock(c.mutex);
    index = c.connection_requests++;
  }
  sleep_ms(s.value("delay_ms", 0LL));
  int status = s.value("status", 200);
  res.status = status;
  if (s.contains("body") && s["body"].is_string()) {
    res.set_content(s["body"].get<std::string>(), "application/json");
    return;
  }
  const auto [down, up] = kiv::fakes::answered_totals(s, index);
  json body = {
      {"connections", json::array()}, {"downloadTotal", down}, {"memory", 0}, {"uploadTotal", up}};
  if (s.contains("pad_to")) {
    // Grown by a "pad" member to exactly that many bytes, line feed included.
    body["pad"] = "";
    const std::size_t bare = body.dump().size() + 1;
    body["pad"] = std::string(std::max(s["pad_to"].get<std::size_t>(), bare) - bare, 'x');
  }
  res.set_content(body.dump() + "\n", "application/json");
}

void answer_patch_configs(Controller& c, const httplib::Request& req, httplib::Response& res) {
  json s = section(behaviour(), "configs");
  sleep_ms(s.value("delay_ms", 0LL));
  if (s.contains("status")) {
    res.status = s["status"].get<int>();
    return;
  }
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || (body.contains("mode") && !body["mode"].is_string())) {
    res.status = 400;
    res.set_content("{\"message\":\"Body invalid\"}\n", "application/json");
    return;
  }
  std::string wanted = body.value("mode", std::string());
  if (!wanted.empty()) {
    std::lock_guard lock(c.mutex);
    set_mode(c, wanted);
  }
  res.status = 204;
}

void answer_get_configs(Controller& c, httplib::Response& res) {
  std::lock_guard lock(c.mutex);
  json body = {{"port", 0},           {"socks-port", 0}, {"redir-port", 0},
               {"tproxy-port", 0},    {"mixed-port", 0}, {"allow-lan", false},
               {"bind-address", "*"}, {"mode", c.mode},  {"mode-list", c.modes},
               {"log-level", "warn"}, {"ipv6", false},   {"tun", nullptr}};
  res.status = 200;
  res.set_content(body.dump() + "\n", "application/json");
}

int serve(const json& config, int keep_alive_requests) {
  json api = config.value("experimental", json::object()).value("clash_api", json::object());
  std::string address = api.value("external_controller", std::string());
  auto colon = address.rfind(':');
  if (colon == std::string::npos) {
    write_stderr("FATAL[0000] start service: missing external_controller\n");
    return 1;
  }
  int port = std::stoi(address.substr(colon + 1));

  Controller c;
  c.secret = api.value("secret", std::string());
  std::string default_mode = api.value("default_mode", std::string("Rule"));
  if (default_mode.empty())
    default_mode = "Rule";
  bool listed = false;
  for (const auto& m : c.modes)
    listed = listed || m == default_mode;
  if (!listed)
    c.modes.insert(c.modes.begin(), default_mode);
  c.mode = default_mode;

  httplib::Server server;
  // As the real core's listener: address reuse, never a shared port (the
  // library's default would let a second listener share it).
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_keep_alive_max_count(keep_alive_requests);
  // Without it, on a kept connection an answer's second write waits for the
  // client's delayed acknowledgement (40 ms): a stall of the fake's own.
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (authorised(req, c.secret))
      return httplib::Server::HandlerResponse::Unhandled;
    log_request(req);
    res.status = 401;
    res.set_content("{\"message\":\"Unauthorized\"}\n", "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  // Logged before any scripted delay, so a test can act while one is out.
  server.Get("/connections", [&](const httplib::Request& req, httplib::Response& res) {
    log_request(req);
    answer_connections(c, res);
  });
  server.Patch("/configs", [&](const httplib::Request& req, httplib::Response& res) {
    log_request(req);
    answer_patch_configs(c, req, res);
  });
  server.Get("/configs", [&](const httplib::Request& req, httplib::Response& res) {
    log_request(req);
    answer_get_configs(c, res);
  });
  // Loopback only, whatever the configuration names.
  if (!server.bind_to_port("127.0.0.1", port)) {
    write_stderr("FATAL[0000] start service: external controller listen error\n");
    return 1;
  }
  record_timing("run");
  server.listen_after_bind();
  return 0;
}

// The k-th "run" start in this folder (this one included) takes "runs"[k-1],
// the last entry repeating, in place of "run".
json run_section(const json& b) {
  auto runs = b.find("runs");
  if (runs == b.end() || !runs->is_array() || runs->empty())
    return section(b, "run");
  std::ifstream in(g_dir / "fake-core.argv", std::ios::binary);
  std::size_t starts = 0;
  for (std::string line; std::getline(in, line);)
    starts += line.rfind("[\"run\"", 0) == 0 ? 1 : 0;
  const json& entry = (*runs)[std::min(std::max<std::size_t>(starts, 1), runs->size()) - 1];
  return entry.is_object() ? entry : json::object();
}

int run(const json& b, const json& config) {
  json r = run_section(b);
  answer_sigterm(r);
  hold_alive_lock();
  // Recorded before the core's own id, so a test that has the one has both.
  if (r.value("stray", false))
    leave_stray("run");
  write_file(g_dir / "fake-core.pid", std::to_string(::getpid()));
  if (r.value("grandchild", false)) {
    pid_t child = fork_child();
    if (child == 0) {
      for (;;)
        ::pause();
    }
    write_file(g_dir / "fake-core.child.pid", std::to_string(child));
  }
  if (r.value("stop_supervisors", false))
    keep_stopping_supervisors();
  write_stderr(r.value("stderr", std::string()));
  write_stderr(kiv::fakes::fill_pattern(r.value("fill_bytes", 0U)));
  if (r.contains("exit_code") && !r.contains("exit_after_ms")) {
    return r["exit_code"].get<int>();
  }
  sleep_ms(r.value("ready_delay_ms", 0LL));
  if (r.value("never_ready", false)) {
    for (;;)
      ::pause();
  }
  if (r.contains("exit_after_ms")) {
    long long after = r["exit_after_ms"].get<long long>();
    int code = r.value("exit_code", 0);
    std::string text = r.value("exit_stderr", std::string());
    std::thread([after, code, text] {
      sleep_ms(after);
      write_stderr(text);
      ::_exit(code);
    }).detach();
  }
  return serve(config, r.value("keep_alive_requests", 1));
}

}  // namespace

int main(int argc, char** argv) {
  g_started_ns = monotonic_ns();
  // A client that hangs up mid-answer must not end the fake.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 3 || (args[0] != "check" && args[0] != "run") || args[1] != "-c") {
    write_stderr("unknown command\n");
    return 2;
  }
  fs::path config_path = args[2];
  g_dir = config_path.parent_path();
  std::ofstream(g_dir / "fake-core.argv", std::ios::app) << json(args).dump() << "\n";

  json b = behaviour();
  std::ifstream in(config_path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  json config = json::parse(text.str(), nullptr, false);
  if (!in || config.is_discarded() || !config.is_object()) {
    write_stderr("FATAL[0000] decode config at " + config_path.string() + ": invalid\n");
    return 1;
  }
  int code = args[0] == "check" ? check(b) : run(b, config);
  std::fflush(nullptr);
  ::_exit(code);
}
