// The headless window layer: what tests of the shell rely on it for.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "fakes/fake_time.h"
#include "ui/layer/headless/headless_layer.h"

namespace {

using namespace ui::layer;
using ui::layer::headless::Answer;
using ui::layer::headless::HeadlessLayer;

// Records what reaches a window.
struct Recorder : WindowEvents {
  // Commands, timers and destruction go into one text log in order; posts go into a separate list
  // of (word, payload text) pairs.
  std::vector<std::string> seen;
  std::vector<std::pair<std::uintptr_t, std::string>> posted;
  void onCommand(Handle, int id, int code) override { seen.push_back("command " + std::to_string(id) + "/" + std::to_string(code)); }
  void onTimer(Handle, int id) override { seen.push_back("timer " + std::to_string(id)); }
  void onPosted(Handle, Posted& p) override { posted.emplace_back(p.word, p.text()); }
  void onDestroy(Handle) override { seen.push_back("destroy"); }
  // Both handlers return true; the painting test expects the erase fill to be recorded before this
  // text.
  bool onPaint(Handle, Canvas& c) override {
    c.text("hello", Rect{0, 0, 100, 20}, kTextSingleLine, 0, Color{1, 2, 3});
    return true;
  }
  bool onEraseBackground(Handle, Canvas& c) override {
    c.fill(Rect{0, 0, 100, 100}, Color{9, 9, 9});
    return true;
  }
};

struct Fixture : ::testing::Test {
  fakes::FakeTime time;
  // The same fake clock is passed for both of the layer's time sources.
  HeadlessLayer layer{time, time};
  Recorder events;
  Handle main = 0;

  void SetUp() override {
    // registerClass yields something false on success, so the assertion fails only if it reports
    // an error.
    ASSERT_FALSE(layer.registerClass(WindowClass{"Main", Color{1, 1, 1}, 0}));
    auto w = layer.createWindow(WindowDesc{WindowKind::Frame, "Main", "title", 0, Rect::At(0, 0, 580, 480), false, true},
                                &events);
    ASSERT_TRUE(w.ok());
    main = *w;
  }
};

using UiHeadlessLayer = Fixture;

TEST_F(UiHeadlessLayer, PostsFromSeveralThreadsArriveInOrderPerThread) {
  constexpr int kThreads = 4, kPerThread = 500;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();  // start together, interleave
      for (int i = 0; i < kPerThread; ++i) {
        layer.post(main, 1025, static_cast<std::uintptr_t>(t), std::make_unique<TextPayload>(std::to_string(i)));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(events.posted.size(), 0u) << "nothing is handled before the test pumps";
  // pump returns the number of messages it delivered: 4 × 500 = 2000 here.
  EXPECT_EQ(layer.pump(), static_cast<std::size_t>(kThreads * kPerThread));

  std::map<std::uintptr_t, int> next;
  for (const auto& [thread, text] : events.posted) {
    // The word carries the thread number and the text carries the index, so each thread's texts
    // must run 0, 1, 2 … with no gap.
    EXPECT_EQ(std::stoi(text), next[thread]) << "thread " << thread;
    next[thread] = std::stoi(text) + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread);
  // post is allowed from any thread, so none of these calls is recorded as a violation.
  EXPECT_TRUE(layer.violations().empty());
}

// Counts destructor runs, which lets the tests see when the layer lets go of a payload.
struct CountedPayload : Payload {
  explicit CountedPayload(int* freed) : freed(freed) {}
  ~CountedPayload() override { ++*freed; }
  int* freed;
};

TEST_F(UiHeadlessLayer, APostToAWindowThatIsGoneIsDroppedAndItsPayloadFreed) {
  int freed = 0;
  // A post to handle 0 fails at once and frees its payload inside the call.
  EXPECT_FALSE(layer.post(0, 1025, 0, std::make_unique<CountedPayload>(&freed)));
  EXPECT_EQ(freed, 1);
  EXPECT_TRUE(layer.post(main, 1025, 0, std::make_unique<CountedPayload>(&freed)));
  layer.destroyWindow(main);
  layer.pump();
  // The post was queued before the window was destroyed; pump drops it, frees the payload (freed
  // reaches 2), and never calls onPosted.
  EXPECT_EQ(freed, 2);
  EXPECT_TRUE(events.posted.empty());
}

TEST_F(UiHeadlessLayer, TimersTickOnTheFakeClockOnePendingTickAtATime) {
  ASSERT_TRUE(layer.setTimer(main, 1, base::Millis(1000)));
  time.Advance(base::Millis(999));
  EXPECT_EQ(layer.pump(), 0u);
  time.Advance(base::Millis(1));
  EXPECT_EQ(layer.pump(), 1u);
  // Ticks that fall due while nobody pumps merge into one, as the system's do.
  time.Advance(base::Millis(3000));
  // The 3000 ms cover three periods, but only one tick is delivered for them.
  EXPECT_EQ(layer.pump(), 1u);
  layer.killTimer(main, 1);
  time.Advance(base::Millis(5000));
  // After killTimer no more ticks arrive, so the log holds exactly the two ticks.
  EXPECT_EQ(layer.pump(), 0u);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"timer 1", "timer 1"}));
}

TEST_F(UiHeadlessLayer, QuestionsAreAnsweredFromTheScriptAndPostsGoOnWhileOneIsOpen) {
  // The second answer runs its callback while its box is open; the post and pump inside it show
  // that delivery goes on during a question.
  layer.scriptAnswers({Answer{true, nullptr}, Answer{false, [&] {
                                                 layer.post(main, 1026, 7, nullptr);
                                                 layer.pump();
                                               }}});
  EXPECT_TRUE(layer.askYesNo(main, "Reconnect?", "Question"));
  EXPECT_FALSE(layer.askYesNo(main, "Install?", "Question"));
  ASSERT_EQ(events.posted.size(), 1u);
  EXPECT_EQ(events.posted[0].first, 7u);
  // A question the script did not expect answers no and is marked.
  EXPECT_FALSE(layer.askYesNo(main, "Unexpected?", "Question"));
  layer.messageBox(main, "Done", "Notice", BoxKind::Information);

  const auto& boxes = layer.boxes();
  // All four boxes are recorded in order: two scripted questions, one unscripted question and one
  // plain message box.
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].text, "Reconnect?");
  EXPECT_TRUE(boxes[0].answer);
  EXPECT_TRUE(boxes[1].scripted);
  EXPECT_FALSE(boxes[2].scripted);
  EXPECT_EQ(boxes[3].kind, BoxKind::Information);
  EXPECT_FALSE(boxes[3].question);
}

TEST_F(UiHeadlessLayer, ControlsAreFoundByIdAmongDirectChildrenOnly) {
  ASSERT_FALSE(layer.registerClass(WindowClass{"Panel", std::nullopt, 0}));
  // The panel uses the same Recorder, so a click on its check box lands in events.seen.
  Handle panel = *layer.createWindow(WindowDesc{WindowKind::Panel, "Panel", "", main, Rect::At(0, 52, 564, 400)}, &events);
  Handle check = layer.createControl(panel, ControlDesc{ControlClass::CheckBox, "Kill switch", Rect::At(10, 10, 100, 20), 2703});
  WindowDesc parkingSpec;
  parkingSpec.kind = WindowKind::Parking;
  Handle parking = *layer.createWindow(parkingSpec, nullptr);

  EXPECT_EQ(layer.findControl(panel, 2703), check);
  EXPECT_EQ(layer.findControl(main, 2703), 0u);
  // The check box's 10,10 inside the panel, which starts at y 52, comes out as 10,62 in main's
  // coordinates.
  EXPECT_EQ(layer.rectIn(check, main), Rect::At(10, 62, 100, 20));

  layer.click(check);
  EXPECT_TRUE(layer.isChecked(check));
  // A click toggles the check box and sends a command with its id and code 0.
  EXPECT_EQ(events.seen.back(), "command 2703/0");

  // A hidden panel parked under the message-only window is out of sight.
  layer.show(panel, ShowCommand::Show);
  EXPECT_TRUE(layer.isVisible(check));
  layer.setParent(panel, parking);
  EXPECT_FALSE(layer.isVisible(check));
  // The check box is the parking window's grandchild, and the search covers direct children only,
  // so it is not found.
  EXPECT_EQ(layer.findControl(parking, 2703), 0u);

  // Destroying the main window destroys what it holds, not what is parked.
  Handle label = layer.createControl(main, ControlDesc{ControlClass::Static, "x", Rect::At(0, 0, 10, 10), 2111});
  layer.destroyWindow(main);
  EXPECT_FALSE(layer.isWindow(main) || layer.isWindow(label));
  // The panel hangs under the parking window now, so its check box survives main's destruction,
  // while main's own label does not.
  EXPECT_TRUE(layer.isWindow(check));
}

TEST_F(UiHeadlessLayer, CallsFromAnotherThreadThanTheUIThreadAreRecorded) {
  std::thread([&] {
    layer.post(main, 1025, 0, nullptr);  // allowed
    layer.setText(main, "from a task");  // not allowed
  }).join();
  // Only the call that is not allowed is recorded, by its method name; the post from the worker
  // thread is not.
  EXPECT_EQ(layer.violations(), (std::vector<std::string>{"setText"}));
}

TEST_F(UiHeadlessLayer, PaintingIsRecordedEraseFirst) {
  auto canvas = layer.paint(main);
  ASSERT_EQ(canvas.ops.size(), 2u);
  EXPECT_EQ(canvas.ops[0].kind, headless::DrawOp::Kind::Fill);
  EXPECT_EQ(canvas.ops[0].color, (Color{9, 9, 9}));
  EXPECT_EQ(canvas.texts(), (std::vector<std::string>{"hello"}));
  // The fixed metric: narrow characters half the font height, CJK the full height.
  Font f = layer.createFont(-12, 400, "Segoe UI");
  // With a −12 font the height is 12; each narrow character is 6 wide, so "EN" is 12; each CJK
  // character is 12 wide, so "中文" is 24.
  EXPECT_EQ(canvas.measure("EN", f, kTextSingleLine), (Size{12, 12}));
  EXPECT_EQ(canvas.measure("中文", f, kTextSingleLine), (Size{24, 12}));
}

TEST_F(UiHeadlessLayer, TrayIconComesBackAfterTheTaskbarRestartsAndTipsAreCutToTheirField) {
  std::string longTip(200, 'x');
  ASSERT_TRUE(layer.trayAdd(TrayIcon{main, 1, longTip, std::nullopt}));
  // The 200-character tip is cut to the 127-unit tray field.
  EXPECT_EQ(layer.trayState().tip.size(), 127u);
  EXPECT_FALSE(layer.trayAdd(TrayIcon{main, 1, "again", std::nullopt})) << "one icon per window";

  layer.restartTaskbar();
  EXPECT_TRUE(layer.trayState().present);
  // The restart re-adds the icon, so adds counts the first add plus one more.
  EXPECT_EQ(layer.trayState().adds, 2);

  // A change to an icon the system lost adds it again.
  ASSERT_TRUE(layer.trayDelete(main));
  // The icon was deleted, yet trayModify succeeds by adding it again, with the new tip.
  EXPECT_TRUE(layer.trayModify(TrayIcon{main, 1, "NIMBAR", std::nullopt}));
  EXPECT_TRUE(layer.trayState().present);
  EXPECT_EQ(layer.trayState().tipText(), "NIMBAR");
}

}  // namespace
