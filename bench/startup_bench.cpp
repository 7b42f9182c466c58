// The installer's start-up in its real window, beside the same window showing a page with nothing to
// load (bench_empty_page): from process start to the window on screen, to the page's load, to the
// first answer of GetInitialApps and to the page's first paint. The goal is at most what the empty
// page needs to its first paint plus 100 ms, for both the answer and the paint.
//
// Runs on a display with a window manager and the local Kelvra service (bench/startup.sh provides
// them); each run gets a fresh simulated machine in a scratch folder. The marks are taken as they
// happen, on one monotonic clock, polling every 2 ms:
//   window on screen   the program's top-level window (found by _NET_WM_PID) is viewable;
//   page loaded        the debug log record "installer page loaded" arrives on the program's stderr;
//   GetInitialApps     the window changes its height: the service sizes it to the rows of its answer
//                      just before the answer goes to the page (on the same UI queue);
//   first paint        the first pixel of the page area that is not the window's white.
// Also prints the gzip size of what the page loads before its first paint (index.html and the files it
// names) and of the view it loads right after.
//
// Also the CPU time the program and the web engine's processes under it have used by the first paint,
// which other work on the machine changes less than the wall-clock times.
//
// Usage: bench_startup --installer PATH --empty-page PATH --page-dir DIR [--runs N] [--trace FILE]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_table.h"

extern char** environ;

namespace {

using namespace kelvra;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
namespace fs = std::filesystem;

constexpr double kGoalMarginMs = 100;
constexpr auto kRunLimit = std::chrono::seconds(60);
constexpr auto kPollEvery = std::chrono::milliseconds(2);

struct Marks {
  std::optional<double> onScreen, loaded, answered, painted;  // ms after the spawn
  std::optional<double> cpuAtPaint;  // ms of CPU the program and its children had used at the paint
  std::vector<std::pair<double, std::string>> records;  // the debug log, each record as it arrived
};

// CPU time (user + system) of a process and every process below it, in ms.
double TreeCpuMs(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, double> cpu;
  const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long long ppid = 0, skip = 0, utime = 0, stime = 0;
    rest >> state >> ppid;
    for (int i = 0; i < 9; ++i) rest >> skip;  // pgrp .. cmajflt
    rest >> utime >> stime;
    const auto pid = static_cast<pid_t>(std::stoll(name));
    children[static_cast<pid_t>(ppid)].push_back(pid);
    cpu[pid] = static_cast<double>(utime + stime) * tick_ms;
  }
  double total = 0;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    total += cpu[p];
    for (pid_t c : children[p]) todo.push_back(c);
  }
  return total;
}

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }  // a window may go away between two calls

// A fresh simulated machine for one run, removed afterwards.
class Machine {
 public:
  Machine() {
    std::string pattern = (fs::temp_directory_path() / "kelvra-bench-startup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    root_ = pattern;
    fs::create_directories(root_ / "LocalAppData");
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~Machine() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::map<std::string, std::string> Env() const {
    return {{"KELVRA_SIM_REGISTRY", (root_ / "registry.json").string()},
            {"LOCALAPPDATA", (root_ / "LocalAppData").string()},
            {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
            {"KELVRA_PS_STARTED", (root_ / "started-uris.txt").string()}};
  }

 private:
  fs::path root_;
};

// The program with its standard error on a pipe and the environment changed by `env`; the debug log
// goes to standard error when KELVRA_DEBUG_LOG is not set.
pid_t Spawn(const std::string& program, const std::map<std::string, std::string>& env, int& err_fd) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('='));
    if (!env.contains(name) && name != "KELVRA_DEBUG_LOG") vars.push_back(var);
  }
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(rc));
    std::exit(1);
  }
  err_fd = fds[0];
  ::fcntl(err_fd, F_SETFL, O_NONBLOCK);
  return pid;
}

class Screen {
 public:
  Screen() : d_(XOpenDisplay(nullptr)) {
    if (!d_) {
      std::fprintf(stderr, "no display (DISPLAY=%s)\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
      std::exit(1);
    }
    XSetErrorHandler(IgnoreXErrors);
    clientList_ = XInternAtom(d_, "_NET_CLIENT_LIST", False);
    wmPid_ = XInternAtom(d_, "_NET_WM_PID", False);
  }
  ~Screen() { XCloseDisplay(d_); }

  // The managed top-level window of process `pid`, if it has one yet.
  std::optional<Window> WindowOf(pid_t pid) {
    std::optional<Window> found;
    for (Window w : Windows(DefaultRootWindow(d_), clientList_, XA_WINDOW))
      if (auto pids = Windows(w, wmPid_, XA_CARDINAL); !pids.empty() && static_cast<pid_t>(pids[0]) == pid) found = w;
    return found;
  }

  struct State {
    bool viewable = false;
    int width = 0, height = 0;
  };
  std::optional<State> StateOf(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a)) return std::nullopt;
    return State{a.map_state == IsViewable, a.width, a.height};
  }

  // Whether the page has painted: a pixel that is neither the window's white nor the black of a window
  // that has not been drawn yet.
  bool Painted(Window w, const State& s) {
    XImage* img = XGetImage(d_, w, 0, 0, static_cast<unsigned>(s.width), static_cast<unsigned>(s.height), AllPlanes,
                            ZPixmap);
    if (!img) return false;
    bool painted = false;
    for (int y = 0; y < s.height && !painted; ++y)
      for (int x = 0; x < s.width; ++x)
        if (const unsigned long px = XGetPixel(img, x, y) & 0xffffff; px != 0xffffff && px != 0) {
          painted = true;
          break;
        }
    XDestroyImage(img);
    return painted;
  }

 private:
  std::vector<unsigned long> Windows(Window w, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d_, w, property, 0, 1024, False, type, &actual, &format, &n, &after, &data) == Success &&
        data && format == 32) {
      auto* values = reinterpret_cast<unsigned long*>(data);
      out.assign(values, values + n);
    }
    if (data) XFree(data);
    return out;
  }

  Display* d_;
  Atom clientList_, wmPid_;
};

Marks RunOnce(Screen& screen, const std::string& program, bool wants_answer) {
  Machine machine;
  Marks m;
  int err_fd = -1;
  const auto start = Clock::now();
  const pid_t pid = Spawn(program, machine.Env(), err_fd);
  auto since = [&] { return Ms(Clock::now() - start).count(); };
  std::optional<Window> window;
  std::optional<int> first_height;
  std::string pending;
  bool err_open = true;
  while (Clock::now() - start < kRunLimit) {
    pollfd p{err_fd, POLLIN, 0};
    ::poll(&p, err_open ? 1 : 0, static_cast<int>(kPollEvery.count()));
    if (err_open && (p.revents & (POLLIN | POLLHUP))) {
      char buf[8192];
      for (;;) {
        const ssize_t n = ::read(err_fd, buf, sizeof buf);
        if (n > 0) {
          pending.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        if (n == 0) err_open = false;
        break;
      }
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        m.records.emplace_back(since(), pending.substr(0, end));
        if (!m.loaded && m.records.back().second.find("installer page loaded") != std::string::npos)
          m.loaded = m.records.back().first;
      }
    }
    if (!window) window = screen.WindowOf(pid);
    if (window) {
      if (auto s = screen.StateOf(*window)) {
        if (s->viewable && !m.onScreen) m.onScreen = since();
        if (s->viewable && !first_height) first_height = s->height;
        if (first_height && s->height != *first_height && !m.answered) m.answered = since();
        if (s->viewable && !m.painted && screen.Painted(*window, *s)) {
          m.painted = since();
          m.cpuAtPaint = TreeCpuMs(pid);
        }
      }
    }
    if (m.onScreen && m.loaded && m.painted && (m.answered || !wants_answer)) break;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "%s ended early (status %d)\n", program.c_str(), status);
      ::close(err_fd);
      return m;
    }
  }
  ::kill(pid, SIGTERM);  // the window closes, as when the user closes it
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    char buf[8192];
    while (::read(err_fd, buf, sizeof buf) > 0) {  // a full pipe must not hold it up
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(err_fd);
  return m;
}

std::size_t GzipSize(const std::string& bytes) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);  // + 16: the gzip format
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const std::size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files of the page and what they weigh, raw and in gzip.
struct Files {
  std::size_t raw = 0, gzip = 0;
  int count = 0;
};

// What the page loads: before its first paint, index.html, the scripts and styles it names and the
// modules those import statically; right after it, the view (the startPage module and its static
// imports), which the first script imports once the first frame is drawn; and the largest message
// catalogue (one is loaded, by locale).
struct Bundle {
  Files atStart, view;
  std::size_t catalogueGzip = 0;
};

// `roots` and every file they name statically, less those in `seen` (which gains them).
Files MeasureFiles(const fs::path& dir, std::vector<std::string> todo, std::set<std::string>& seen) {
  Files f;
  const std::regex named(R"re((?:src|href)="(?:\./|/)?(assets/[^"]+)"|from\s*"\./([^"]+)"|import\s*"\./([^"]+)")re");
  while (!todo.empty()) {
    const std::string name = todo.back();
    todo.pop_back();
    if (!seen.insert(name).second || !fs::exists(dir / name)) continue;
    const std::string text = ReadAll(dir / name);
    f.raw += text.size();
    f.gzip += GzipSize(text);
    ++f.count;
    if (!name.ends_with(".html") && !name.ends_with(".js")) continue;
    const std::string base = name.find('/') == std::string::npos ? "" : name.substr(0, name.rfind('/') + 1);
    for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it) {
      if ((*it)[1].matched) todo.push_back((*it)[1]);
      if ((*it)[2].matched) todo.push_back(base + (*it)[2].str());
      if ((*it)[3].matched) todo.push_back(base + (*it)[3].str());
    }
  }
  return f;
}

Bundle MeasureBundle(const fs::path& dir) {
  Bundle b;
  std::set<std::string> seen;
  b.atStart = MeasureFiles(dir, {"index.html"}, seen);
  std::vector<std::string> view;
  for (const auto& entry : fs::directory_iterator(dir / "assets")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("messages-")) b.catalogueGzip = std::max(b.catalogueGzip, GzipSize(ReadAll(entry.path())));
    if (name.starts_with("startPage-") && name.ends_with(".js")) view.push_back("assets/" + name);
  }
  b.view = MeasureFiles(dir, view, seen);
  return b;
}

std::string FilesCell(const Files& f) {
  return fmt::format("{:.1f} KiB ({:.0f} KiB raw)", static_cast<double>(f.gzip) / 1024, static_cast<double>(f.raw) / 1024);
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Series {
  std::vector<double> onScreen, loaded, answered, painted, cpu;
  int incomplete = 0;
  void Add(const Marks& m, bool wants_answer) {
    if (m.cpuAtPaint) cpu.push_back(*m.cpuAtPaint);
    if (m.onScreen) onScreen.push_back(*m.onScreen);
    if (m.loaded) loaded.push_back(*m.loaded);
    if (m.answered) answered.push_back(*m.answered);
    if (m.painted) painted.push_back(*m.painted);
    if (!m.onScreen || !m.loaded || !m.painted || (wants_answer && !m.answered)) ++incomplete;
  }
};

std::string MsCell(const std::vector<double>& v) {
  if (v.empty()) return "never";
  return fmt::format("{:.0f} ms ({:.0f}-{:.0f})", Median(v), *std::min_element(v.begin(), v.end()),
                     *std::max_element(v.begin(), v.end()));
}

// The marks and the debug log of one run, each with its time.
void WriteTrace(const std::string& path, const Marks& m) {
  std::ofstream out(path);
  std::vector<std::pair<double, std::string>> lines = m.records;
  for (auto [what, at] : {std::pair{"window on screen", m.onScreen}, std::pair{"window resized", m.answered},
                          std::pair{"first paint", m.painted}})
    if (at) lines.emplace_back(*at, fmt::format("[{}]", what));
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [at, text] : lines) out << fmt::format("{:8.1f} ms  {}\n", at, text);
}

int Benchmark(const std::string& installer, const std::string& empty_page, const fs::path& page_dir, int runs,
              const std::string& trace) {
  Screen screen;
  const std::string load_before = bench::LoadAverage();
  Series empty, inst;
  // A first run of each warms the disk cache, as a second start of the program would find it.
  RunOnce(screen, empty_page, false);
  RunOnce(screen, installer, true);
  for (int i = 0; i < runs; ++i) {
    empty.Add(RunOnce(screen, empty_page, false), false);
    const Marks m = RunOnce(screen, installer, true);
    inst.Add(m, true);
    if (!trace.empty() && i == runs - 1) WriteTrace(trace, m);
  }
  const Bundle bundle = MeasureBundle(page_dir);

  const double base = Median(empty.painted);
  const double goal = base + kGoalMarginMs;
  const std::string goal_text = base < 0 ? "" : fmt::format("<= {:.0f} ms (empty page + {:.0f})", goal, kGoalMarginMs);
  auto verdict = [&](const std::vector<double>& v) {
    return base < 0 || v.empty() ? std::string("MISS") : bench::Verdict(Median(v) <= goal);
  };
  std::vector<bench::Row> rows = {
      {"empty page: window on screen", MsCell(empty.onScreen), "", ""},
      {"empty page: page loaded", MsCell(empty.loaded), "", ""},
      {"empty page: first paint", MsCell(empty.painted), "", ""},
      {"  CPU used by then (all its processes)", MsCell(empty.cpu), "", ""},
      {"installer: window on screen", MsCell(inst.onScreen), "", ""},
      {"installer: page loaded", MsCell(inst.loaded), "", ""},
      {"installer: first GetInitialApps answer", MsCell(inst.answered), goal_text, verdict(inst.answered)},
      {"installer: first paint", MsCell(inst.painted), goal_text, verdict(inst.painted)},
      {"  CPU used by then (all its processes)", MsCell(inst.cpu), "", ""},
      {fmt::format("page loaded before the first paint, gzip ({} files)", bundle.atStart.count),
       FilesCell(bundle.atStart), "", ""},
      {fmt::format("  the view, loaded after it, gzip ({} files)", bundle.view.count), FilesCell(bundle.view), "",
       ""},
      {"  one message catalogue, gzip (the largest)",
       fmt::format("{:.1f} KiB", static_cast<double>(bundle.catalogueGzip) / 1024), "", ""},
  };
  std::printf("Process start to each mark, median of %d runs (fastest-slowest), each on a fresh simulated machine"
              "%s. Load average %s before, %s after; 2 cores.\n\n",
              runs,
              empty.incomplete + inst.incomplete > 0
                  ? fmt::format("; {} runs missed a mark", empty.incomplete + inst.incomplete).c_str()
                  : "",
              load_before.c_str(), bench::LoadAverage().c_str());
  bench::PrintTable(rows);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string installer, empty_page, page_dir, trace;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--installer") installer = argv[i + 1];
    else if (flag == "--empty-page") empty_page = argv[i + 1];
    else if (flag == "--page-dir") page_dir = argv[i + 1];
    else if (flag == "--runs") runs = std::atoi(argv[i + 1]);
    else if (flag == "--trace") trace = argv[i + 1];
    else runs = 0;
  }
  if (installer.empty() || empty_page.empty() || page_dir.empty() || runs < 1 || runs > 100 || argc % 2 == 0) {
    std::fprintf(stderr,
                 "usage: %s --installer PATH --empty-page PATH --page-dir DIR [--runs N (1-100, default 5)] "
                 "[--trace FILE (the marks and debug log of the last installer run)]\n",
                 argv[0]);
    return 1;
  }
  return Benchmark(installer, empty_page, page_dir, runs, trace);
}
