// Whole-process start-up of the application: spawns quorvel-startup-probe (the shipped
// application code plus timing marks) against a workspace server on loopback, several
// times, and reports the median time to the window's first frame, the finished workspace
// load and the first frame after it, with the memory of the application and all its
// processes (WebKit's web and network processes included). In the same run, taking turns
// with it, a bare GTK window with one WebKit view loads the same page, with WebKit's default
// hardware-acceleration policy and with "never" (quorvel-bare-webkit-probe); --before PATH
// adds another build of the probe. Needs DISPLAY; see README.md.
#include <fcntl.h>
#include <glib.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path localCerts = QUORVEL_LOCAL_CERTS;

// runOnce subtracts this reading from the times the probe prints in its mark lines, so both must
// come from the same clock in nanoseconds.
long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A page of roughly a workspace's shape, for runs without the stand-in server.
const char* builtInPage =
    R"(<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Quorvel</title>
<style>body{margin:0;font:15px sans-serif;display:grid;grid-template-columns:240px 1fr;height:100vh}
nav{background:#0a2640;color:#fff;padding:16px}main{padding:24px}
li{padding:6px 0;border-bottom:1px solid #ddd}</style></head>
<body><nav><h2>Despacho</h2><p>Asuntos</p><p>Clientes</p><p>Tareas</p><p>Plazos</p></nav>
<main><h1>Hoy</h1><ul>)"
    R"(<li>Presentar escrito de alegaciones</li><li>Revisar contrato de arrendamiento</li>
<li>Llamar al cliente</li><li>Preparar vista oral</li></ul></main></body></html>)";

// Owns one descriptor. reset sets the value to -1 after closing, so a later reset or the
// destructor never closes it twice. Copying is deleted so that two owners cannot close the same
// descriptor.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// Sums over a process tree, in kB, as read from smaps_rollup.
struct Memory {
  long pssKb = 0;
  long rssKb = 0;
  long ussKb = 0;  // private pages only: not shared with any other process
  int processes = 0;
  std::map<std::string, long> pssKbByName;  // by the process's command name
};

// Builds a parent-to-child map from every numeric /proc entry, then walks it breadth-first from
// root. For example, root 100 with children 101 and 102, where 101 has child 103, gives [100, 101,
// 102, 103]. Processes that exit during the scan fail getline and are skipped.
std::vector<pid_t> treeOf(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name inside the parentheses may itself contain spaces or ')'. Searching from the
    // end finds the real closing one, and the +2 skips ") " to reach the state field and then the
    // parent pid.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    children.emplace(parent, std::stoi(name));
  }
  std::vector<pid_t> tree{root};
  // An index loop rather than iterators, because push_back grows the vector while it is being
  // walked.
  for (size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

// Reads smaps_rollup for every process in the tree. A process whose file yields no Rss line,
// because it is gone or unreadable, is left out of the process count. For example, Pss 1000 kB in
// one process and 2000 kB in another gives pssKb 3000.
Memory memoryOf(pid_t root) {
  Memory total;
  for (pid_t pid : treeOf(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    std::string unit;
    bool any = false;
    std::string header;
    std::getline(rollup, header);  // the address range line
    long pss = 0;
    // Keys are matched exactly, so lines such as "Pss_Anon:" are not added into the totals.
    while (rollup >> key >> value >> unit) {
      if (key == "Rss:") total.rssKb += value, any = true;
      if (key == "Pss:") total.pssKb += value, pss += value;
      if (key == "Private_Clean:" || key == "Private_Dirty:") total.ussKb += value;
    }
    if (!any) continue;
    ++total.processes;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    // Keyed by command name, so two processes with the same name add into one entry.
    total.pssKbByName[name] += pss;
  }
  return total;
}

// Binding to port 0 on loopback lets the kernel choose a port, which getsockname reads back. The
// socket closes on return. The function returns -1 if bind or getsockname fails.
int freePort() {
  Fd sock(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(sock.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(sock.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  return ntohs(address.sin_port);
}

// Makes a TLS GET of "/" verified against the local CA, with a one-second connect timeout. Any
// response counts, whatever its status.
bool answers(int port) {
  httplib::SSLClient client("localhost", port);
  client.set_ca_cert_path((localCerts / "ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  client.set_connection_timeout(1, 0);
  return static_cast<bool>(client.Get("/"));
}

// Which of librsvg and libxml2 the process has mapped: "-" for neither.
std::string svgLibrariesOf(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  bool rsvg = false, xml = false;
  // Scans every mapping line for a path substring, so any mapped file under either library name
  // counts.
  while (std::getline(maps, line)) {
    rsvg = rsvg || line.find("/librsvg") != std::string::npos;
    xml = xml || line.find("/libxml2") != std::string::npos;
  }
  if (rsvg && xml) return "rsvg+xml2";
  if (rsvg) return "rsvg";
  if (xml) return "xml2";
  return "-";
}

// marksMs holds one entry per mark name printed. lastMark shows how far a failed run got. ok is
// set only when "workspace-frame" arrives.
struct Run {
  std::map<std::string, double> marksMs;  // since spawn
  std::string lastMark = "none";
  int exitStatus = -1;
  Memory peak;
  Memory idle;
  bool ok = false;
  std::string svgLibraries;  // the SVG renderer's libraries mapped into the process at idle
};

// Waits until the processes of a finished run are gone; as subreaper, the orphaned ones
// are our children and are reaped here.
void awaitGone(const std::vector<pid_t>& processes, Clock::duration limit) {
  // One deadline is shared by all the processes, so the whole wait is at most limit, not limit per
  // process.
  auto deadline = Clock::now() + limit;
  for (pid_t pid : processes) {
    while (Clock::now() < deadline) {
      pid_t reaped = waitpid(pid, nullptr, WNOHANG);
      // A process that is not our child cannot be reaped; waitpid fails for it, and the loop stops
      // once kill with signal 0 reports the process no longer exists.
      if (reaped == pid || (reaped < 0 && kill(pid, 0) != 0)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// What is started: the application, or the bare window to compare it with.
struct Subject {
  // name labels the printed rows and keys the results. extraArguments are appended after the
  // arguments every subject gets.
  std::string name;
  std::string program;
  std::vector<std::string> extraArguments;
};

// Spawns the subject with pipes on stdin and stdout, while a sampler thread polls memory every 50
// ms. It reads mark lines until "workspace-frame", "load-failed", end of output or 60 s. It then
// lets the subject settle, takes the idle sample, closes stdin, waits up to 10 s before SIGKILL,
// and reaps the leftover descendants.
Run runOnce(const Subject& subject, const std::string& origin, double settleSeconds) {
  Run run;
  const std::string& probe = subject.program;
  std::vector<std::string> arguments{probe, "--origin", origin, "--extra-ca",
                                     (localCerts / "ca.pem").string()};
  arguments.insert(arguments.end(), subject.extraArguments.begin(), subject.extraArguments.end());
  std::vector<char*> argv;
  // These pointers point into the strings in arguments, which outlive the spawn call.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int inFd = -1, outFd = -1;
  GPid pid = 0;
  GError* error = nullptr;
  // Taken just before the spawn, so every mark is measured from spawn and includes exec and
  // library loading.
  long long start = monotonicNs();
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child unreaped so the waitpid calls below get its status.
  // A null stderr pointer lets the child's errors go to ours.
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                nullptr, &pid, &inFd, &outFd, nullptr, &error)) {
    std::fprintf(stderr, "cannot start %s: %s\n", probe.c_str(), error->message);
    g_error_free(error);
    return run;
  }
  Fd input(inFd), output(outFd);

  std::atomic<bool> settled{false};
  // The sampler writes only run.peak, run.idle and run.svgLibraries, while this thread writes
  // marksMs and ok; run is read in full only after join. Each peak field is a separate maximum, so
  // peak PSS and peak RSS may come from different samples.
  std::thread sampler([&] {
    for (;;) {
      Memory now = memoryOf(pid);
      if (now.pssKb > run.peak.pssKb) run.peak.pssKb = now.pssKb;
      if (now.rssKb > run.peak.rssKb) run.peak.rssKb = now.rssKb;
      run.peak.processes = std::max(run.peak.processes, now.processes);
      // Checked after sampling, so the final sample also counts toward the peaks. The idle sample
      // is taken up to 50 ms after settled is set.
      if (settled) {
        run.idle = now;
        run.svgLibraries = svgLibrariesOf(pid);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  std::string buffer;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  bool done = false;
  while (!done && Clock::now() < deadline) {
    pollfd p{output.fd, POLLIN, 0};
    // The 200 ms timeout lets the 60-second deadline be rechecked even while the probe prints
    // nothing.
    if (poll(&p, 1, 200) <= 0) continue;
    char chunk[512];
    ssize_t n = read(output.fd, chunk, sizeof chunk);
    // read returns 0 when the probe closes its stdout or exits, which ends the wait.
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t eol;
    // A line can arrive split across reads, so the buffer keeps the partial tail until its newline
    // arrives.
    while ((eol = buffer.find('\n')) != std::string::npos) {
      std::istringstream line(buffer.substr(0, eol));
      buffer.erase(0, eol + 1);
      std::string word, name;
      long long at = 0;
      // Only lines of the form "mark NAME NANOSECONDS" are used; anything else is ignored. For
      // example, with start 1,000,000,000 and at 1,250,000,000, the mark is 250 ms.
      if (line >> word >> name >> at && word == "mark") {
        run.marksMs[name] = static_cast<double>(at - start) / 1e6;
        run.lastMark = name;
        if (name == "workspace-frame") run.ok = done = true;
        if (name == "load-failed") done = true;
      }
    }
  }
  // Settling happens only after a success, so the idle sample reflects the finished workspace;
  // failed runs skip the wait.
  if (run.ok) std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
  settled = true;
  sampler.join();

  // Captured before stdin closes, while the descendants still hang under the probe's pid. Once the
  // probe exits, they are reparented to this process and would no longer be found under it.
  std::vector<pid_t> processes = treeOf(pid);
  input.reset();  // the probe quits when its stdin closes
  auto quitBy = Clock::now() + std::chrono::seconds(10);
  int status = 0;
  // Polls every 20 ms for up to 10 s, then sends SIGKILL and waits blocking.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > quitBy) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.exitStatus = status;
  g_spawn_close_pid(pid);
  // Drops the probe itself, which has already been reaped, leaving only its descendants to wait
  // for.
  processes.erase(processes.begin());
  awaitGone(processes, std::chrono::seconds(10));
  return run;
}

// Takes its argument by value, so sorting does not reorder the caller's data. For example, [3, 1,
// 2] gives 2 and [4, 1, 3, 2] gives 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  double settle = 3.0;
  std::string standin = QUORVEL_STANDIN_PATH;
  std::string probe = QUORVEL_STARTUP_PROBE;
  std::string bare = QUORVEL_BARE_WEBKIT_PROBE;
  std::string before;
  // Options are read in pairs. An unknown option is skipped along with its value, and a trailing
  // option without a value is ignored. --runs 0 becomes 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--settle") settle = std::atof(argv[i + 1]);
    if (option == "--standin") standin = argv[i + 1];
    if (option == "--probe") probe = argv[i + 1];
    if (option == "--bare") bare = argv[i + 1];
    if (option == "--before") before = argv[i + 1];
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "needs DISPLAY (run through bench/run-startup-bench)\n");
    return 2;
  }
  // Orphaned web processes come back to us, so that each run starts with none left.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  int port = -1;
  std::unique_ptr<httplib::SSLServer> builtIn;
  std::thread serving;
  pid_t standinPid = -1;
  std::optional<fs::path> standinData;
  if (!standin.empty() && fs::exists(standin)) {
    port = freePort();
    char folder[] = "/tmp/quorvel-bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    standinData = folder;
    std::string portText = std::to_string(port);
    std::string cert = (localCerts / "standin.pem").string();
    std::string key = (localCerts / "standin.key").string();
    std::string data = standinData->string();
    standinPid = fork();
    // In the child, stdout and stderr go to /dev/null, and it exits with 127 if exec fails.
    if (standinPid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(standin.c_str(), standin.c_str(), "--port", portText.c_str(), "--cert", cert.c_str(),
            "--key", key.c_str(), "--data", data.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Polls every 100 ms for up to 20 s until the server answers a TLS request.
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!answers(port) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("server: quorvel-standin on port %d\n", port);
  } else {
    builtIn = std::make_unique<httplib::SSLServer>((localCerts / "standin.pem").c_str(),
                                                   (localCerts / "standin.key").c_str());
    builtIn->set_keep_alive_timeout(1);
    builtIn->Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(builtInPage, "text/html; charset=utf-8");
    });
    port = builtIn->bind_to_any_port("127.0.0.1");
    serving = std::thread([&] { builtIn->listen_after_bind(); });
    while (!builtIn->is_running()) std::this_thread::yield();
    std::printf("server: built-in page on port %d (no stand-in found)\n", port);
  }
  // The probes get this origin together with the CA through --extra-ca, so they verify the
  // server's certificate for "localhost".
  std::string origin = "https://localhost:" + std::to_string(port);

  // The runs take turns: the application, then the bare window both ways, so that a change in
  // the machine's load falls on all of them.
  std::vector<Subject> subjects{{"quorvel", probe, {}}};
  if (!before.empty()) subjects.push_back({"quorvel-before", before, {}});
  if (!bare.empty() && fs::exists(bare)) {
    subjects.push_back({"bare-webkit", bare, {}});
    subjects.push_back({"bare-webkit-never", bare, {"--compositing", "never"}});
  }
  // Per subject, one value per successful run. Memory values are in MB.
  struct Results {
    std::map<std::string, std::vector<double>> times;
    std::vector<double> peakPss, peakRss, idlePss, idleRss, idleUss;
    std::map<std::string, std::vector<double>> idlePssByName;
  };
  std::map<std::string, Results> results;
  // The bare window shows no opening panel: its column stays 0.
  const std::vector<std::string> marks{"main", "window-frame", "opening-panel", "workspace-loaded",
                                       "workspace-frame"};
  // Where the time goes on the way: the application's start-up signal, the window made, mapped,
  // and the first load of the workspace asked for.
  const std::vector<std::string> stages{
      "main",         "app-startup",  "window-created",   "window-mapped",
      "window-frame", "load-started", "workspace-loaded", "workspace-frame"};
  std::printf("%-18s %-4s %8s %13s %14s %17s %16s %10s %10s %10s %10s %6s\n", "subject", "run",
              "main", "window-frame", "opening-panel", "workspace-loaded", "workspace-frame",
              "peak-PSS", "peak-RSS", "idle-PSS", "idle-RSS", "procs");
  std::printf("(svg: the SVG renderer's libraries mapped in the first process at idle)\n");
  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    for (const auto& subject : subjects) {
      Run run = runOnce(subject, origin, settle);
      if (!run.ok) {
        ++failures;
        std::printf("%-18s %-4d failed: last mark %s, wait status %d\n", subject.name.c_str(),
                    i + 1, run.lastMark.c_str(), run.exitStatus);
        continue;
      }
      Results& r = results[subject.name];
      // operator[] inserts 0 for a mark the run never printed, so a missing mark counts as 0 in
      // the medians.
      for (const auto& m : marks) r.times[m].push_back(run.marksMs[m]);
      for (const auto& m : stages) {
        // Only stages not already in marks are pushed here, so each name gets exactly one value
        // per run.
        if (std::find(marks.begin(), marks.end(), m) == marks.end()) {
          r.times[m].push_back(run.marksMs[m]);
        }
      }
      // kB divided by 1024 gives MB; for example, 204800 kB shows as 200 MB.
      r.peakPss.push_back(run.peak.pssKb / 1024.0);
      r.peakRss.push_back(run.peak.rssKb / 1024.0);
      r.idlePss.push_back(run.idle.pssKb / 1024.0);
      r.idleRss.push_back(run.idle.rssKb / 1024.0);
      r.idleUss.push_back(run.idle.ussKb / 1024.0);
      for (const auto& [name, kb] : run.idle.pssKbByName)
        r.idlePssByName[name].push_back(kb / 1024.0);
      std::printf(
          "%-18s %-4d %6.0fms %11.0fms %12.0fms %15.0fms %14.0fms %8.0fMB %8.0fMB %8.0fMB %8.0fMB "
          "%6d  svg %s\n",
          subject.name.c_str(), i + 1, run.marksMs["main"], run.marksMs["window-frame"],
          run.marksMs["opening-panel"], run.marksMs["workspace-loaded"],
          run.marksMs["workspace-frame"], r.peakPss.back(), r.peakRss.back(), r.idlePss.back(),
          r.idleRss.back(), run.idle.processes, run.svgLibraries.c_str());
      std::fflush(stdout);
    }
  }
  std::printf("\nmedians\n");
  for (const auto& subject : subjects) {
    auto found = results.find(subject.name);
    // Subjects with no successful run have no entry and are skipped, so median is never given an
    // empty vector for them.
    if (found == results.end()) continue;
    Results& r = found->second;
    std::printf(
        "%-18s %-4s %6.0fms %11.0fms %12.0fms %15.0fms %14.0fms %8.0fMB %8.0fMB %8.0fMB %8.0fMB  "
        "idle-USS %.0fMB\n",
        subject.name.c_str(), "med", median(r.times["main"]), median(r.times["window-frame"]),
        median(r.times["opening-panel"]), median(r.times["workspace-loaded"]),
        median(r.times["workspace-frame"]), median(r.peakPss), median(r.peakRss), median(r.idlePss),
        median(r.idleRss), median(r.idleUss));
  }
  std::printf("\nstart-up stages (medians, ms from spawn)\n%-18s", "subject");
  for (const auto& stage : stages)
    std::printf(" %*s", std::max<int>(8, stage.size()), stage.c_str());
  std::printf("\n");
  for (const auto& subject : subjects) {
    auto found = results.find(subject.name);
    if (found == results.end()) continue;
    std::printf("%-18s", subject.name.c_str());
    for (const auto& stage : stages) {
      std::printf(" %*.0f", std::max<int>(8, stage.size()), median(found->second.times[stage]));
    }
    std::printf("\n");
  }
  // The goal: the application within 1.05x of the bare window with the same policy.
  if (results.count("quorvel") && results.count("bare-webkit-never")) {
    auto& app = results["quorvel"].times;
    auto& bare = results["bare-webkit-never"].times;
    std::printf("\nquorvel / bare-webkit-never (medians):");
    // For example, 420 ms against 400 ms prints 1.05x.
    for (const char* name : {"main", "window-frame", "workspace-frame"}) {
      std::printf("  %s %.2fx", name, median(app[name]) / median(bare[name]));
    }
    std::printf("\n");
  }
  std::printf("\nidle PSS by process (medians)\n");
  for (const auto& subject : subjects) {
    auto found = results.find(subject.name);
    if (found == results.end()) continue;
    std::printf("%-18s", subject.name.c_str());
    // A process name seen in only some runs has its median taken over just those runs.
    for (auto& [name, values] : found->second.idlePssByName) {
      std::printf("  %s %.0fMB", name.c_str(), median(values));
    }
    std::printf("\n");
  }

  // The built-in server is stopped before its thread is joined; otherwise listen would never
  // return.
  if (builtIn) {
    builtIn->stop();
    serving.join();
  }
  if (standinPid > 0) {
    kill(standinPid, SIGTERM);
    waitpid(standinPid, nullptr, 0);
  }
  if (standinData) fs::remove_all(*standinData);
  // Exits with 1 if any run failed, even when the medians were printed.
  return failures == 0 ? 0 : 1;
}
