// The window when the portal is in trouble: dropped and empty answers, a
// portal that never answers (every wait ends with 取消), a rush of busy
// answers at the release, and a registration whose answer is lost.
#include "support/heartbeat.h"
#include "window_fixture.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace quilora::test {
namespace {

// A portal under load: a third of the answers dropped, another third empty.
class OverloadedPortalBooking : public WindowBooking {
protected:
    PortalOptions PortalOptionsOfTest() const override {
        PortalOptions o = Options();
        o.seed = 7;
        o.faults.dropRate = 0.3;
        o.faults.emptyBodyRate = 0.3;
        return o;
    }
};

TEST_F(OverloadedPortalBooking, PollingGoesOnThroughDroppedAndEmptyAnswers) {
    // The interactive requests try long enough to get through; each poll stays one attempt.
    FetchLimits interactive = window->PortalHttp().Limits(FetchMode::Interactive);
    interactive.attempts = 40;
    window->PortalHttp().SetLimits(FetchMode::Interactive, interactive);

    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 4);
    Arm();
    ASSERT_TRUE(WaitForHint(kBooked)) << ::testing::PrintToString(boxes.Texts());
    EXPECT_FALSE(boxes.AnyError());
    EXPECT_NE(Log().find("查询失败，继续自动预约"), std::string::npos) << Log();
    // A failed poll is one line, its reason in brackets on that same line.
    for (const QString& line : window->mmo->toPlainText().split(QLatin1Char('\n'))) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("（"))) << line.toStdString();
        if (line.startsWith(QStringLiteral("查询失败"))) {
            EXPECT_TRUE(line.endsWith(QStringLiteral("）"))) << line.toStdString();
        }
    }
    int faultedPolls = 0;
    for (const auto& e : Requests("/Action/NumberWater.ashx"))
        faultedPolls += e.Param("state") == "2" && e.fault != "none";
    EXPECT_GT(faultedPolls, 0);
    ASSERT_EQ(portal->Bookings().size(), 1u);
    EXPECT_EQ(portal->Bookings()[0].sn, sn);
}

#ifndef _WIN32
// A portal that takes every connection and never answers: the kernel
// completes the handshakes of a listening socket nobody reads.
class SilentPortal {
public:
    SilentPortal() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 64) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~SilentPortal() { close(fd_); }
    SilentPortal(const SilentPortal&) = delete;
    SilentPortal& operator=(const SilentPortal&) = delete;
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// Sign-in, patients, schedule and "2、立刻预约" against a portal that never
// answers: the window keeps running, the conflicting buttons wait, and 取消
// ends the wait at once, as a failure told in the log and not in a box.
TEST_F(WindowBooking, EveryWaitOnAPortalThatNeverAnswersEndsWithCancel) {
    SilentPortal silent;
    ASSERT_GT(silent.port(), 0);
    const auto open = portal->FindSlot(state::kOpen);
    ASSERT_TRUE(open);
    OpenWindowOn(silent.Url(), silent.Url());
    // Without 取消 none of these waits could end within the test's patience.
    for (const FetchMode mode : {FetchMode::Interactive, FetchMode::Booking}) {
        FetchLimits l = window->PortalHttp().Limits(mode);
        l.attemptTimeout = l.totalBudget = std::chrono::minutes(2);
        window->PortalHttp().SetLimits(mode, l);
    }
    std::vector<JobOutcome> outcomes;
    QObject::connect(window->worker, &PortalWorker::JobDone, window.get(),
                     [&](const JobOutcome& o) { outcomes.push_back(o); });
    QPushButton* const conflicting[] = {window->btnLogin, window->btnGetUser, window->btnRefreshData,
                                        window->btnOrder};

    const auto press = [](QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); };
    const struct Case {
        const char* what;
        std::function<void()> start;
        QString waitText;
        std::string logLine;
    } cases[] = {
        {"sign-in",
         [&] {
             QTest::keyClicks(window->edtPasswd, QString::fromStdString(account().password));
             press(window->btnLogin);
         },
         QStringLiteral("正在登录…"), "已取消：登录"},
        {"patients",
         [&] {
             window->loginCardNo = account().cardNumber; // as a sign-in that came through leaves it
             press(window->btnGetUser);
         },
         QStringLiteral("正在获取就诊人…"), "已取消：获取就诊人"},
        {"schedule",
         [&] {
             ChooseDoctor(open->doctor);
             press(window->btnRefreshData);
         },
         QStringLiteral("正在刷新预约状态…"), "已取消：刷新预约状态"},
        {"book now",
         [&] {
             window->rgpUser->AddItem("张晓燕", account().patients[0].clinicNumber);
             window->rgpUser->SetItemIndex(0);
             ScheduleSlot slot;
             slot.sn = open->slot.sn;
             slot.date = open->slot.date;
             slot.state = state::kOpen;
             window->lvLog->AddRow(std::make_shared<const ScheduleSlot>(slot), ScheduleRowCells(slot));
             window->lvLog->SelectRow(0);
             press(window->btnOrder); // Yes to the question
         },
         QStringLiteral("正在预约…"), "已取消等待：立刻预约"},
    };
    Heartbeat heartbeat;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        outcomes.clear();
        c.start();
        ASSERT_TRUE(window->Waiting());
        const std::size_t boxesAtStart = boxes.shown.size();
        const int beatsAtStart = heartbeat.beats;
        QTest::qWait(1500);
        EXPECT_GT(heartbeat.beats, beatsAtStart + 10) << "the window's event loop runs while it waits";
        EXPECT_EQ(window->lblWait->text(), c.waitText + QStringLiteral(" 1 秒"));
        EXPECT_TRUE(window->lblWait->isVisible());
        for (QPushButton* b : conflicting)
            EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
        ASSERT_TRUE(window->btnCancel->isVisible());

        QTest::mouseClick(window->btnCancel, Qt::LeftButton);
        EXPECT_FALSE(window->Waiting());
        for (QPushButton* b : conflicting)
            EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        EXPECT_FALSE(window->btnCancel->isVisible());
        EXPECT_FALSE(window->lblWait->isVisible());
        const std::string log = Log();
        EXPECT_EQ(log.substr(log.rfind('\n') + 1), c.logLine);

        // The request under way was cut off: the worker is free again long
        // before any time-out, and nothing of the abandoned job is shown.
        ASSERT_TRUE(WaitFor([&] { return !outcomes.empty(); })) << "the worker is still waiting";
        EXPECT_TRUE(outcomes[0].cancelled);
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.shown.size(), boxesAtStart) << ::testing::PrintToString(boxes.Texts());
    }
    EXPECT_TRUE(window->lvLog->RowCount() == 1 && window->rgpUser->Count() == 1) << "nothing replaced";
    EXPECT_EQ(StatusLine(*window), "立刻预约已中止，预约请求没有发出")
        << "not told as a stopped auto-booking";
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(boxes.AnyError());
}
#endif

// Release day with 200 "Server Too Busy" number lists: the polls run on the
// worker, the status moves on with each of them, and "停止自动预约" ends
// auto-booking at once, before any registration.
class LongRushAtReleaseBooking : public WindowBooking {
protected:
    PortalOptions PortalOptionsOfTest() const override {
        PortalOptions o = Options();
        o.busyAfterRelease = 200;
        return o;
    }
};

TEST_F(LongRushAtReleaseBooking, StopDuringTheRushEndsAutoBookingBeforeAnyRegistration) {
    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 1);
    Heartbeat heartbeat;
    Arm();
    const auto busyAnswers = [this] {
        int busy = 0;
        for (const auto& e : Requests("/Action/NumberWater.ashx"))
            busy += e.fault == "busy";
        return busy;
    };
    ASSERT_TRUE(WaitFor([&] { return busyAnswers() >= 3; }));
    std::set<std::string> shown;
    ASSERT_TRUE(WaitFor([&] {
        shown.insert(StatusLine(*window));
        return shown.size() >= 3;
    })) << "the status stood still during the rush";
    EXPECT_NE(StatusLine(*window).find("服务器繁忙，继续查询"), std::string::npos) << StatusLine(*window);
    const int beatsInRush = heartbeat.beats;
    QTest::qWait(500);
    EXPECT_GT(heartbeat.beats, beatsInRush + 5) << "the window's event loop runs during the rush";
    ASSERT_TRUE(window->btnStopAuto->isVisible());
    ASSERT_TRUE(window->btnStopAuto->isEnabled());
    Render(*window, "rush");

    Click(window->btnStopAuto);
    ASSERT_TRUE(WaitForStop()) << ::testing::PrintToString(boxes.Texts());
    EXPECT_TRUE(Requests("/Action/RegCheck.ashx").empty());
    EXPECT_TRUE(Requests("/Action/Register.ashx").empty());
    EXPECT_TRUE(portal->Bookings().empty());
    EXPECT_LT(busyAnswers(), 200) << "the stop came during the rush";
    EXPECT_TRUE(Idle());
    EXPECT_EQ(StatusLine(*window), "已停止自动预约");
    EXPECT_TRUE(attention.empty());
    EXPECT_FALSE(boxes.AnyError());
}

// The registration's answer is lost in one way or another: the window tells
// the user to look on the portal, sends nothing more, and auto-booking ends.
class RegisterFaultBooking : public WindowBooking {
protected:
    void StartWithFault(portal::RegisterFault::Kind kind, bool after, int count = 0) {
        PortalOptions o = Options();
        o.registerFault.kind = kind;
        o.registerFault.afterTaking = after;
        o.registerFault.count = count;
        Restart(o);
    }
    void Restart(const PortalOptions& o) {
        window.reset();
        portal.reset();
        QFile::remove(dir.filePath(QStringLiteral("cat.db")));
        StartPortal(o);
    }
};

TEST_F(RegisterFaultBooking, AnUnknownOutcomeIsToldAndNothingMoreIsSent) {
    using Kind = portal::RegisterFault::Kind;
    struct Case {
        const char* name;
        Kind kind;
        bool after;
        int count;
        bool armed; // auto-booking, else 2、立刻预约 on an open slot
        std::string outcome;
        std::size_t registrations;
        std::size_t booked;
    } cases[] = {
        {"armed, 500 after taking", Kind::Error500, true, 0, true,
         "预约请求已发出，但Quilora服务器返回错误 500，请进入网页查看是否已预约成功。", 1, 1},
        {"armed, dropped", Kind::Drop, true, 0, true, std::string(kUnansweredMessage), 1, 1},
        {"book now, empty", Kind::Empty, true, 0, false, std::string(kUnansweredMessage), 1, 1},
        {"book now, turned away twice", Kind::Busy503, false, 2, false, kBooked, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartWithFault(c.kind, c.after, c.count);
        boxes.shown.clear();
        const int sn = ListSlotIn(c.armed ? state::kNotReleased : state::kOpen);
        if (c.armed) {
            portal->ReleaseAfterPolls(sn, 1);
            Arm();
        } else {
            Click(window->btnOrder);
        }
        ASSERT_TRUE(WaitForHint(c.outcome)) << ::testing::PrintToString(boxes.Texts());
        QTest::qWait(300); // time for a tick that must not come
        EXPECT_EQ(Requests("/Action/Register.ashx").size(), c.registrations);
        EXPECT_EQ(portal->Bookings().size(), c.booked);
        EXPECT_EQ(Requests("/Action/NumberWater.ashx").back().Param("state"), "4") << "polled after it";
        EXPECT_TRUE(Idle());
        EXPECT_FALSE(boxes.AnyError());
    }
}

// An error page is no answer of the portal: not a signed-in session, not a
// wrong password, not an empty patient list.
TEST_F(RegisterFaultBooking, ServerErrorsAtSignInAreNeitherSuccessNorRefusal) {
    PortalOptions o = Options();
    o.errorPaths["/action/cardlogin.ashx"] = 500;
    Restart(o);
    FailFast();
    SignIn(account().password);
    ASSERT_TRUE(WaitFor([&] { return boxes.AnyError(); })) << ::testing::PrintToString(boxes.Texts());
    EXPECT_EQ(boxes.Count("登录失败"), 0);
    EXPECT_NE(boxes.shown.back().text.find("（服务器返回错误 500）"), std::string::npos)
        << boxes.shown.back().text;
    EXPECT_EQ(window->pcl->currentIndex(), 0);
    EXPECT_TRUE(window->loginCardNo.empty());
}

} // namespace
} // namespace quilora::test
