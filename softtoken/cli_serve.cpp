// run, ctl and serve-pty: the subcommands that serve tokens to other programs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "cli.h"
#include "control.h"
#include "faults.h"
#include "serial_link.h"
#include "store.h"
#include "token_service.h"
#include "usb_testbed.h"

extern char** environ;

namespace softtoken {

namespace {

// Self-pipe: the signal handler writes to it, and the main loops poll its read end, so signals are
// handled outside the handler.
int g_signal_pipe[2] = {-1, -1};

// Writes the signal number as one byte, which fits the standard signal numbers. errno is saved
// because write may change it under the interrupted code.
void on_signal(int sig) {
  const int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t ignored = ::write(g_signal_pipe[1], &b, 1);
  (void)ignored;
  errno = saved;
}

bool install_signals(std::initializer_list<int> sigs) {
  // Non-blocking, so a full pipe drops a byte instead of stalling the handler, and drain_signals
  // stops once the pipe is empty. Close-on-exec keeps both ends out of COMMAND.
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int s : sigs) ::sigaction(s, &sa, nullptr);
  return true;
}

// Signals that arrived since the last call.
std::vector<int> drain_signals() {
  // Reads until read fails, which on the empty non-blocking pipe ends the loop; each byte read is
  // one signal.
  std::vector<int> out;
  unsigned char b;
  while (::read(g_signal_pipe[0], &b, 1) == 1) out.push_back(b);
  return out;
}

// Empty pieces are dropped, so "A,,B," gives A and B, and an empty string gives no serials.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string w; std::getline(in, w, sep);)
    if (!w.empty()) out.push_back(w);
  return out;
}

std::string absolute(const std::string& path) {
  char buf[PATH_MAX];
  // realpath needs an existing path; when it fails, the path comes back unchanged.
  if (::realpath(path.c_str(), buf)) return buf;
  return path;
}

constexpr const char* kPreload = "libumockdev-preload.so.0";

std::string with_preload(const std::string& current) {
  // Adds the preload only when it is absent, so it never appears twice; it goes first in the
  // colon-separated list.
  if (current.find(kPreload) != std::string::npos) return current;
  return current.empty() ? kPreload : std::string(kPreload) + ":" + current;
}

// Sanitizer-built programs must accept the preload ahead of their runtime.
std::string with_asan_link_order(const std::string& current) {
  const std::string opt = "verify_asan_link_order=0";
  if (current.find(opt) != std::string::npos) return current;
  return current.empty() ? opt : current + ":" + opt;
}

// The environment of COMMAND: ours plus the preload, the store and the control socket.
std::vector<std::string> child_environment(const std::string& store, const std::string& control) {
  // The map keeps one entry per name, so the four settings below replace inherited ones. Entries
  // without '=' are dropped.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  env["LD_PRELOAD"] = with_preload(env["LD_PRELOAD"]);
  env["ASAN_OPTIONS"] = with_asan_link_order(env["ASAN_OPTIONS"]);
  env["SOFTTOKEN_STORE"] = store;
  env["SOFTTOKEN_CONTROL"] = control;
  std::vector<std::string> out;
  for (const auto& kv : env) out.push_back(kv.first + "=" + kv.second);
  return out;
}

pid_t spawn(const Args& command, const std::vector<std::string>& env) {
  std::vector<char*> argv, envp;
  // argv and envp point into command and env, which must stay alive until execvpe.
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    // Without this reset, a signal arriving between fork and exec would run on_signal and write
    // into the pipe shared with the parent.
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
    ::execvpe(argv[0], argv.data(), envp.data());
    // Reached only when execvpe fails; exit status 127 marks a command that could not be run.
    std::fprintf(stderr, "softtoken: cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  return pid;
}

// The tokens of one `run` and what its control socket does to them.
class RunSession {
 public:
  // Tracks plugged tokens by serial and keeps decoys apart. The testbed and the service are
  // borrowed and must outlive the session.
  RunSession(UsbTestbed& tb, const TokenService& service, bool serial_ports)
      : tb_(tb), service_(service), serial_ports_(serial_ports) {}

  bool plug(const std::string& serial, bool announce, std::string* error) {
    // A serial is refused if it is already plugged or absent from the store, before anything is
    // added to the testbed.
    if (plugged_.count(serial)) {
      *error = "token " + serial + " is already plugged in";
      return false;
    }
    if (!service_.store().exists(serial)) {
      *error = "no token " + serial + " in " + service_.store().dir();
      return false;
    }
    auto dev = std::make_unique<PluggedDevice>();
    dev->serial = serial;
    bool ok;
    // Serial ports go through add_serial; disks get a SCSI target under vendor XOLP. The device is
    // recorded only after the testbed accepts it.
    if (serial_ports_) {
      ok = tb_.add_serial(*dev, &service_, announce, error);
    } else {
      dev->target = std::make_shared<ScsiTarget>(&service_, serial);
      ok = tb_.add_disk(*dev, "XOLP", announce, error);
    }
    if (!ok) return false;
    plugged_[serial] = std::move(dev);
    return true;
  }

  bool add_decoy(const std::string& vendor, std::string* error) {
    auto dev = std::make_unique<PluggedDevice>();
    // A decoy target is built from the vendor alone, with no token behind it, and is never
    // announced.
    dev->target = std::make_shared<ScsiTarget>(vendor);
    if (!tb_.add_disk(*dev, vendor, false, error)) return false;
    decoys_.push_back(std::move(dev));
    return true;
  }

  // Returns an empty string on success and an error message otherwise. It reads w[0], so w must
  // hold at least the verb.
  std::string control(const std::vector<std::string>& w) {
    const std::string& verb = w[0];
    if ((verb == "pull" || verb == "plug") && w.size() != 2) return verb + " needs one serial number";
    if (verb == "pull") {
      auto it = plugged_.find(w[1]);
      if (it == plugged_.end()) return "token " + w[1] + " is not plugged in";
      // Pull removes the device from the testbed and from the map, then calls power_off on the
      // service; the serial can be plugged again later.
      tb_.remove(*it->second);
      plugged_.erase(it);
      service_.power_off(w[1]);
      return "";
    }
    if (verb == "plug") {
      std::string error;
      return plug(w[1], true, &error) ? "" : error;
    }
    if (verb == "fault") {
      if (w.size() < 3 || w.size() > 4) return "usage: fault S KIND [COUNT]";
      auto it = plugged_.find(w[1]);
      if (it == plugged_.end()) return "token " + w[1] + " is not plugged in";
      std::string error;
      // COUNT is optional; an empty string is passed when it is absent.
      auto req = parse_fault(w[2], w.size() == 4 ? w[3] : "", &error);
      if (!req) return error;
      // The fault goes to whichever of the target and the serial server the device has.
      if (it->second->target) it->second->target->inject(*req);
      if (it->second->serial_server) it->second->serial_server->inject(*req);
      return "";
    }
    return "unknown verb '" + verb + "' (pull, plug, fault)";
  }

  void unplug_all() {
    // Stops serial servers only; the devices stay in the maps until the session is destroyed.
    for (auto& kv : plugged_)
      if (kv.second->serial_server) kv.second->serial_server->stop();
  }

 private:
  UsbTestbed& tb_;
  const TokenService& service_;
  bool serial_ports_;
  // Keyed by serial, so each token is plugged at most once.
  std::map<std::string, std::unique_ptr<PluggedDevice>> plugged_;
  std::vector<std::unique_ptr<PluggedDevice>> decoys_;
};

int exit_status_of(int status) {
  // Follows the shell convention: a child killed by signal 9 yields 137.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int cmd_run(const Args& args) {
  // The testbed comes first: nothing may ask about a mock environment before it.
  UsbTestbed tb;
  std::string error;
  if (!tb.create(&error)) {
    std::fprintf(stderr, "softtoken: %s\n", error.c_str());
    return 1;
  }
  OptionReader r(args);
  std::string name, store_opt, v;
  std::vector<std::string> tokens, decoys;
  bool serial_ports = false, tokens_given = false;
  while (r.next(&name)) {
    if (name == "--store") {
      if (!r.value(&store_opt)) return 2;
    } else if (name == "--tokens") {
      if (!r.value(&v)) return 2;
      tokens = split(v, ',');
      tokens_given = true;
    } else if (name == "--decoy") {
      if (!r.value(&v)) return 2;
      if (v.empty() || v.size() > 8) return usage_error("--decoy VENDOR must be 1 to 8 characters");
      decoys.push_back(v);
    } else if (name == "--serial-ports") {
      serial_ports = true;
    } else {
      return usage_error("run: unknown option " + name);
    }
  }
  const Args command = r.rest();
  if (command.empty()) return usage_error("run needs -- COMMAND");
  if (!r.positionals().empty()) return usage_error("run: unexpected argument " + r.positionals()[0]);
  Store store(store_dir_from(store_opt));
  error = store.ensure_dir();
  if (!error.empty()) return usage_error(error);
  // Made absolute only after ensure_dir, because realpath needs the directory to exist. COMMAND
  // then gets a path that does not depend on its working directory.
  store = Store(absolute(store.dir()));
  // Without --tokens, every token in the store is plugged; an empty --tokens value plugs none.
  if (!tokens_given) tokens = store.list();

  // Installed before spawning, so the child's SIGCHLD always reaches the pipe, even if the child
  // exits at once.
  if (!install_signals({SIGCHLD, SIGTERM, SIGINT, SIGHUP})) {
    std::perror("softtoken: pipe");
    return 1;
  }
  TokenService service(store, Trace::from_env());
  RunSession session(tb, service, serial_ports);
  for (const auto& serial : tokens) {
    // Initial tokens are plugged with announce false, while ctl plug passes true.
    if (!session.plug(serial, false, &error)) {
      std::fprintf(stderr, "softtoken: %s\n", error.c_str());
      return 1;
    }
  }
  if (!serial_ports) {
    for (const auto& vendor : decoys) {
      if (!session.add_decoy(vendor, &error)) {
        std::fprintf(stderr, "softtoken: %s\n", error.c_str());
        return 1;
      }
    }
  } else if (!decoys.empty()) {
    return usage_error("--decoy adds USB disks and does not combine with --serial-ports");
  }
  ControlServer control;
  // The socket lives under the testbed root, and its path reaches COMMAND as SOFTTOKEN_CONTROL.
  if (!control.listen(tb.root() + "/softtoken-control", &error)) {
    std::fprintf(stderr, "softtoken: %s\n", error.c_str());
    return 1;
  }
  const pid_t child = spawn(command, child_environment(store.dir(), control.path()));
  if (child < 0) {
    std::perror("softtoken: fork");
    return 1;
  }
  int status = 0;
  for (;;) {
    struct pollfd fds[2] = {{control.fd(), POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    // One control request is served per wake-up.
    if (fds[0].revents & POLLIN) control.serve_one([&](const std::vector<std::string>& w) { return session.control(w); });
    bool done = false;
    for (int sig : drain_signals()) {
      // SIGTERM, SIGINT and SIGHUP are forwarded to COMMAND; SIGCHLD only wakes the loop.
      if (sig != SIGCHLD) ::kill(child, sig);
    }
    // Checked after every wake-up, so the loop ends once COMMAND has exited, leaving its wait
    // status in status.
    pid_t p = ::waitpid(child, &status, WNOHANG);
    if (p == child) done = true;
    if (done) break;
  }
  session.unplug_all();
  return exit_status_of(status);
}

int cmd_ctl(const Args& args) {
  OptionReader r(args);
  std::string name, path;
  while (r.next(&name)) {
    if (name == "--control") {
      if (!r.value(&path)) return 2;
    } else if (name == "--store") {
      std::string ignored;
      if (!r.value(&ignored)) return 2;
    } else {
      return usage_error("ctl: unknown option " + name);
    }
  }
  if (path.empty()) {
    // The socket path falls back on the environment variable named by kControlEnv.
    const char* env = std::getenv(kControlEnv);
    if (env) path = env;
  }
  if (path.empty()) return usage_error("ctl needs --control SOCKET or SOFTTOKEN_CONTROL");
  if (r.positionals().empty()) return usage_error("ctl needs a verb (pull, plug, fault)");
  // The positional words form the request; an empty reply means success.
  const std::string err = control_request(path, r.positionals());
  if (!err.empty()) {
    std::fprintf(stderr, "softtoken: ctl: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

int cmd_serve_pty(const Args& args) {
  OptionReader r(args);
  std::string name, store_opt, serial, link, control_path;
  while (r.next(&name)) {
    if (name == "--store") {
      if (!r.value(&store_opt)) return 2;
    } else if (name == "--serial") {
      if (!r.value(&serial)) return 2;
    } else if (name == "--link") {
      if (!r.value(&link)) return 2;
    } else if (name == "--control") {
      if (!r.value(&control_path)) return 2;
    } else {
      return usage_error("serve-pty: unknown option " + name);
    }
  }
  if (serial.empty()) return usage_error("serve-pty needs --serial S");
  Store store(store_dir_from(store_opt));
  // Unlike run, serve-pty does not create the store; the store must already exist and hold the
  // token.
  if (store.dir().empty()) return usage_error("no store directory (use --store DIR or set SOFTTOKEN_STORE)");
  if (!store.exists(serial)) {
    std::fprintf(stderr, "softtoken: no token %s in %s\n", serial.c_str(), store.dir().c_str());
    return 1;
  }
  if (!install_signals({SIGTERM, SIGINT, SIGHUP})) {
    std::perror("softtoken: pipe");
    return 1;
  }
  std::string error;
  ControlServer control;
  // The control socket is optional. Without it, control.fd() is negative, and the loop below polls
  // only the signal pipe.
  if (!control_path.empty() && !control.listen(control_path, &error)) {
    std::fprintf(stderr, "softtoken: %s\n", error.c_str());
    return 1;
  }
  Pty pty;
  if (!pty.open(&error)) {
    std::fprintf(stderr, "softtoken: %s\n", error.c_str());
    return 1;
  }
  if (!link.empty()) {
    ::unlink(link.c_str());
    if (::symlink(pty.slave_path.c_str(), link.c_str()) != 0) {
      std::fprintf(stderr, "softtoken: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
      pty.close();
      return 1;
    }
  }
  TokenService service(Store(absolute(store.dir())), Trace::from_env());
  SerialServer server(&service, serial, pty);
  server.start();
  // The terminal path is the first line printed and is flushed at once, so a program reading
  // stdout can open it.
  std::printf("%s\n", server.slave_path().c_str());
  std::fflush(stdout);
  bool stop = false;
  while (!stop) {
    struct pollfd fds[2] = {{g_signal_pipe[0], POLLIN, 0}, {control.fd(), POLLIN, 0}};
    if (::poll(fds, control.fd() >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    // Any of SIGTERM, SIGINT or SIGHUP ends serving.
    if (!drain_signals().empty()) stop = true;
    if (control.fd() >= 0 && (fds[1].revents & POLLIN)) {
      control.serve_one([&](const std::vector<std::string>& w) -> std::string {
        if (w[0] != "fault") return "serve-pty knows only: fault S KIND [COUNT]";
        if (w.size() < 3 || w.size() > 4) return "usage: fault S KIND [COUNT]";
        // Faults are accepted only for the one token this server serves.
        if (w[1] != serial) return "this server serves token " + serial + " only";
        std::string err;
        auto req = parse_fault(w[2], w.size() == 4 ? w[3] : "", &err);
        if (!req) return err;
        server.inject(*req);
        return "";
      });
    }
  }
  // Stops the server, then removes the link this run created.
  server.stop();
  if (!link.empty()) ::unlink(link.c_str());
  return 0;
}

}  // namespace softtoken
