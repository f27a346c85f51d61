// Auto-booking through the real window: ticks, the booking in the tick that
// sees the slot open, the patient chosen meanwhile, the stop, a session the
// portal forgot, the status line, a release time, a crawl beside it.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/stamp.h"
#include "window_fixture.h"

namespace quilora::test {
namespace {

// Ticks run by the test alone: what each tick does, and the state the window
// is in while the tick's message box is open.
TEST_F(WindowBooking, EachTickOfAnAutoBooking) {
    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 1000000);
    window->Worker().SetCadence(std::chrono::hours(1)); // no tick but the test's own
    struct Seen {
        bool timer, busy, stop;
    };
    std::map<std::string, Seen> seen;
    boxes.watch = [&](const MessageRequest& r) {
        seen[r.text] = {window->order.Ticking(), window->order.OrderBusy(), window->order.StopPending()};
    };

    Arm();
    window->Worker().TickNow(); // not yet released: nothing changes
    Settle();
    EXPECT_EQ(Polls(sn), 1);
    EXPECT_TRUE(window->order.Ticking() && window->order.OrderBusy() && !window->order.StopPending());

    Click(window->btnOrder); // Yes to the busy question: the stop
    Settle();                // acts at once, without a poll
    EXPECT_EQ(Polls(sn), 1);
    EXPECT_EQ(boxes.Count(kStopped), 0) << "what the user asked for needs no box";
    EXPECT_EQ(StatusLine(*window), "已停止自动预约");
    EXPECT_TRUE(Idle());

    Arm();
    portal->ReleaseAt(sn, std::chrono::system_clock::now());
    portal->ClearRequestLog();
    window->Worker().TickNow(); // opens: the booking runs inside this very tick
    Settle();
    ASSERT_EQ(boxes.Count(kBooked), 1) << ::testing::PrintToString(boxes.Texts());
    EXPECT_FALSE(seen[kBooked].timer || seen[kBooked].busy || seen[kBooked].stop);
    EXPECT_EQ(TailFromFirstPoll(sn),
              (std::vector<std::string>{"/Action/NumberWater.ashx 2", "/Action/NumberWater.ashx 4",
                                        "/Action/RegCheck.ashx", "/Action/Register.ashx"}));
    EXPECT_TRUE(Idle());
}

TEST_F(WindowBooking, AutoBookingBooksInTheTickThatSeesTheSlotOpen) {
    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 3);
    Arm();
    ASSERT_TRUE(WaitForHint(kBooked)) << ::testing::PrintToString(boxes.Texts());
    EXPECT_TRUE(Idle());

    // Three answers "not yet", the fourth poll finds the numbers; the booking follows at once.
    const std::vector<std::string> expected = {"/Action/NumberWater.ashx 2", "/Action/NumberWater.ashx 2",
                                               "/Action/NumberWater.ashx 2", "/Action/NumberWater.ashx 2",
                                               "/Action/NumberWater.ashx 4", "/Action/RegCheck.ashx",
                                               "/Action/Register.ashx"};
    EXPECT_EQ(TailFromFirstPoll(sn), expected);
    ASSERT_EQ(portal->Bookings().size(), 1u);
    EXPECT_EQ(portal->Bookings()[0].sn, sn);

    const std::string log = Log();
    std::size_t notYet = 0;
    for (std::size_t at = log.find("|未放号|"); at != std::string::npos; at = log.find("|未放号|", at + 1))
        ++notYet;
    EXPECT_EQ(notYet, 3u);
    EXPECT_FALSE(boxes.AnyError());
}

TEST_F(WindowBooking, PatientChosenWhileArmedIsTheOneBooked) {
    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 3);
    Arm();
    const auto buttons = window->rgpUser->findChildren<QRadioButton*>();
    ASSERT_EQ(buttons.size(), 3);
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    ASSERT_EQ(window->rgpUser->ItemIndex(), 1);

    ASSERT_TRUE(WaitForHint(kBooked));
    const std::string second = std::to_string(account().patients[1].clinicNumber);
    EXPECT_EQ(Requests("/Action/RegCheck.ashx").back().Param("mid"), second);
    EXPECT_EQ(Requests("/Action/Register.ashx").back().Param("memberid"), second);
    ASSERT_EQ(portal->Bookings().size(), 1u);
    EXPECT_EQ(portal->Bookings()[0].clinicNumber, account().patients[1].clinicNumber);
}

TEST_F(WindowBooking, RefreshWhileArmedKeepsPollingTheArmedSlot) {
    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 4);
    Arm();
    ASSERT_TRUE(WaitFor([&] { return Polls(sn) >= 1; }));

    Click(window->btnRefreshData);
    EXPECT_GT(window->lvLog->RowCount(), 0);
    EXPECT_EQ(window->lvLog->SelectedIndex(), -1);
    ASSERT_EQ(window->order.watchSlots.size(), 1u);
    EXPECT_EQ(window->order.watchSlots[0].slot.sn, sn) << "the engine keeps its own copy of the slot";

    ASSERT_TRUE(WaitForHint(kBooked));
    EXPECT_EQ(Polls(sn), 5);
    ASSERT_EQ(portal->Bookings().size(), 1u);
    EXPECT_EQ(portal->Bookings()[0].sn, sn);
}

// Release day: the first number lists after the release are "Server Too Busy".
class BusyAtReleaseBooking : public WindowBooking {
protected:
    PortalOptions PortalOptionsOfTest() const override {
        PortalOptions o = Options();
        o.busyAfterRelease = 3;
        return o;
    }
};

TEST_F(BusyAtReleaseBooking, BookedExactlyOnceThroughTheOverloadAndTheUserIsToldAtOnce) {
    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 2);
    Arm();
    ASSERT_TRUE(WaitFor([&] { return Polls(sn) >= 1; }));
    const std::string patient = window->rgpUser->Caption(window->rgpUser->ItemIndex());
    EXPECT_TRUE(StartsWith(StatusLine(*window), "自动预约中：" + patient + " ")) << StatusLine(*window);
    EXPECT_NE(StatusLine(*window).find("已查询 "), std::string::npos) << StatusLine(*window);
    EXPECT_NE(StatusLine(*window).find(" · 已等待 00:00:"), std::string::npos) << StatusLine(*window);
    EXPECT_TRUE(window->btnStopAuto->isVisible());
    Render(*window, "armed");

    ASSERT_TRUE(WaitForHint(kBooked)) << ::testing::PrintToString(boxes.Texts());
    Render(*window, "booked");
    EXPECT_EQ(boxes.shown.size(), 3u) << "the order's two questions, then the outcome";
    ASSERT_EQ(portal->Bookings().size(), 1u);
    EXPECT_EQ(portal->Bookings()[0].sn, sn);
    EXPECT_EQ(Requests("/Action/Register.ashx").size(), 1u);
    int busy = 0;
    for (const auto& e : Requests("/Action/NumberWater.ashx"))
        busy += e.fault == "busy";
    EXPECT_EQ(busy, 3);
    // Attention first, then the box of the outcome.
    ASSERT_EQ(attention.size(), 1u);
    EXPECT_EQ(attention[0].first.title, "自动预约成功");
    EXPECT_EQ(attention[0].second, 2u);
    EXPECT_TRUE(StartsWith(attention[0].first.text, "已预约成功：" + patient)) << attention[0].first.text;
    EXPECT_TRUE(StartsWith(StatusLine(*window), "已预约成功：")) << StatusLine(*window);
    EXPECT_FALSE(window->btnStopAuto->isVisible());
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(boxes.AnyError());
}

// The portal restarts while armed: every poll is the sign-in page until the
// window signs in again, silently, and books.
TEST_F(WindowBooking, ASessionForgottenWhileArmedIsSignedInAgainAndBooked) {
    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 1000000);
    Arm();
    ASSERT_TRUE(WaitFor([&] { return Polls(sn) >= 1; }));
    const std::size_t boxesBefore = boxes.shown.size();
    portal->ForgetSessions();
    ASSERT_TRUE(WaitFor([&] { return Requests("/Action/CardLogin.ashx").size() == 2; }));
    const auto signIns = Requests("/Action/CardLogin.ashx");
    EXPECT_EQ(signIns[1].Param("cardnumber"), signIns[0].Param("cardnumber"));
    EXPECT_EQ(signIns[1].Param("password"), account().password);
    // The sign-in reaches the portal before its answer and the log line reach the window.
    EXPECT_TRUE(WaitFor([&] { return Log().find("已重新登录") != std::string::npos; })) << Log();
    const int after = Polls(sn);
    ASSERT_TRUE(WaitFor([&] { return Polls(sn) > after + 1; }));
    EXPECT_TRUE(Requests("/Action/NumberWater.ashx").back().signedIn) << "polling with the new session";

    portal->ReleaseAt(sn, portal->Now());
    ASSERT_TRUE(WaitForHint(kBooked)) << ::testing::PrintToString(boxes.Texts());
    EXPECT_EQ(boxes.shown.size(), boxesBefore + 1) << "no box while armed";
    ASSERT_EQ(portal->Bookings().size(), 1u);
    EXPECT_EQ(Requests("/Action/CardLogin.ashx").size(), 2u);
}

TEST_F(WindowBooking, TheStopButtonStopsAtOnce) {
    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 1000000);
    EXPECT_FALSE(window->btnStopAuto->isVisible());
    Arm();
    ASSERT_TRUE(WaitFor([&] { return Polls(sn) >= 1; }));
    ASSERT_TRUE(window->btnStopAuto->isVisible());
    ASSERT_TRUE(window->btnStopAuto->isEnabled());
    const int atStop = Polls(sn);
    Click(window->btnStopAuto);
    EXPECT_FALSE(window->btnStopAuto->isEnabled()) << "pressed once";
    ASSERT_TRUE(WaitForStop());
    EXPECT_LE(Polls(sn), atStop + 1) << "the stop sends nothing (the poll under way at the click aside)";
    EXPECT_TRUE(Idle());
    EXPECT_EQ(StatusLine(*window), "已停止自动预约");
    EXPECT_FALSE(window->btnStopAuto->isVisible());
    EXPECT_TRUE(attention.empty()) << "a stop the user asked for needs no attention";
}

// The portal's clock runs 1.3 s ahead; the user knows the release time and
// types it in: the engine takes it, reads it on the portal's clock and counts
// down to it in the status line. (Where the opening poll lands is tried in
// simulated time, on the engine's own.)
class ClockAheadBooking : public WindowBooking {
protected:
    PortalOptions PortalOptionsOfTest() const override {
        PortalOptions o = Options();
        o.clockOffset = std::chrono::milliseconds(1300);
        return o;
    }
};

TEST_F(ClockAheadBooking, AReleaseTimeIsTakenAndCountedDownOnThePortalsClock) {
    const int sn = ListSlotIn(state::kNotReleased);
    const auto release = std::chrono::ceil<std::chrono::seconds>(portal->Now() + std::chrono::seconds(40));
    portal->ReleaseAt(sn, release);
    const std::tm local = LocalCalendar(std::chrono::system_clock::to_time_t(release));
    char hhmmss[16];
    std::strftime(hhmmss, sizeof hhmmss, "%H:%M:%S", &local);
    window->edtReleaseTime->setText(QString::fromLatin1(hhmmss));
    Arm();
    ASSERT_EQ(window->order.watchSlots.size(), 1u);
    EXPECT_EQ(window->order.watchSlots[0].releaseAt, hhmmss);
    ASSERT_TRUE(WaitFor([&] { return StatusLine(*window).find("服务器时间 +1.") != std::string::npos; }))
        << StatusLine(*window);
    EXPECT_NE(StatusLine(*window).find("距放号 00:00:"), std::string::npos) << StatusLine(*window);
    Render(*window, "release-time");
    Click(window->btnStopAuto);
    ASSERT_TRUE(WaitForStop());
    EXPECT_TRUE(portal->Bookings().empty());
}

// Every answer a little late, and the crawl's doctor lists held back until
// the test lets them go: the crawl lasts as long as the test needs, whatever
// the machine's speed.
class SlowPortalBooking : public WindowBooking {
protected:
    // Holds the requests that pass it until opened (at most kWaitMs, so that
    // a failing test still ends).
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        void Pass() {
            std::unique_lock lock(mutex);
            opened.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return open; });
        }
        void Open() {
            {
                const std::lock_guard lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
    };

    PortalOptions PortalOptionsOfTest() const override {
        PortalOptions o = Options();
        o.faults.latencyMs = 5;
        o.beforeAnswer = [gate = gate_](const std::string& path) {
            if (path == "/Action/DoctorByHosdept.ashx")
                gate->Pass();
        };
        return o;
    }
    void TearDown() override {
        gate_->Open();
        WindowBooking::TearDown();
    }

    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(SlowPortalBooking, AnArmedSlotIsPolledWhileACrawlRuns) {
    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 1000000);
    Arm();
    ASSERT_TRUE(WaitFor([&] { return Polls(sn) >= 1; }));

    window->btnGetDoctor->click(); // one page per department; the first is held back
    ASSERT_TRUE(window->Crawling());
    const int atStart = Polls(sn);
    EXPECT_TRUE(WaitFor([&] { return Polls(sn) >= atStart + 3; })) << "no polls while the crawl ran";
    EXPECT_TRUE(window->Crawling());
    gate_->Open();
    ASSERT_TRUE(WaitFor([&] { return !window->Crawling(); }));
    EXPECT_FALSE(boxes.AnyError()) << ::testing::PrintToString(boxes.Texts());
    EXPECT_TRUE(window->order.Ticking()) << "still armed";

    Click(window->btnStopAuto);
    ASSERT_TRUE(WaitForStop());
    EXPECT_TRUE(Idle());
}

} // namespace
} // namespace quilora::test
