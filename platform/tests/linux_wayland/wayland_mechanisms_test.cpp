// The Wayland mechanisms against a real compositor (sway): the clipboard through data control,
// read and written by wl-clipboard, and the window list and virtual keyboard with a native GTK
// entry and the foot terminal. Skipped without a compositor at $WAYLAND_DISPLAY.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "child.h"
#include "desktop_tools.h"
#include "test_support.h"
#include "wayland/wayland_clipboard.h"
#include "wayland/wayland_connection.h"
#include "wayland/wayland_input.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace quorin::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::desktop::Child;

using quorin::testing::eventually;

// What a command prints, run to its end.
std::string output_of(std::vector<std::string> argv) {
  Child c(std::move(argv));
  c.close_input();
  return c.read_all();
}

class WaylandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "needs a Wayland compositor at WAYLAND_DISPLAY";
    connection_ = WaylandConnection::open();
    ASSERT_TRUE(connection_) << "no compositor answers at " << std::getenv("WAYLAND_DISPLAY");
  }
  std::shared_ptr<WaylandConnection> connection_;
};

// Each clipboard test starts with the data-control clipboard on a started connection.
class WaylandClipboardTest : public WaylandTest {
 protected:
  void SetUp() override {
    WaylandTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    clipboard_ = make_wayland_clipboard(connection_);
    ASSERT_TRUE(clipboard_) << "the compositor offers no data control";
    connection_->start();
  }
  std::unique_ptr<Clipboard> clipboard_;
};

TEST_F(WaylandClipboardTest, OurTextIsReadByOthersAndTheirsIsKeptAndPutBack) {
  // Someone else's copy, in every type it lists, is taken whole and in order.
  Child theirs({"wl-copy", "--foreground", "their copy"});
  ASSERT_TRUE(eventually([&] { return clipboard_->read_text() == "their copy"; }));
  EXPECT_FALSE(clipboard_->owned());
  const auto their_types = output_of({"wl-paste", "-l"});
  auto before = clipboard_->snapshot();
  ASSERT_TRUE(before) << before.error();
  std::string listed;
  for (const auto& item : *before) {
    listed += item.format + "\n";
    EXPECT_EQ(item.bytes, "their copy") << item.format;
  }
  EXPECT_EQ(listed, their_types);

  // Ours replaces it; a reader is heard of, and the counter has moved past our own change.
  const auto sequence = clipboard_->sequence();
  std::atomic<int> reads{0};
  ASSERT_TRUE(clipboard_->write_text("dictated words", false, [&](ClipboardRead r) {
    EXPECT_EQ(r.reader_pid, 0u);
    ++reads;
  }));
  EXPECT_TRUE(clipboard_->owned());
  EXPECT_GT(clipboard_->sequence(), sequence);
  const auto ours = clipboard_->sequence();
  EXPECT_EQ(output_of({"wl-paste", "-n"}), "dictated words");
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(clipboard_->read_text(), "dictated words");
  EXPECT_EQ(clipboard_->sequence(), ours) << "reading changes nothing";
  EXPECT_TRUE(eventually([&] { return theirs.wait().has_value(); })) << "wl-copy ends once replaced";

  // Put back: the other program's types and bytes again.
  ASSERT_TRUE(clipboard_->restore(*before));
  EXPECT_EQ(output_of({"wl-paste", "-l"}), their_types);
  EXPECT_EQ(output_of({"wl-paste", "-n", "-t", "UTF8_STRING"}), "their copy");
  EXPECT_EQ(reads.load(), 1) << "reads of a restored copy are not the dictation's";

  // A copy made after ours moves the counter and takes the ownership away; one that holds no
  // text reads as none.
  const auto restored = clipboard_->sequence();
  Child later({"wl-copy", "--foreground", "--type", "application/x-quorin-test", "later copy"});
  EXPECT_TRUE(eventually([&] { return clipboard_->sequence() > restored && !clipboard_->owned(); }));
  EXPECT_EQ(clipboard_->read_text(), std::nullopt);
  auto kept = clipboard_->snapshot();
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, (ClipboardSnapshot{{"application/x-quorin-test", "later copy", "", 8}}));
  later.stop();
}

// Another client of the data control, as a clipboard manager or another program is: it tells of
// every selection it hears of (an empty one as ""), and can own the selection without ever handing
// it over, as a frozen program would. Its events are read when asked, in their order.
class DataControlClient {
 public:
  DataControlClient() {
    connection_ = WaylandConnection::open();
    if (!connection_ || !connection_->data_control() || !connection_->seat()) return;
    device_ = zwlr_data_control_manager_v1_get_data_device(connection_->data_control(), connection_->seat());
    static const zwlr_data_control_device_v1_listener listener{
        [](void*, auto*, zwlr_data_control_offer_v1*) {},
        [](void* self, auto*, zwlr_data_control_offer_v1* offer) {
          static_cast<DataControlClient*>(self)->seen_.push_back(offer ? "offer" : "");
          if (offer) zwlr_data_control_offer_v1_destroy(offer);
        },
        [](void*, auto*) {},
        [](void*, auto*, zwlr_data_control_offer_v1* offer) {
          if (offer) zwlr_data_control_offer_v1_destroy(offer);
        }};
    zwlr_data_control_device_v1_add_listener(device_, &listener, this);
    connection_->roundtrip();
  }
  ~DataControlClient() {
    for (int fd : asked_) ::close(fd);
    if (source_) zwlr_data_control_source_v1_destroy(source_);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (connection_) connection_->roundtrip();
  }
  bool ready() const { return device_ != nullptr; }
  // What was told since the last call.
  std::vector<std::string> told() {
    connection_->roundtrip();
    return std::exchange(seen_, {});
  }
  // Takes the selection with text it never writes: each reader's pipe is kept open, unanswered.
  void own_silently() {
    source_ = zwlr_data_control_manager_v1_create_data_source(connection_->data_control());
    static const zwlr_data_control_source_v1_listener listener{
        [](void* self, auto*, const char*, int fd) { static_cast<DataControlClient*>(self)->asked_.push_back(fd); },
        [](void*, auto*) {}};
    zwlr_data_control_source_v1_add_listener(source_, &listener, this);
    zwlr_data_control_source_v1_offer(source_, "text/plain;charset=utf-8");
    zwlr_data_control_device_v1_set_selection(device_, source_);
    connection_->roundtrip();
  }
  // How many readers asked for the text so far.
  std::size_t asked() {
    connection_->roundtrip();
    return asked_.size();
  }

 private:
  std::shared_ptr<WaylandConnection> connection_;
  zwlr_data_control_device_v1* device_{nullptr};
  zwlr_data_control_source_v1* source_{nullptr};
  std::vector<std::string> seen_;
  std::vector<int> asked_;
};

// Putting the user's copy back never leaves the clipboard empty on the way, not even for an
// instant: a clipboard manager that refills an empty clipboard would race the restore.
TEST_F(WaylandClipboardTest, ARestoreNeverEmptiesTheSelectionOnTheWay) {
  DataControlClient watcher;
  ASSERT_TRUE(watcher.ready());
  Child theirs({"wl-copy", "--foreground", "their copy"});
  ASSERT_TRUE(eventually([&] { return clipboard_->read_text() == "their copy"; }));
  auto before = clipboard_->snapshot();
  ASSERT_TRUE(before) << before.error();
  ASSERT_TRUE(clipboard_->write_text("dictated words", false));
  ASSERT_TRUE(eventually([&] { return !watcher.told().empty() && clipboard_->owned(); }));
  ASSERT_TRUE(clipboard_->restore(*before));
  EXPECT_EQ(output_of({"wl-paste", "-n"}), "their copy");
  EXPECT_EQ(watcher.told(), std::vector<std::string>{"offer"});
  // The user's own copy after the dictation's is not emptied either.
  ASSERT_TRUE(clipboard_->write_text("more words", false));
  EXPECT_EQ(watcher.told(), std::vector<std::string>{"offer"});
}

// An owner that never hands its copy over (a frozen program) costs the snapshot only: it is not
// taken, rather than taken in part, and the connection answers every other call meanwhile.
TEST_F(WaylandClipboardTest, AnOwnerThatNeverAnswersStallsNothingButItsSnapshot) {
  DataControlClient owner;
  ASSERT_TRUE(owner.ready());
  const auto before = clipboard_->sequence();
  owner.own_silently();
  ASSERT_TRUE(eventually([&] { return clipboard_->sequence() > before; }));
  using Clock = std::chrono::steady_clock;
  std::optional<std::expected<ClipboardSnapshot, std::string>> snapshot;
  Clock::time_point snapshot_done;
  std::thread taking([&] {
    snapshot = clipboard_->snapshot();
    snapshot_done = Clock::now();
  });
  // The snapshot waits for the owner: a round trip of the connection is answered all the same.
  ASSERT_TRUE(eventually([&] { return owner.asked() > 0; }));
  EXPECT_TRUE(connection_->call<bool>([&] { return connection_->roundtrip(); }).value_or(false));
  const auto answered = Clock::now();
  taking.join();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(*snapshot) << "a copy the owner never handed over";
  EXPECT_LT(answered, snapshot_done) << "the connection waited for the owner";
}

TEST_F(WaylandClipboardTest, PrivateCopiesAreMarkedAndMarkedCopiesReadAsEmpty) {
  ASSERT_TRUE(clipboard_->write_text("private words", true));
  auto types = output_of({"wl-paste", "-l"});
  EXPECT_NE(types.find("x-kde-passwordManagerHint"), std::string::npos) << types;
  EXPECT_EQ(output_of({"wl-paste", "-n", "-t", "x-kde-passwordManagerHint"}), "secret");
  EXPECT_EQ(output_of({"wl-paste", "-n"}), "private words");
  EXPECT_EQ(clipboard_->read_text(), std::nullopt);

  // Another program's marked content (the marker is all it offers): no text, no snapshot.
  Child marked({"wl-copy", "--foreground", "--type", "x-kde-passwordManagerHint", "secret"});
  ASSERT_TRUE(eventually([&] { return !clipboard_->owned(); }));
  EXPECT_EQ(clipboard_->read_text(), std::nullopt);
  EXPECT_FALSE(clipboard_->snapshot());
  marked.stop();

  // An empty clipboard is an empty snapshot, and restoring one empties the clipboard again.
  ASSERT_TRUE(clipboard_->write_text("words", false));
  ASSERT_TRUE(clipboard_->restore({}));
  EXPECT_FALSE(clipboard_->owned());
  auto empty = clipboard_->snapshot();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(clipboard_->read_text(), std::nullopt);
}

// A native GTK window with an entry (the desktop tool's target, on Wayland).
struct GtkTarget {
  explicit GtkTarget(const std::string& title, const char* backend = "wayland")
      : child({"env", std::string("GDK_BACKEND=") + backend, testing::desktop::desktop_tool(), "target", "--first",
               "avant ", "--title", title}) {}
  // Whether the entry comes to read `text`.
  bool shows(const std::string& text) {
    const std::string wanted = "\"text\":\"" + text + "\"";
    while (auto line = child.read_line(20s))
      if (line->find("\"changed\"") != std::string::npos && line->find(wanted) != std::string::npos) return true;
    return false;
  }
  bool ready() {
    auto line = child.read_line(testing::desktop::kReadyLimit);
    return line && line->find("\"ready\"") != std::string::npos;
  }
  Child child;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using WaylandInputTest = WaylandTest;

TEST_F(WaylandInputTest, FocusGoesBackOnRequestAndEachWindowGetsItsPasteChord) {
  auto clipboard = make_wayland_clipboard(connection_);
  auto input = make_wayland_input(connection_, nullptr, "quorin");
  ASSERT_TRUE(clipboard && input) << "the compositor lacks data control or the window list";
  connection_->start();

  GtkTarget entry("Wayland entry");
  ASSERT_TRUE(entry.ready());
  std::optional<TargetWindow> entry_window;
  ASSERT_TRUE(eventually([&] {
    entry_window = input->focused_window();
    return entry_window && input->window_title(*entry_window) == "Wayland entry";
  }));
  EXPECT_EQ(entry_window->pid, 0u) << "the compositor names no process";
  EXPECT_TRUE(input->still_exists(*entry_window));
  EXPECT_EQ(input->app_name(*entry_window), "desktop-tool");
  EXPECT_FALSE(input->modifiers_held());
  // GTK takes Ctrl+V only from a keymap with the usual modifiers: a bare one was ignored.
  ASSERT_TRUE(clipboard->write_text("mapped ", false));
  ASSERT_TRUE(input->send_paste());
  EXPECT_TRUE(entry.shows("avant mapped "));
  // The compositor names no process, but the accessibility bus finds the entry by its window.
  auto text = input->focused_text(*entry_window);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->before + text->selected + text->after, "avant mapped ");

  // A terminal whose program reads raw bytes: Ctrl+V would have given it a control character.
  quorin::testing::TempDir tmp;
  const auto out = tmp / "typed";
  const std::string dictation = "dictated into foot";
  Child foot({"foot", "--app-id", "foot", "--title", "Wayland terminal", "sh", "-c",
              "stty raw -echo; head -c " + std::to_string(dictation.size()) + " > " + out.string()});
  std::optional<TargetWindow> terminal;
  ASSERT_TRUE(eventually([&] {
    terminal = input->focused_window();
    return terminal && input->app_name(*terminal) == "foot";
  }));
  EXPECT_NE(terminal->window, entry_window->window);

  // The focus goes to the entry on request, and Ctrl+V reaches it there; then back to the terminal.
  ASSERT_TRUE(input->activate(*entry_window));
  ASSERT_TRUE(eventually([&] { return input->focused_window() == entry_window; }));
  ASSERT_TRUE(clipboard->write_text("first words", false));
  ASSERT_TRUE(input->send_paste());
  EXPECT_TRUE(entry.shows("avant mapped first words"));
  ASSERT_TRUE(input->activate(*terminal));
  ASSERT_TRUE(eventually([&] { return input->focused_window() == terminal; }));
  ASSERT_TRUE(clipboard->write_text(dictation, false));
  ASSERT_TRUE(input->send_paste());
  EXPECT_TRUE(eventually([&] { return read_file(out) == dictation; })) << read_file(out);
  // The program ended with its input, and the terminal's window with it: never taken for another.
  EXPECT_TRUE(eventually([&] { return !input->still_exists(*terminal); }));
  EXPECT_FALSE(input->window_title(*terminal));
  foot.wait();
  EXPECT_TRUE(input->still_exists(*entry_window));
}

// A window open before the program started (at login, after an update) is in the list as well:
// the compositor tells of the windows it has once the list is bound, and what start-up reads from
// the compositor before the list is made must not let that first report pass unheard.
TEST_F(WaylandInputTest, AWindowOpenBeforeTheStartIsKnown) {
  GtkTarget entry("Entry open before");
  ASSERT_TRUE(entry.ready());
  auto focused_title = [](SyntheticInput& input) {
    auto window = input.focused_window();
    return window ? input.window_title(*window).value_or("") : "";
  };
  {
    // Mapped and focused, as another client of the compositor sees it.
    auto earlier = make_wayland_input(connection_, nullptr, "quorin");
    ASSERT_TRUE(earlier);
    connection_->start();
    ASSERT_TRUE(eventually([&] { return focused_title(*earlier) == "Entry open before"; }));
  }
  auto connection = WaylandConnection::open();
  ASSERT_TRUE(connection);
  auto clipboard = make_wayland_clipboard(connection);
  auto input = make_wayland_input(connection, nullptr, "quorin");
  ASSERT_TRUE(clipboard && input);
  connection->start();
  EXPECT_TRUE(eventually([&] { return focused_title(*input) == "Entry open before"; }));
}

// An X11 program under XWayland is one of the compositor's windows too: the same chord reaches it,
// and the compositor hands it the clipboard while it has the focus.
TEST_F(WaylandInputTest, AnX11WindowUnderXWaylandGetsThePasteToo) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the compositor's XWayland";
  auto clipboard = make_wayland_clipboard(connection_);
  auto input = make_wayland_input(connection_, nullptr, "quorin");
  ASSERT_TRUE(clipboard && input);
  connection_->start();
  GtkTarget x11("XWayland entry", "x11");
  ASSERT_TRUE(x11.ready());
  std::optional<TargetWindow> window;
  ASSERT_TRUE(eventually([&] {
    window = input->focused_window();
    return window && input->window_title(*window) == "XWayland entry";
  }));
  ASSERT_TRUE(clipboard->write_text("through XWayland", false));
  ASSERT_TRUE(input->send_paste());
  EXPECT_TRUE(x11.shows("avant through XWayland"));
}

}  // namespace
}  // namespace quorin::platform::linux_desktop
