// The Win32 window layer on the real window system (run under Wine here):
// posting across threads through the message loop, controls, timers, the
// clipboard round trip and refused links.
#include <windows.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ui/layer/win32/layer_win32.h"

namespace {

using namespace ui::layer;

// Message 1030 ends the loop with code 7, and the first timer tick ends it with code 3, so each
// loop test stops without a deadline.
struct LoopEvents : WindowEvents {
  Layer* layer = nullptr;
  std::vector<std::pair<std::uintptr_t, std::string>> posted;
  int timerTicks = 0;
  std::string reason;
  int reasonAsked = 0, ended = 0;
  std::string endSessionReason(Handle) override {
    ++reasonAsked;
    return reason;
  }
  void onEndSession(Handle) override { ++ended; }
  void onPosted(Handle, Posted& p) override {
    if (p.message == 1030) {
      layer->quit(7);
      return;
    }
    posted.emplace_back(p.word, p.text());
  }
  void onTimer(Handle w, int id) override {
    ++timerTicks;
    // Killing the timer before quitting means that only one tick is counted.
    layer->killTimer(w, id);
    layer->quit(3);
  }
};

class UiWin32Layer : public ::testing::Test {
 protected:
  // The skip happens before any window is made, which is why the subclass checks IsSkipped before
  // it builds its own frame.
  void SetUp() override {
    // Wine makes windows only with a display; unit_windows_ui runs these
    // cases on the test display, the display-less whole-program run skips them.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    layer = win32::NewWin32Layer();
    events.layer = layer.get();
    // Classes outlive a test; a second registration is refused and harmless.
    layer->registerClass(WindowClass{"MarloLayerTest", Color{244, 248, 252}, 0});
    auto w = layer->createWindow(WindowDesc{WindowKind::Frame, "MarloLayerTest", "layer test", 0, Rect::At(0, 0, 300, 200)},
                                 &events);
    ASSERT_TRUE(w.ok()) << w.error().Text();
    main = *w;
  }
  void TearDown() override {
    // Some tests destroy main themselves, so it is destroyed here only if it still exists.
    if (layer && layer->isWindow(main)) layer->destroyWindow(main);
  }

  std::unique_ptr<Layer> layer;
  LoopEvents events;
  Handle main = 0;
};

TEST_F(UiWin32Layer, PostsFromSeveralThreadsReachTheLoopInOrderPerThreadWithTheirTexts) {
  constexpr int kThreads = 3, kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ASSERT_TRUE(layer->post(main, 1026, static_cast<std::uintptr_t>(t), std::make_unique<TextPayload>("行 " + std::to_string(i))));
      }
    });
  }
  for (auto& th : threads) th.join();
  // Every worker has been joined before the stop message is posted from this thread, so all 600
  // posts are queued ahead of it and must arrive before run returns 7.
  layer->post(main, 1030, 0, nullptr);
  EXPECT_EQ(layer->run(), 7);

  ASSERT_EQ(events.posted.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::map<std::uintptr_t, int> next;
  for (const auto& [t, text] : events.posted) {
    // The texts carry Chinese characters, so this also checks that UTF-8 payloads survive the trip
    // through the message loop unchanged.
    EXPECT_EQ(text, "行 " + std::to_string(next[t])) << "thread " << t;
    ++next[t];
  }
}

TEST_F(UiWin32Layer, APostToAWindowThatIsGoneFails) {
  Handle gone = main;
  layer->destroyWindow(main);
  EXPECT_FALSE(layer->isWindow(gone));
  // Handle equality gives no protection: the stale handle is refused because the window no longer
  // exists.
  EXPECT_FALSE(layer->post(gone, 1026, 0, std::make_unique<TextPayload>("lost")));
}

TEST_F(UiWin32Layer, ATimerTicksThroughTheLoop) {
  ASSERT_TRUE(layer->setTimer(main, 1, base::Millis(10)));
  EXPECT_EQ(layer->run(), 3);
  EXPECT_EQ(events.timerTicks, 1);
}

TEST_F(UiWin32Layer, ControlsKeepTextStateAndItems) {
  // The edit starts with Chinese text and extra style flags; text must read back exactly, and
  // rectIn must report the rectangle asked for.
  Handle edit = layer->createControl(main, ControlDesc{ControlClass::Edit, "服务器", Rect::At(10, 20, 120, 24), 2104, 0, kClientEdge | kTabStop});
  Handle check = layer->createControl(main, ControlDesc{ControlClass::CheckBox, "Kill switch", Rect::At(10, 50, 120, 20), 2703});
  Handle list = layer->createControl(main, ControlDesc{ControlClass::DropDownList, "", Rect::At(10, 80, 120, 200), 2205});
  ASSERT_NE(edit, 0u);
  ASSERT_NE(check, 0u);
  ASSERT_NE(list, 0u);

  EXPECT_EQ(layer->findControl(main, 2104), edit);
  EXPECT_EQ(layer->findControl(main, 9999), 0u);
  EXPECT_EQ(layer->parentOf(edit), main);
  EXPECT_EQ(layer->text(edit), "服务器");
  layer->setText(edit, "https://gw.example.com");
  EXPECT_EQ(layer->text(edit), "https://gw.example.com");
  EXPECT_EQ(layer->rectIn(edit, main), Rect::At(10, 20, 120, 24));

  layer->setChecked(check, true);
  EXPECT_TRUE(layer->isChecked(check));
  layer->enable(check, false);
  EXPECT_FALSE(layer->isEnabled(check));

  EXPECT_EQ(layer->listAdd(list, "东京 1"), 0);
  EXPECT_EQ(layer->listAdd(list, "Tokyo 2"), 1);
  // An index of −1 means nothing is selected; listAdd returns indices in the order items are
  // added.
  EXPECT_EQ(layer->listSelection(list), -1);
  layer->listSelect(list, 1);
  EXPECT_EQ(layer->listSelection(list), 1);
  EXPECT_EQ(layer->listItem(list, 0), "东京 1");
  layer->listClear(list);
  EXPECT_EQ(layer->listCount(list), 0);

  Handle log = layer->createControl(main, ControlDesc{ControlClass::LogView, "", Rect::At(0, 0, 200, 100), 2400});
  layer->appendText(log, "[Info] one\r\n");
  layer->appendText(log, "[Info] two\r\n");
  // appendText adds to the end of the existing text rather than replacing it, and the CR LF line
  // ends are kept.
  EXPECT_EQ(layer->text(log), "[Info] one\r\n[Info] two\r\n");
}

TEST_F(UiWin32Layer, APanelIsParkedOutsideItsParentAndComesBack) {
  WindowDesc parkingDesc;
  parkingDesc.kind = WindowKind::Parking;
  auto parking = layer->createWindow(parkingDesc, nullptr);
  ASSERT_TRUE(parking.ok()) << parking.error().Text();
  layer->registerClass(WindowClass{"MarloLayerTestPanel", Color{244, 248, 252}, 0});
  auto panel = layer->createWindow(WindowDesc{WindowKind::Panel, "MarloLayerTestPanel", "", main, Rect::At(0, 52, 200, 100)},
                                   &events);
  ASSERT_TRUE(panel.ok()) << panel.error().Text();
  Handle edit = layer->createControl(*panel, ControlDesc{ControlClass::Edit, "x", Rect::At(0, 0, 50, 20), 2104});
  // Reparenting moves the panel's children with it, so the edit is still found under the panel
  // once it is back under main.
  layer->setParent(*panel, *parking);
  EXPECT_EQ(layer->parentOf(*panel), *parking);
  layer->setParent(*panel, main);
  EXPECT_EQ(layer->parentOf(*panel), main);
  EXPECT_EQ(layer->findControl(*panel, 2104), edit);
  // The panel is back under main by then, so only the empty parking window is destroyed here.
  layer->destroyWindow(*parking);
}

TEST_F(UiWin32Layer, ClipboardTextRoundTrips) {
  ASSERT_TRUE(layer->openClipboard(main));
  EXPECT_TRUE(layer->emptyClipboard());
  EXPECT_TRUE(layer->setClipboardText("[Info] 连接\r\n[Error] two"));
  // The text is read back after the clipboard is closed; clipboardText takes the window and does
  // not rely on an open clipboard.
  layer->closeClipboard();
  EXPECT_EQ(layer->clipboardText(main), "[Info] 连接\r\n[Error] two");
}

TEST_F(UiWin32Layer, LinksOtherThanHttpsAreRefusedWithoutReachingTheSystem) {
  // File, UNC and drive paths are all refused, and openURL returns false for each of them.
  EXPECT_FALSE(layer->openURL("file:///C:/windows/system32/calc.exe"));
  EXPECT_FALSE(layer->openURL("\\\\server\\share\\setup.exe"));
  EXPECT_FALSE(layer->openURL("C:\\windows\\notepad.exe"));
}

// The tool pop-up is sized by its client area; a custom-drawn child is
// found by its control id.
TEST_F(UiWin32Layer, AToolPopupGetsTheClientSizeAskedForAndAChildItsId) {
  layer->registerClass(WindowClass{"MarloLayerTestPopup", Color{244, 248, 252}, 0});
  layer->registerClass(WindowClass{"MarloLayerTestDrawn", std::nullopt, 0});
  LoopEvents popupEvents;
  WindowDesc d;
  d.kind = WindowKind::ToolPopup;
  d.className = "MarloLayerTestPopup";
  d.title = "popup";
  d.parent = main;
  d.rect = Rect::At(50, 60, 520, 430);
  d.visible = true;
  auto popup = layer->createWindow(d, &popupEvents);
  ASSERT_TRUE(popup.ok()) << popup.error().Text();
  // The size in d.rect is used as the client area; the outer rectangle keeps the asked-for
  // top-left corner, and the frame makes it wider than 520.
  EXPECT_EQ(layer->clientSize(*popup), (Size{520, 430}));
  Rect outer = layer->screenRect(*popup);
  EXPECT_EQ((Point{outer.left, outer.top}), (Point{50, 60}));
  EXPECT_GT(outer.width(), 520);  // the thin frame
  EXPECT_EQ(layer->parentOf(*popup), main);

  WindowDesc c;
  c.kind = WindowKind::Child;
  c.className = "MarloLayerTestDrawn";
  c.parent = *popup;
  c.rect = Rect::At(16, 80, 488, 220);
  c.visible = true;
  // The child's id is what findControl looks up, and a child with no frame gets a client size
  // equal to the rectangle asked for.
  c.id = 2500;
  auto drawn = layer->createWindow(c, &popupEvents);
  ASSERT_TRUE(drawn.ok()) << drawn.error().Text();
  EXPECT_EQ(layer->findControl(*popup, 2500), *drawn);
  EXPECT_EQ(layer->clientSize(*drawn), (Size{488, 220}));
  layer->destroyWindow(*popup);
}

// The end of the user's session: agreed to at once, the work done only
// when it really ends (not when another program cancelled it).
TEST_F(UiWin32Layer, TheEndOfTheSessionIsAgreedToAndHandledOnlyWhenItHappens) {
  HWND hwnd = reinterpret_cast<HWND>(main);
  events.reason = "restoring the network";
  // The query returns TRUE and calls endSessionReason once.
  EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_EQ(events.reasonAsked, 1);
  SendMessageW(hwnd, WM_ENDSESSION, FALSE, 0);
  // WM_ENDSESSION with FALSE means the end was cancelled, so onEndSession is not called.
  EXPECT_EQ(events.ended, 0);
  EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  // Only a WM_ENDSESSION with TRUE runs the end-of-session work, and the window stays alive
  // afterwards.
  EXPECT_EQ(events.ended, 1);
  EXPECT_TRUE(layer->isWindow(main));
}

// What the shell's handlers leave to the system's default handling, and
// what the layer keeps from reaching the system.
struct EdgeEvents : WindowEvents {
  // handleWheel is what onMouseWheel returns, so false leaves the wheel to default handling.
  bool handleWheel = false;
  std::vector<int> wheels;
  int taskbarStarts = 0;
  bool onMouseWheel(Handle, int delta) override {
    wheels.push_back(delta);
    return handleWheel;
  }
  void onTaskbarCreated(Handle) override { ++taskbarStarts; }
  // Both handlers throw, to show that exceptions do not get out of the layer's window procedure.
  void onCommand(Handle, int, int) override { throw std::runtime_error("a handler failed"); }
  bool onClose(Handle) override { throw std::runtime_error("a close handler failed"); }
};

class UiWin32Edges : public UiWin32Layer {
 protected:
  void SetUp() override {
    UiWin32Layer::SetUp();
    // The base may have skipped the test for lack of a display and left layer null, so nothing
    // more is created then.
    if (IsSkipped()) return;
    layer->registerClass(WindowClass{"MarloLayerTestEdges", Color{244, 248, 252}, 0});
    WindowDesc d;
    d.kind = WindowKind::Frame;
    d.className = "MarloLayerTestEdges";
    d.title = "edges";
    d.rect = Rect::At(20, 20, 400, 300);
    auto w = layer->createWindow(d, &top);
    ASSERT_TRUE(w.ok()) << w.error().Text();
    frame = *w;
    // The top frame handles every wheel it gets, so the wheel goes no further than the frame.
    top.handleWheel = true;
  }
  void TearDown() override {
    if (layer && layer->isWindow(frame)) layer->destroyWindow(frame);
    UiWin32Layer::TearDown();
  }
  // Reads the real window style, so the WS_VSCROLL checks look at the system's state and not at
  // the layer's own view of it.
  static LONG_PTR style(Handle w) { return GetWindowLongPtrW(reinterpret_cast<HWND>(w), GWL_STYLE); }
  EdgeEvents top, panelEvents;
  Handle frame = 0;
};

TEST_F(UiWin32Edges, AWheelAPanelLeavesAloneReachesItsParentAsDefaultHandlingWould) {
  layer->registerClass(WindowClass{"MarloLayerTestPanel", Color{244, 248, 252}, 0});
  auto panel = layer->createWindow(WindowDesc{WindowKind::Panel, "MarloLayerTestPanel", "", frame, Rect::At(0, 0, 300, 200)},
                                   &panelEvents);
  ASSERT_TRUE(panel.ok()) << panel.error().Text();
  layer->show(*panel, ShowCommand::Show);
  // A label of the panel: a control whose own handling is the default one.
  Handle label = layer->createControl(*panel, ControlDesc{ControlClass::Static, "x", Rect::At(0, 0, 80, 20), 2105});
  ASSERT_NE(label, 0u);
  // The wheel delta goes in the high word of wParam; −120 is packed as its WORD value and must
  // come back as −120.
  SendMessageW(reinterpret_cast<HWND>(*panel), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
  SendMessageW(reinterpret_cast<HWND>(label), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  EXPECT_EQ(panelEvents.wheels, (std::vector<int>{-120, 120}));
  // The panel returns false for both wheels, so both reach the frame: the label's wheel through
  // the panel, then from the panel to the frame.
  EXPECT_EQ(top.wheels, (std::vector<int>{-120, 120}));
}

TEST_F(UiWin32Edges, PlacingTheFrameChangesOnlyItsScrollBar) {
  Rect place = Rect::At(40, 30, 420, 320);
  layer->placeFrame(frame, place, true);  // hidden, as in the tray
  EXPECT_FALSE(IsWindowVisible(reinterpret_cast<HWND>(frame)));
  // The third argument sets or clears WS_VSCROLL; a hidden frame stays hidden while it is placed.
  EXPECT_TRUE(style(frame) & WS_VSCROLL);
  EXPECT_EQ(layer->screenRect(frame), place);

  layer->show(frame, ShowCommand::Show);
  layer->enable(frame, false);
  layer->placeFrame(frame, place, false);
  // A disabled frame stays disabled through placement.
  EXPECT_FALSE(layer->isEnabled(frame));
  EXPECT_FALSE(style(frame) & WS_VSCROLL);

  layer->enable(frame, true);
  layer->show(frame, ShowCommand::Minimize);
  ASSERT_TRUE(IsIconic(reinterpret_cast<HWND>(frame)));
  Rect later = Rect::At(60, 50, 420, 320);
  layer->placeFrame(frame, later, true);
  // A minimized frame stays minimized; the new rectangle becomes its restored position, which
  // Restore then brings back.
  EXPECT_TRUE(IsIconic(reinterpret_cast<HWND>(frame)));
  EXPECT_TRUE(style(frame) & WS_VSCROLL);
  layer->show(frame, ShowCommand::Restore);
  EXPECT_EQ(layer->screenRect(frame), later);
}

TEST_F(UiWin32Edges, AHandlersExceptionStopsAtTheLayerAndAFailedCloseKeepsTheWindow) {
  HWND hwnd = reinterpret_cast<HWND>(frame);
  // Both sends return 0 although the handlers threw, and the failed close leaves the window in
  // place.
  EXPECT_EQ(SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(2110, 0), 0), 0);
  EXPECT_EQ(SendMessageW(hwnd, WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(layer->isWindow(frame));
}

TEST_F(UiWin32Edges, TheTaskbarsStartReachesTheWindowAlsoWithoutAnIcon) {
  UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  ASSERT_NE(taskbarCreated, 0u);
  // TaskbarCreated is a registered message; the frame gets onTaskbarCreated even though it never
  // added a tray icon.
  SendMessageW(reinterpret_cast<HWND>(frame), taskbarCreated, 0, 0);
  EXPECT_EQ(top.taskbarStarts, 1);
}

}  // namespace
