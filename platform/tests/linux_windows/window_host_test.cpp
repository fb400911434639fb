#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child.h"
#include "gtk/window.h"
#include "gtk/window_host.h"
#include "test_support.h"

// Last: its macros would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace quorin::platform::linux_desktop {
namespace {

// Runs the loop until `done`, for at most `limit`.
void iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs the loop until `done`, for as long as `progress` keeps growing: it fails only after `stall`
// without progress, or after ten minutes in all. A loaded machine is slow, never stuck.
void iterate_while_progressing(const std::function<bool()>& done, const std::function<std::size_t()>& progress,
                               std::chrono::milliseconds stall) {
  const auto start = std::chrono::steady_clock::now();
  auto last = progress();
  auto moved = start;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (const auto p = progress(); p != last) {
      last = p;
      moved = now;
    }
    if (now - moved > stall || now - start > std::chrono::minutes(10)) return;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Sets up GTK on this thread, which is the loop's as the program's main thread is.
struct LoopThread {
  LoopThread() { g_main_context_acquire(g_main_context_default()); }
  ~LoopThread() { g_main_context_release(g_main_context_default()); }
};

DesktopOptions probe_options(const quorin::testing::TempDir& tmp) {
  DesktopOptions options;
  options.product_name = "Window probe";
  options.application_id = "org.example.WindowProbe";
  options.web_data_dir = (tmp / "web").string();
  return options;
}

WindowSpec probe_spec(std::string page) {
  WindowSpec spec;
  spec.label = "probe";
  spec.page = std::move(page);
  spec.size = {200, 100};
  return spec;
}

// A host on this thread, which is the loop's as the program's main thread is.
class LinuxWindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/test runs these under Xvfb)";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    loop.emplace();
    host.emplace(probe_options(tmp));
  }

  std::optional<LoopThread> loop;
  quorin::testing::TempDir tmp;
  std::optional<LinuxWindowHost> host;
};

// A thread that checks on a window may hold the last reference to it once it is closed; its
// widgets still go on the loop's thread, the only one where WebKit lets them go.
TEST_F(LinuxWindowHostTest, AWindowLetGoOnAnotherThreadIsDestroyedOnTheLoopsThread) {
  auto created = host->create_window(probe_spec("index.html"));
  ASSERT_TRUE(created) << created.error();
  auto window = std::move(*created);

  struct Seen {
    bool destroyed{false};
    std::thread::id on;
  } seen;
  g_signal_connect(static_cast<LinuxWindow&>(*window).view(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<Seen*>(data);
                     s->destroyed = true;
                     s->on = std::this_thread::get_id();
                   }),
                   &seen);
  ASSERT_TRUE(host->destroy_window("probe"));
  // The host lets go of its own reference on the loop; this one is then the last.
  iterate_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(window.use_count(), 1);
  std::thread([w = std::move(window)]() mutable { w.reset(); }).join();
  iterate_until([&] { return seen.destroyed; }, std::chrono::seconds(10));
  EXPECT_TRUE(seen.destroyed);
  EXPECT_EQ(seen.on, std::this_thread::get_id());
}

// A page request still being served when the loop ends would otherwise run on into the process's
// exit, past the libraries it uses.
TEST_F(LinuxWindowHostTest, TheEndOfTheLoopWaitsForThePageRequestsBeingServed) {
  std::atomic<bool> entered{false}, finished{false};
  auto spec = probe_spec("slow");
  spec.request_hook = RequestHook{[](std::string_view path) { return path == "/slow"; },
                                  [&](PageRequest) -> std::optional<PageResponse> {
                                    entered = true;
                                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                    finished = true;
                                    return PageResponse{200, {}, "done"};
                                  }};
  auto created = host->create_window(spec);
  ASSERT_TRUE(created) << created.error();
  iterate_until([&] { return entered.load(); }, std::chrono::seconds(30));
  ASSERT_TRUE(entered);
  host->finish_requests();
  EXPECT_TRUE(finished);
  // The answer goes back on the loop while the host still stands.
  for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

// The rest of a body, read to its end; `received` counts what has come.
std::string read_rest(std::string body, PageBodyRest& rest, PageBodyRest::Piece::Kind& ended,
                      std::atomic<std::size_t>* received = nullptr) {
  for (;;) {
    auto piece = rest.next(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    if (!piece || piece->kind != PageBodyRest::Piece::Kind::data) {
      ended = piece ? piece->kind : PageBodyRest::Piece::Kind::data;
      return body;
    }
    body += piece->bytes;
    if (received) *received += piece->bytes.size();
  }
}

// A large body is read a slice at a time: the hook has the request while the rest still arrives,
// and the loop answers the page's other requests meanwhile.
TEST_F(LinuxWindowHostTest, ALargeBodyArrivesWhileItsRequestIsServedWithoutHoldingUpOtherRequests) {
  constexpr std::size_t kSize = 64 * 1024 * 1024;
  // Shared with the hook's threads, which may outlive a failed test while the page still asks.
  struct Seen {
    std::string page;
    std::atomic<int> small{0}, small_while_reading{-1};
    std::atomic<bool> handed_on_early{false}, whole{false}, ended{false}, done{false};
    std::atomic<std::size_t> received{0};
  };
  auto seen = std::make_shared<Seen>();
  seen->page = R"(<script>
    const body = new Uint8Array()" +
               std::to_string(kSize) + R"().fill(7);
    let sent = false;
    fetch('/big', { method: 'POST', body }).then(() => { sent = true; });
    (async () => { while (!sent) await fetch('/small'); await fetch('/done'); })();
  </script>)";
  auto serve = [seen](PageRequest request) -> std::optional<PageResponse> {
    if (request.path == "/page") return PageResponse{200, {{"Content-Type", "text/html"}}, seen->page};
    if (request.path == "/small") ++seen->small;
    if (request.path == "/done") seen->done = true;
    if (request.path != "/big") return PageResponse{200, {}, "ok"};
    seen->handed_on_early = request.rest && request.body.size() < kSize;
    if (!request.rest) return PageResponse{200, {}, "big"};
    const int before = seen->small.load();
    auto ended = PageBodyRest::Piece::Kind::data;
    seen->whole = read_rest(std::move(request.body), *request.rest, ended, &seen->received) == std::string(kSize, 7);
    seen->ended = ended == PageBodyRest::Piece::Kind::end;
    seen->small_while_reading = seen->small.load() - before;
    return PageResponse{200, {}, "big"};
  };
  auto spec = probe_spec("page");
  spec.request_hook = RequestHook{[](std::string_view path) { return path != "/favicon.ico"; }, serve};
  auto created = host->create_window(spec);
  ASSERT_TRUE(created) << created.error();
  // Once the page has said it is done it asks nothing more.
  iterate_while_progressing([&] { return seen->done.load(); }, [&] { return seen->received.load(); },
                            std::chrono::seconds(60));
  EXPECT_TRUE(seen->done);
  EXPECT_TRUE(seen->handed_on_early);
  EXPECT_TRUE(seen->whole);
  EXPECT_TRUE(seen->ended);
  EXPECT_GT(seen->small_while_reading.load(), 0);
  host->finish_requests();
  for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

// A request claimed once the loop has ended is answered at once: a thread serving it could outlive
// the host. The page tells what it got through its address, which the test reads.
TEST_F(LinuxWindowHostTest, ARequestAfterTheEndIsAnsweredWithoutTheHook) {
  std::atomic<int> late{0};
  auto spec = probe_spec("page");
  spec.request_hook = RequestHook{[](std::string_view path) { return path != "/favicon.ico"; },
                                  [&](PageRequest request) -> std::optional<PageResponse> {
                                    if (request.path == "/late") ++late;
                                    return PageResponse{200,
                                                        {{"Content-Type", "text/html"}},
                                                        R"(<script>
    window.__QUORIN__.listen('late', () => fetch('/late').then((r) => { location.hash = 'status-' + r.status; }));
    location.hash = 'ready';
  </script>)"};
                                  }};
  auto created = host->create_window(spec);
  ASSERT_TRUE(created) << created.error();
  auto address_ends = [&](std::string_view end) {
    auto url = (*created)->document_url();
    return url && url->ends_with(end);
  };
  iterate_until([&] { return address_ends("#ready"); }, std::chrono::seconds(60));
  ASSERT_TRUE(address_ends("#ready"));
  host->finish_requests();
  (*created)->emit("late", "{}");
  iterate_until([&] { return (*created)->document_url()->find("#status-") != std::string::npos; },
                std::chrono::seconds(60));
  EXPECT_TRUE(address_ends("#status-503")) << (*created)->document_url().value_or("");
  EXPECT_EQ(late.load(), 0);
  for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

// A body still arriving when the loop ends is cut, never taken as complete, and its request is not
// left waiting for the rest.
TEST_F(LinuxWindowHostTest, TheEndOfTheLoopCutsABodyStillArriving) {
  struct Seen {
    std::atomic<bool> entered{false};
    std::atomic<int> ended{-1};
  };
  auto seen = std::make_shared<Seen>();
  auto serve = [seen](PageRequest request) -> std::optional<PageResponse> {
    if (request.path == "/page")
      return PageResponse{200,
                          {{"Content-Type", "text/html"}},
                          "<script>fetch('/big', { method: 'POST', body: new Uint8Array(64 << 20) });</script>"};
    if (!request.rest) return PageResponse{200, {}, "whole"};
    seen->entered = true;
    auto ended = PageBodyRest::Piece::Kind::data;
    read_rest(std::move(request.body), *request.rest, ended);
    seen->ended = static_cast<int>(ended);
    return PageResponse{200, {}, "read"};
  };
  auto spec = probe_spec("page");
  spec.request_hook = RequestHook{[](std::string_view path) { return path != "/favicon.ico"; }, serve};
  auto created = host->create_window(spec);
  ASSERT_TRUE(created) << created.error();
  iterate_until([&] { return seen->entered.load(); }, std::chrono::seconds(60));
  ASSERT_TRUE(seen->entered);
  host->finish_requests();
  EXPECT_EQ(seen->ended.load(), static_cast<int>(PageBodyRest::Piece::Kind::cut));
  for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

// The work area is kept between questions, which would otherwise each ask the X server; the window
// manager publishing a new one is heard.
TEST_F(LinuxWindowHostTest, AKeptWorkAreaFollowsTheOneTheWindowManagerPublishes) {
  GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  ASSERT_NE(monitor, nullptr);
  const auto text = [](Rect r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
  };
  const auto fresh = [&] {
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    return text(Rect{r.x, r.y, r.width, r.height});
  };
  const auto kept = [&] { return text(host->monitor_at({1, 1}).value_or(Monitor{}).work_area); };
  GdkRectangle at;
  gdk_monitor_get_workarea(monitor, &at);
  const std::string before = fresh();
  ASSERT_EQ(kept(), before);

  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const Atom workarea = XInternAtom(x, "_NET_WORKAREA", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(x, DefaultRootWindow(x), workarea, 0, 64, False, XA_CARDINAL, &type, &format, &count, &after,
                     &data);
  std::vector<long> original(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + (data ? count : 0));
  if (data) XFree(data);
  const auto publish = [&](const std::vector<long>& values) {
    XChangeProperty(x, DefaultRootWindow(x), workarea, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
    XSync(x, False);
  };
  // A panel 40 pixels high along the top of every desktop.
  std::vector<long> changed;
  for (unsigned long d = 0; d < std::max(count / 4, 1UL); ++d)
    changed.insert(changed.end(), {at.x, at.y + 40, at.width, at.height - 40});
  publish(changed);
  iterate_until([&] { return fresh() != before && kept() == fresh(); }, std::chrono::seconds(10));
  const std::string now = fresh();
  const std::string answered = kept();
  if (original.empty())
    XDeleteProperty(x, DefaultRootWindow(x), workarea);
  else
    publish(original);
  XCloseDisplay(x);
  ASSERT_NE(now, before) << "the display's window manager does not publish work areas";
  EXPECT_EQ(answered, now);
  iterate_until([&] { return kept() == before; }, std::chrono::seconds(10));
  EXPECT_EQ(kept(), before);
}

// The window's bounding shape as the X server holds it: "whole" when it holds the top-left corner
// pixel, "cut" when it leaves that out but holds the middle.
std::string outline(Display* x, ::Window window, int width, int height) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(x, window, ShapeBounding, &count, &ordering);
  const auto holds = [&](int px, int py) {
    return std::any_of(rects, rects + count, [&](const XRectangle& r) {
      return px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height;
    });
  };
  const std::string seen = holds(0, 0) ? "whole" : holds(width / 2, height / 2) ? "cut" : "empty";
  if (rects) XFree(rects);
  return seen;
}

// Takes a desktop session of its own: a compositing manager changes the whole display.
using LinuxWindowCompositorTest = LinuxWindowHostTest;

// Without a compositor the see-through corners would be drawn dark, so they are cut away; with one
// they blend, and the window keeps its whole rectangle. A compositor that starts or stops once the
// window is shaped (the user's, or one that comes up after the program at login) is followed.
TEST_F(LinuxWindowCompositorTest, TheRoundedShapeFollowsACompositorThatStartsAndStops) {
  using namespace std::chrono_literals;
  std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(x, nullptr);
  const Atom selection = XInternAtom(x.get(), ("_NET_WM_CM_S" + std::to_string(DefaultScreen(x.get()))).c_str(), False);
  const auto composited = [&] { return XGetSelectionOwner(x.get(), selection) != None; };
  ASSERT_FALSE(composited()) << "the test desktop already has a compositing manager";

  auto spec = probe_spec("index.html");
  spec.transparent = true;
  spec.decorations = false;
  spec.visible = true;
  auto created = host->create_window(spec);
  ASSERT_TRUE(created) << created.error();
  (*created)->set_shape(RoundedRect{{0, 0, spec.size.width, spec.size.height}, 20});
  GtkWidget* widget = gtk_widget_get_toplevel(GTK_WIDGET(static_cast<LinuxWindow&>(**created).view()));
  const auto becomes = [&](const std::string& wanted) {
    std::string seen;
    iterate_until(
        [&] {
          GdkWindow* gdk = gtk_widget_get_window(widget);
          seen = gdk ? outline(x.get(), gdk_x11_window_get_xid(gdk), spec.size.width, spec.size.height) : "unrealized";
          return seen == wanted;
        },
        30s);
    return seen;
  };
  EXPECT_EQ(becomes("cut"), "cut");
  {
    quorin::testing::desktop::Child compositor({"xcompmgr"});
    ASSERT_TRUE(compositor.started()) << "xcompmgr is missing: run scripts/deps";
    iterate_until(composited, 30s);
    ASSERT_TRUE(composited()) << "xcompmgr did not take the compositing manager's selection";
    EXPECT_EQ(becomes("whole"), "whole");
    compositor.stop();
  }
  iterate_until([&] { return !composited(); }, 30s);
  ASSERT_FALSE(composited()) << "the compositing manager's selection outlived xcompmgr";
  EXPECT_EQ(becomes("cut"), "cut");
}

}  // namespace
}  // namespace quorin::platform::linux_desktop
