#include "program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "child.h"
#include "environment.h"
#include "lib/json.h"
#include "lib/store.h"
#include "timecode_microphone.h"

namespace quorin::e2e {

// A first start under the sanitizer on a loaded machine can take a minute.
[[maybe_unused]] const bool generous_waits = (quorin::testing::eventually_limit = 120s, true);

Program::Program(std::vector<std::string> args, const fs::path& output, std::vector<std::string> extra_env,
                 std::string program) {
  if (auto root = std::find(args.begin(), args.end(), "--user-root"); root != args.end() && root + 1 != args.end()) {
    startup_log_ = fs::path(root[1]) / "State" / "startup.log";
    std::error_code ec;
    log_start_ = fs::exists(*startup_log_, ec) ? fs::file_size(*startup_log_, ec) : 0;
  }
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // GTK and WebKit keep some allocations for the life of the process; only the shell's own
  // tests look for leaks.
  std::vector<std::string> overrides{
      "ASAN_OPTIONS=detect_leaks=0",
      std::string("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=") + QUORIN_UBSAN_SUPPRESSIONS};
  overrides.insert(overrides.end(), extra_env.begin(), extra_env.end());
  auto environment = quorin::testing::environment_with(overrides);
  auto envp = quorin::testing::pointers_to(environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Program::running() {
  poll();
  return !status_;
}

void Program::signal(int sig) { ::kill(pid_, sig); }

std::optional<int> Program::wait(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!poll() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

std::string Program::ending() {
  if (!poll()) return "runs";
  if (WIFEXITED(*status_)) return "exited with " + std::to_string(WEXITSTATUS(*status_));
  int sig = WTERMSIG(*status_);
  const char* name = sigabbrev_np(sig);
  return name ? std::string("killed by SIG") + name : "killed by signal " + std::to_string(sig);
}

namespace {

bool has_message(std::istream& log, const std::string& message) {
  for (std::string line; std::getline(log, line);)
    if (line.substr(line.find(' ') + 1) == message) return true;
  return false;
}

}  // namespace

bool Program::logged(const std::string& message) const {
  if (!startup_log_) return false;
  std::ifstream in(*startup_log_);
  in.seekg(0, std::ios::end);
  // A log grown past its limit is started afresh by the program, this run's lines then among them.
  in.seekg(in.tellg() >= static_cast<std::streamoff>(log_start_) ? static_cast<std::streamoff>(log_start_) : 0);
  return has_message(in, message);
}

bool Program::poll() {
  if (status_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_.has_value();
}

bool log_has(const fs::path& root, const std::string& message) {
  std::ifstream in(root / "State" / "startup.log");
  return has_message(in, message);
}

std::map<std::string, std::string> capture_states(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root / "Data" / "native-recordings", ec)) {
    auto text = quorin::api::read_file(entry.path() / "recording.json");
    if (!text) continue;
    auto doc = quorin::json::parse_strict(*text);
    if (doc && doc->contains("capture_state")) out[entry.path().filename().string()] = (*doc)["capture_state"];
  }
  return out;
}

std::optional<std::string> new_capture(const fs::path& root, const std::set<std::string>& seen,
                                       std::chrono::milliseconds limit) {
  std::optional<std::string> id;
  eventually(
      [&] {
        for (const auto& [capture, state] : capture_states(root))
          if (!seen.contains(capture) && state == "capturing") id = capture;
        return id.has_value();
      },
      limit);
  return id;
}

std::vector<PageLogEntry> read_page_log(const fs::path& path) {
  std::vector<PageLogEntry> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    auto body = json::Value::parse(line.substr(space + 1), nullptr, false);
    if (body.is_object()) out.push_back({line.substr(0, space), std::move(body)});
  }
  return out;
}

void reply_to_pages(const fs::path& path) {
  auto reply = path;
  reply += ".reply";
  std::ofstream(reply, std::ios::app) << "go\n";
}

std::string x_windows() {
  std::string out;
  if (FILE* p = ::popen("xwininfo -root -tree 2>/dev/null", "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

namespace {

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string first_line(const fs::path& path) {
  auto text = quorin::api::read_file(path).value_or("");
  return text.substr(0, text.find('\n'));
}

// One line per thread: id, name, state and the kernel function it sleeps in.
std::string thread_states(pid_t pid) {
  std::string out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const auto stat = first_line(task.path() / "stat");
    const auto close = stat.rfind(')');
    const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    out += "  " + task.path().filename().string() + " " + first_line(task.path() / "comm") + " " + state + " " +
           first_line(task.path() / "wchan") + "\n";
  }
  return out;
}

// The threads' innermost frames, from gdb where it is installed; threads with the same frames
// (a pool's idle workers) are listed together.
std::string stacks(pid_t pid) {
  constexpr std::size_t kMaxLine = 160;
  std::istringstream all(command_output("command -v gdb >/dev/null && timeout -k 5 60 gdb -batch -nx -p " +
                                        std::to_string(pid) +
                                        " -ex 'set print address off' -ex 'set print frame-arguments none'"
                                        " -ex 'thread apply all bt 10' 2>/dev/null"));
  std::vector<std::pair<std::string, std::string>> groups;  // threads, their frames
  std::string threads, frames;
  auto flush = [&] {
    if (threads.empty()) return;
    auto same = std::ranges::find_if(groups, [&](const auto& g) { return g.second == frames; });
    if (same == groups.end())
      groups.emplace_back(threads, frames);
    else
      same->first += ", " + threads;
    threads.clear();
    frames.clear();
  };
  for (std::string line; std::getline(all, line);) {
    if (line.starts_with("Thread ")) {
      flush();
      // Thread 3 (Thread 0x7f… (LWP 123) "name"): as 123 "name"
      const auto lwp = line.find("(LWP ");
      const auto close = line.find(')', lwp);
      const auto name = line.find('"', close);
      threads = lwp == std::string::npos || close == std::string::npos
                    ? line
                    : line.substr(lwp + 5, close - lwp - 5) +
                          (name == std::string::npos ? "" : " " + line.substr(name, line.rfind('"') - name + 1));
    } else if (line.starts_with("#")) {
      frames += "    " + line.substr(0, kMaxLine) + "\n";
    }
  }
  flush();
  std::string out;
  for (const auto& [ids, body] : groups) out += "  stack of " + ids + ":\n" + body;
  return out;
}

}  // namespace

std::string hang_report(Program& program, const fs::path& root) {
  std::string out = "start-up log:\n" + quorin::api::read_file(root / "State" / "startup.log").value_or("(none)\n");
  const auto tree = quorin::testing::desktop::process_tree(program.pid());
  // The kernel's view first: attaching gdb takes a while.
  for (pid_t pid : tree)
    out += "process " + std::to_string(pid) + " " + first_line(fs::path("/proc") / std::to_string(pid) / "comm") +
           " (thread, state, waiting in)\n" + thread_states(pid);
  for (pid_t pid : tree) {
    auto frames = stacks(pid);
    if (!frames.empty()) out += "stacks of " + std::to_string(pid) + "\n" + frames;
  }
  program.signal(SIGTERM);
  auto code = program.wait(15s);
  out += code ? "it quit on SIGTERM with status " + std::to_string(*code) + "\n" : "it did not quit on SIGTERM\n";
  return out;
}

std::string page_script(const std::string& body) {
  return R"JS((async () => {
  const result = {};
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = Date.now() + 20000;
  while (Date.now() < until && !(window.__QUORIN__ && typeof window.quorinDesktopSnapshot === 'function')) await sleep(100);
  const bridge = window.__QUORIN__;
  const call = async (command, args) => {
    try {
      return { ok: true, value: await bridge.invoke(command, args || {}) };
    } catch (error) {
      return { ok: false, error: String((error && error.message) || error) };
    }
  };
  try {
)JS" + body +
         R"JS(
  } catch (error) {
    result.exception = String(error);
  }
  await bridge.invoke('probe_result', { result });
})();)JS";
}

std::string logged_main_script(const std::string& body) {
  return R"JS((async () => {
  const bridge = window.__QUORIN__;
  const result = { event: 'result' };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (what, test, ms = 60000) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > end) {
        const s = window.quorinDesktopSnapshot?.();
        // What the user would have seen instead, to tell a slow page from one in another state.
        const shown = (document.querySelector('main') ?? document.body)?.innerText.replace(/\s+/g, ' ').slice(0, 800);
        throw new Error('timed out waiting for ' + what + ' (the session was ' + s?.state + (s?.error_code ? ': ' + s.error_code : '') + '; the page showed: ' + shown + ')');
      }
      await sleep(50);
    }
  };
  const dictate = async () => {
    (await until('the Record button', () => { const b = document.querySelector('[data-testid=start]'); return b && !b.disabled && b; })).click();
    await until('capturing', () => window.quorinDesktopSnapshot().state === 'capturing', 30000);
    await sleep(3000);
    (await until('the Stop button', () => document.querySelector('[data-testid=stop]'))).click();
    await until('the transcript', () => ['success', 'error'].includes(window.quorinDesktopSnapshot().state), 120000);
    const last = window.quorinDesktopSnapshot();
    return last.state === 'error' ? 'error: ' + last.error_code : last.state;
  };
  try {
    await until('the session owner', () => typeof window.quorinDesktopSnapshot === 'function');
)JS" + body +
         R"JS(
  } catch (error) {
    result.exception = String(error);
  }
  await bridge.invoke('e2e_log', result);
})();)JS";
}

std::string window_fit_script() {
  return logged_main_script(R"JS(
    const said = await dictate();
    if (said !== 'success') throw new Error('the dictation ended in ' + said);
    const shown = (e) => e.checkVisibility() && !e.closest('.sr-only') && e.getBoundingClientRect().width > 1;
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const geometry = () =>
      JSON.stringify([innerWidth, innerHeight, ...[...document.querySelectorAll('.shell button')].map((e) => {
        const r = e.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];
      })]);
    const settled = async () => {
      await document.fonts.ready;
      for (let last = '', same = 0; same < 10; ) {
        await sleep(100);
        await frame();
        const now = geometry();
        same = now === last ? same + 1 : 0;
        last = now;
      }
    };
    const outside = () => {
      const out = [...document.querySelectorAll('.shell p, .shell strong, .shell span, .shell code, .shell h1, .shell h2, .shell button')]
        .filter(shown)
        .filter((e) => {
          const r = e.getBoundingClientRect();
          const style = getComputedStyle(e);
          const cut = e.scrollWidth > e.clientWidth + 1 && style.overflowX !== 'auto' && style.display !== 'inline';
          return cut || r.left < -1 || r.right > innerWidth + 1;
        })
        .map((e) => `${e.tagName.toLowerCase()}.${e.className}: ${e.textContent.slice(0, 40)}`);
      const page = document.documentElement;
      if (page.scrollWidth > innerWidth + 1 || page.scrollHeight > innerHeight + 1) out.push(`the page: ${page.scrollWidth} x ${page.scrollHeight}`);
      return out;
    };
    for (let step = 1; ; step += 1) {
      while ((await bridge.invoke('e2e_reply')) < step) await sleep(50);
      await settled();
      const seen = outside();
      const back = document.querySelector('.back');
      if (back && shown(back)) {
        back.click();
        await settled();
        seen.push(...outside());
      }
      const rows = [...document.querySelectorAll('.history-row')].filter(shown).length;
      await bridge.invoke('e2e_log', { event: 'fit', step, width: innerWidth, height: innerHeight, rows, outside: seen });
    }
  )JS");
}

void expect_window_fit(const fs::path& pages, int step, int width, int height) {
  reply_to_pages(pages);
  std::optional<json::Value> fit;
  eventually([&] {
    for (auto& [window, body] : read_page_log(pages))
      if (window == "main" && (body.value("step", 0) == step || body.contains("exception"))) fit = body;
    return fit.has_value();
  });
  ASSERT_TRUE(fit) << "the page logged nothing at step " << step << "\n" << quorin::api::read_file(pages).value_or("");
  ASSERT_FALSE(fit->contains("exception")) << fit->dump();
  EXPECT_EQ((*fit)["width"], width) << fit->dump();
  EXPECT_EQ((*fit)["height"], height) << fit->dump();
  EXPECT_GE((*fit)["rows"].get<int>(), 1) << fit->dump();
  EXPECT_EQ((*fit)["outside"], json::Value::array()) << fit->dump();
}

void PageScriptTest::SetUp() {
  ProgramTest::SetUp();
  if (IsSkipped()) return;
  if (!quorin::testing::desktop::session()) GTEST_SKIP() << "needs scripts/desktop-session";
  root = tmp / "root";
  fs::create_directories(root);
  fs::permissions(root, fs::perms::owner_all);
}

json::Value PageScriptTest::run_page_script(const std::string& body, const std::function<void(Program&)>& meanwhile,
                                            std::vector<std::string> extra_env) {
  return e2e::run_page_script(tmp.path(), root, body, meanwhile, std::move(extra_env));
}

json::Value run_page_script(const fs::path& tmp, const fs::path& root, const std::string& body,
                            const std::function<void(Program&)>& meanwhile, std::vector<std::string> extra_env) {
  auto script = tmp / "script.js";
  std::ofstream(script) << page_script(body);
  fs::remove(root / "probe.json");
  extra_env.push_back("QUORIN_TEST_PAGE_SCRIPT=" + script.string());
  Program program({"--probe", root.string()}, tmp / "page.log", std::move(extra_env), QUORIN_PAGE_HOST);
  if (meanwhile) meanwhile(program);
  if (::testing::Test::HasFatalFailure()) program.signal(SIGKILL);  // the script waits for what did not happen
  auto code = program.wait(180s);
  auto log = quorin::api::read_file(tmp / "page.log").value_or("");
  if (program.running()) ADD_FAILURE() << "the program outlived its limit\n" << hang_report(program, root) << log;
  EXPECT_TRUE(code == 0 || code == 1) << log;
  auto text = quorin::api::read_file(root / "probe.json");
  if (!text) {
    ADD_FAILURE() << "no probe.json\n" << log;
    return json::Value::object();
  }
  auto result = json::parse_strict(*text);
  if (!result) {
    ADD_FAILURE() << *text;
    return json::Value::object();
  }
  EXPECT_FALSE(result->contains("exception")) << *text;
  return *result;
}

void DesktopProgramTest::SetUp() {
  ProgramTest::SetUp();
  if (IsSkipped()) return;
  if (!quorin::testing::desktop::session()) GTEST_SKIP() << "needs scripts/desktop-session";
  auto desktop = quorin::testing::desktop::Desktop::open();
  ASSERT_TRUE(desktop) << desktop.error();
  keys.emplace(std::move(*desktop));
  root = tmp / "root";
  fs::create_directories(root / "State");
  fs::permissions(root, fs::perms::owner_all);
  fs::permissions(root / "State", fs::perms::owner_all);
}

void DesktopProgramTest::write_state(const std::string& name, const std::string& json) {
  std::ofstream(root / "State" / name) << json;
  fs::permissions(root / "State" / name, fs::perms::owner_read | fs::perms::owner_write);
}

std::map<std::string, std::string> DesktopProgramTest::captures() { return capture_states(root); }

bool DesktopProgramTest::stopped(const std::string& id) {
  auto states = captures();
  auto state = states.find(id);
  return state == states.end() || state->second == "complete";
}

std::optional<std::string> DesktopProgramTest::capturing() {
  for (const auto& [id, state] : captures())
    if (state == "capturing") return id;
  return std::nullopt;
}

std::string DesktopProgramTest::captured_samples(const std::string& id) {
  auto wav = quorin::api::read_file(root / "Data" / "native-recordings" / id / "audio.wav").value_or("");
  auto data = wav.find("data", 12);
  return data == std::string::npos ? std::string() : wav.substr(data + 8);
}

std::optional<std::string> tap_until_capturing(quorin::testing::desktop::Desktop& keys, const fs::path& root,
                                               std::string_view chord) {
  auto started = tap_until_new_capture(keys, root, chord);
  return started ? std::optional(started->id) : std::nullopt;
}

// Record streams open on the session's sound server.
std::size_t record_streams() {
  quorin::testing::desktop::Child pactl({"pactl", "list", "short", "source-outputs"});
  const std::string out = pactl.read_all();
  pactl.wait();
  return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
}

std::optional<TimedStart> act_until_new_capture(const fs::path& root, const std::set<std::string>& seen,
                                                const std::function<bool()>& act, const std::function<bool()>& undo) {
  std::optional<std::string> id;
  auto started = [&] {
    for (const auto& [capture, state] : capture_states(root))
      if (!seen.contains(capture) && state == "capturing") id = capture;
    return id.has_value();
  };
  TimedStart out;
  const std::size_t before = record_streams();
  for (int attempt = 0; attempt < 20 && !id; ++attempt) {
    if (attempt > 0) ++out.untaken;
    out.tapped_ms = quorin::testing::desktop::wall_ms();
    if (!act()) return std::nullopt;
    // The shell opens the microphone only when it hands the page a start: while it listens, the
    // key was taken, and acting again (or releasing a held chord) would stop the capture a loaded
    // page is still starting.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!eventually(started, 3s) && record_streams() > before && std::chrono::steady_clock::now() < limit) {
    }
    if (!id && undo && !undo()) return std::nullopt;
  }
  if (!id) return std::nullopt;
  out.id = *id;
  return out;
}

std::optional<TimedStart> tap_until_new_capture(quorin::testing::desktop::Desktop& keys, const fs::path& root,
                                                std::string_view chord, const std::set<std::string>& seen) {
  return act_until_new_capture(
      root, seen, [&] { return keys.tap(chord).has_value(); }, nullptr);
}

std::optional<TimedStart> press_until_new_capture(quorin::testing::desktop::Desktop& keys, const fs::path& root,
                                                  std::string_view chord, const std::set<std::string>& seen) {
  return act_until_new_capture(
      root, seen, [&] { return keys.press(chord).has_value(); }, [&] { return keys.release(chord).has_value(); });
}

std::optional<std::string> DesktopProgramTest::hold_until_capturing(std::string_view chord) {
  std::set<std::string> seen;
  for (const auto& [capture, state] : captures()) seen.insert(capture);
  auto started = press_until_new_capture(*keys, root, chord, seen);
  return started ? std::optional(started->id) : std::nullopt;
}

std::unique_ptr<Program> DesktopProgramTest::start(std::vector<std::string> extra_env, std::string program) {
  auto p = std::make_unique<Program>(std::vector<std::string>{"--user-root", root.string()}, tmp / "program.log",
                                     std::move(extra_env), std::move(program));
  EXPECT_TRUE(eventually([&] { return p->logged("setup complete") || !p->running(); }));
  EXPECT_TRUE(p->running()) << quorin::api::read_file(tmp / "program.log").value_or("");
  return p;
}

std::optional<json::Value> DesktopProgramTest::run_main_script(const std::string& script, const fs::path& speech,
                                                               std::vector<std::string> extra_env,
                                                               const std::function<bool()>& until) {
  auto session = quorin::testing::desktop::session();
  if (!session) {
    ADD_FAILURE() << "no desktop session";
    return std::nullopt;
  }
  std::ofstream(tmp / "main.js") << script;
  const auto pages = tmp / "pages.log";
  extra_env.push_back("QUORIN_E2E_PAGE_LOG=" + pages.string());
  extra_env.push_back("QUORIN_E2E_MAIN_SCRIPT=" + (tmp / "main.js").string());
  auto program = start(std::move(extra_env), QUORIN_PAGE_HOST);
  auto reported = [&]() -> std::optional<json::Value> {
    for (auto& [window, body] : read_page_log(pages))
      if (window == "main" && body.value("event", "") == "result") return body;
    return std::nullopt;
  };
  // The pipe microphone takes the speech whenever the page records; feeding waits for that, and
  // stops waiting once the result is in (most scripts never record).
  std::optional<json::Value> result;
  auto came_in = [&] { return (result = reported()).has_value(); };
  const bool came = eventually(
      [&] {
        if (!came_in()) (void)quorin::testing::desktop::feed_microphone(speech, *session, came_in);
        return result.has_value();
      },
      240s);
  const bool held = !came || !until || eventually(until, 240s);
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
  if (!came)
    ADD_FAILURE() << "the page logged no result\n"
                  << quorin::api::read_file(tmp / "program.log").value_or("")
                  << quorin::api::read_file(pages).value_or("");
  if (!held)
    ADD_FAILURE() << "the program never reached the state the test waits for\n"
                  << quorin::api::read_file(tmp / "program.log").value_or("");
  // A script that stopped on an error is the caller's failure; what the program did explains it.
  if (result && result->contains("exception"))
    std::cout << "the page script stopped: " << (*result)["exception"].dump() << "\n"
              << quorin::api::read_file(tmp / "program.log").value_or("");
  return result;
}

}  // namespace quorin::e2e
