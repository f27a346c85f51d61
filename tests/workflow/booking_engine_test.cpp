// The booking engine against the in-process demo portal: its ticks, its
// bookings and what it records, driven as both faces drive it, with a fake
// clock for its plan (the portal runs on real time).
#include <gtest/gtest.h>

#include <QSysInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/schema.h"
#include "common/errors.h"
#include "common/stamp.h"
#include "net/fetcher.h"
#include "portal/demo_portal.h"
#include "support/fake_clock.h"
#include "support/listed_slot.h"
#include "workflow/booking.h"
#include "workflow/booking_engine.h"
#include "workflow/booking_record.h"

namespace quilora {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

WatchedSlot SlotOf(const portal::Slot& s, int state, int doctorId = 0) {
    WatchedSlot w;
    w.slot = test::ListedSlotOf(s);
    w.slot.state = state;
    w.slot.doctorId = doctorId;
    w.slot.doctorName = "王医生(主任医师)";
    w.slot.hospitalName = "协和医院";
    w.slot.hospitalId = 11;
    return w;
}

// A key of a process of this machine that does not run.
std::string DeadProcessKey() {
    return QSysInfo::machineHostName().left(100).toStdString() + "/2147483000/gone";
}

class EngineOnThePortal : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }

    void Start(portal::PortalOptions o) {
        o.port = o.scriptPort = 0;
        o.releaseAfterPolls = 0;
        engine.reset();
        demo = std::make_unique<portal::DemoPortal>(o);
        demo->Start();
        engine = std::make_unique<BookingEngine>(http, PortalHosts{demo->BaseUrl(), demo->ScriptUrl(), "GBK"},
                                                 clock);
        BookingEngine::Hooks hooks;
        hooks.log = [this](std::string_view line) {
            lines.emplace_back(line);
            if (onLog)
                onLog(line);
        };
        hooks.publish = [this](const EngineSnapshot& s) { published.push_back(s); };
        hooks.chosenPatient = [this] { return chosen; };
        engine->SetHooks(hooks);
        engine->SetStopFlag(&stop);
        const portal::Account& account = demo->DemoAccount();
        ASSERT_TRUE(engine->Session().SignIn(account.cardNumber, account.password));
        chosen = PatientEntry{"张三", account.patients.front().clinicNumber};
        const auto found = demo->FindSlot(portal::state::kNotReleased);
        ASSERT_TRUE(found);
        slot = SlotOf(found->slot, 2, found->doctor.id);
    }

    // Another not-released slot of the portal than those given.
    WatchedSlot Another(const std::vector<int>& except) const {
        for (const portal::Doctor& d : demo->GetCatalogue().Doctors())
            for (const portal::Slot& s : demo->SlotsOf(d.id))
                if (s.state == portal::state::kNotReleased &&
                    std::find(except.begin(), except.end(), s.sn) == except.end())
                    return SlotOf(s, 2, d.id);
        ADD_FAILURE() << "no other slot";
        return {};
    }
    // The next tick, when the engine says it is due.
    void Tick() {
        const auto due = engine->NextDue();
        ASSERT_TRUE(due);
        clock.AdvanceTo(*due);
        engine->Tick();
    }
    int Requests(const std::string& path) const {
        const auto log = demo->RequestLog();
        return int(std::count_if(log.begin(), log.end(), [&](const auto& e) { return e.path == path; }));
    }
    int PollsOf(int sn) const {
        const auto log = demo->RequestLog();
        return int(std::count_if(log.begin(), log.end(), [&](const auto& e) {
            return e.path == "/Action/NumberWater.ashx" && e.Param("sn") == std::to_string(sn) &&
                   e.Param("state") == "2";
        }));
    }
    const EngineSnapshot& Now() const { return engine->Snapshot(); }

    test::FakeClock clock{Clock::Wall::now()};
    HttpClient http;
    std::unique_ptr<portal::DemoPortal> demo;
    std::unique_ptr<BookingEngine> engine;
    std::atomic<bool> stop{false};
    std::optional<PatientEntry> chosen;
    std::vector<std::string> lines;
    std::function<void(std::string_view)> onLog;
    std::vector<EngineSnapshot> published;
    WatchedSlot slot;
};

TEST_F(EngineOnThePortal, PollsUntilTheSlotOpensThenBooksInThatTick) {
    ASSERT_EQ(engine->Watch({slot}, true), std::nullopt);
    EXPECT_EQ(Now().phase, EnginePhase::Watching);
    for (int i = 0; i < 3; ++i)
        Tick();
    EXPECT_EQ(Now().polls, 3);
    EXPECT_EQ(Now().lastAnswer, PollAnswer::NotReleased);
    EXPECT_EQ(Now().watchSlots.front().polls, 3);
    EXPECT_EQ(Now().watchSlots.front().lastAnswer.rfind("未放号", 0), 0u);
    // one line a poll: the normalised answer
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("|未放号|"), std::string::npos) << lines[0];

    demo->ReleaseAt(slot.slot.sn, demo->Now());
    const std::size_t before = published.size();
    Tick();
    // It was told as booking before its booking ran, and booked within the tick.
    ASSERT_GT(published.size(), before + 1);
    EXPECT_EQ(published[before].phase, EnginePhase::Booking);
    EXPECT_EQ(Now().phase, EnginePhase::Idle);
    EXPECT_EQ(Now().watchSlots.front().state, SlotState::Booked);
    EXPECT_EQ(Now().outcome.kind, OutcomeKind::Booked);
    EXPECT_EQ(Now().outcome.message, kBookedMessage);
    EXPECT_EQ(Now().outcome.sn, slot.slot.sn);
    EXPECT_FALSE(engine->NextDue());
    ASSERT_EQ(demo->Bookings().size(), 1u);
    EXPECT_EQ(demo->Bookings()[0].sn, slot.slot.sn);
    EXPECT_EQ(demo->Bookings()[0].clinicNumber, chosen->cardNo) << "the patient chosen when it opened";
    EXPECT_EQ(PollsOf(slot.slot.sn), 4);
}

// Open, but the number list shows no number yet: the slot is watched on.
TEST_F(EngineOnThePortal, AnOpenSlotWithoutNumbersYetIsWatchedOn) {
    ASSERT_EQ(engine->Watch({slot}, true), std::nullopt);
    demo->ReleaseAt(slot.slot.sn, demo->Now());
    // Between the opening poll and the booking's number list, the numbers go back.
    onLog = [&](std::string_view line) {
        if (line.find("guahaodiv") != std::string_view::npos && demo->Bookings().empty())
            demo->ReleaseAfterPolls(slot.slot.sn, 1000000);
    };
    Tick();
    EXPECT_EQ(Now().phase, EnginePhase::Watching);
    EXPECT_EQ(Now().watchSlots.front().state, SlotState::Waiting);
    EXPECT_EQ(Now().event, "已放号但暂无可选的预约号，继续自动预约");
    EXPECT_EQ(Now().outcome.seq, 0u) << "nothing to tell";
    EXPECT_EQ(Requests("/Action/RegCheck.ashx"), 0);

    onLog = nullptr;
    demo->ReleaseAt(slot.slot.sn, demo->Now());
    Tick();
    EXPECT_EQ(Now().outcome.kind, OutcomeKind::Booked);
    EXPECT_EQ(demo->Bookings().size(), 1u);
    EXPECT_EQ(Requests("/Action/Register.ashx"), 1);
}

// A portal that forgot the session answers the sign-in page: sign in again, no
// more often than every 30 s, and go on polling with the new session.
TEST_F(EngineOnThePortal, AForgottenSessionIsSignedInAgainAtMostEvery30Seconds) {
    ASSERT_EQ(engine->Watch({slot}, true), std::nullopt);
    struct Step {
        const char* what;
        bool forget;
        seconds later;
        PollAnswer answer;
        int signIns; // sign-in requests so far, the first of the test included
    } steps[] = {
        {"polling", false, {}, PollAnswer::NotReleased, 1},
        {"the portal forgets: signed in again", true, seconds(1), PollAnswer::SignedOut, 2},
        {"the new session polls", false, seconds(1), PollAnswer::NotReleased, 2},
        {"forgotten again within 30 s: no sign-in", true, seconds(10), PollAnswer::SignedOut, 2},
        {"still within 30 s", false, seconds(10), PollAnswer::SignedOut, 2},
        {"30 s after the last sign-in", false, seconds(10), PollAnswer::SignedOut, 3},
        {"back to polling", false, seconds(1), PollAnswer::NotReleased, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.forget)
            demo->ForgetSessions();
        clock.Advance(s.later);
        Tick();
        EXPECT_EQ(Now().lastAnswer, s.answer);
        EXPECT_EQ(Requests("/Action/CardLogin.ashx"), s.signIns);
        EXPECT_EQ(Now().phase, EnginePhase::Watching);
    }
    demo->ReleaseAt(slot.slot.sn, demo->Now());
    Tick();
    EXPECT_EQ(demo->Bookings().size(), 1u);
}

TEST_F(EngineOnThePortal, ServerTroubleAtTheReleaseIsPolledThroughAndBookedOnce) {
    portal::PortalOptions o;
    o.busyAfterRelease = 3;
    Start(o);
    ASSERT_EQ(engine->Watch({slot}, true), std::nullopt);
    demo->ReleaseAt(slot.slot.sn, demo->Now());
    std::vector<PollAnswer> answers;
    for (int tick = 0; tick < 10 && Now().Ticking(); ++tick) {
        Tick();
        answers.push_back(*Now().lastAnswer);
    }
    EXPECT_EQ(answers, (std::vector<PollAnswer>{PollAnswer::ServerTrouble, PollAnswer::ServerTrouble,
                                                PollAnswer::ServerTrouble, PollAnswer::Opened}));
    EXPECT_EQ(Now().outcome.kind, OutcomeKind::Booked);
    EXPECT_EQ(demo->Bookings().size(), 1u);
    EXPECT_EQ(Requests("/Action/Register.ashx"), 1);
}

// Each due slot is polled once a tick, in order; the first that opens is
// booked and the others are no longer polled. With the others watched on,
// a booked slot leaves the watch and the last booking ends it.
TEST_F(EngineOnThePortal, WatchedSlotsAreBookedAsTheyOpen) {
    for (const bool stopOthers : {true, false}) {
        SCOPED_TRACE(stopOthers ? "stop the others" : "watch the others on");
        Start({});
        std::vector<WatchedSlot> watched{slot};
        watched.push_back(Another({slot.slot.sn}));
        watched.push_back(Another({slot.slot.sn, watched[1].slot.sn}));
        ASSERT_EQ(engine->Watch(watched, stopOthers), std::nullopt);
        EXPECT_EQ(Now().watched, 3u);
        Tick();
        demo->ReleaseAt(watched[1].slot.sn, demo->Now());
        Tick();
        ASSERT_EQ(demo->Bookings().size(), 1u);
        EXPECT_EQ(demo->Bookings()[0].sn, watched[1].slot.sn);
        EXPECT_EQ(Now().outcome.kind, OutcomeKind::Booked);
        EXPECT_EQ(Now().outcome.sn, watched[1].slot.sn);
        EXPECT_EQ(Now().outcome.watchGoesOn, !stopOthers);
        if (stopOthers) {
            EXPECT_EQ(Now().phase, EnginePhase::Idle);
            EXPECT_EQ(Now().watchSlots[0].state, SlotState::Stopped);
            EXPECT_EQ(Now().watchSlots[2].state, SlotState::Stopped);
            EXPECT_EQ(PollsOf(watched[0].slot.sn), 2);
            EXPECT_EQ(PollsOf(watched[2].slot.sn), 1) << "the tick ended at the slot that opened";
            continue;
        }
        EXPECT_EQ(Now().phase, EnginePhase::Watching);
        EXPECT_EQ(Now().watched, 2u);
        const int bookedPolls = PollsOf(watched[1].slot.sn);
        Tick();
        EXPECT_EQ(PollsOf(watched[1].slot.sn), bookedPolls) << "a booked slot is not polled again";
        demo->ReleaseAt(watched[2].slot.sn, demo->Now());
        demo->ReleaseAt(watched[0].slot.sn, demo->Now());
        Tick();
        Tick();
        EXPECT_EQ(Now().phase, EnginePhase::Idle) << "nothing left to watch";
        EXPECT_EQ(demo->Bookings().size(), 3u);
        EXPECT_EQ(Now().outcome.seq, 3u) << "each booking told once";
    }
}

// Every attempt leaves one row in the booking record, whatever its end.
class EngineRecord : public EngineOnThePortal {
protected:
    void SetUp() override {
        catalogue.SetOnOpened(catalogue::PrepareCatalogue);
        catalogue.SetConnectionString("Provider=SQLite;Data Source=cat.db", dir.path().toStdString());
        catalogue.Open();
        EngineOnThePortal::SetUp();
        engine->OpenCatalogue(catalogue, "6201000000000001");
    }
    // The engine gives its lease back through the catalogue: it goes first.
    void TearDown() override { engine.reset(); }
    void Restart(portal::PortalOptions o) {
        Start(std::move(o));
        engine->OpenCatalogue(catalogue, "6201000000000001");
    }
    ScheduleSlot Open() const {
        const auto found = demo->FindSlot(portal::state::kOpen);
        EXPECT_TRUE(found);
        return SlotOf(found->slot, 4, found->doctor.id).slot;
    }
    std::vector<RecordRow> Rows() { return BookingRecord(catalogue).Newest(); }
    QTemporaryDir dir;
    db::Connection catalogue;
};

TEST_F(EngineRecord, BookNowLeavesOneRowForEachOutcome) {
    using Kind = portal::RegisterFault::Kind;
    struct Case {
        const char* name;
        Kind fault;
        bool afterTaking;
        bool stop;    // the stop comes before the registration
        int bookings; // attempts on the same slot, the last one recorded here
        const char* outcome;
        const char* answer; // a part of it
        std::optional<int> requests;
        OutcomeKind told;
    } cases[] = {
        {"booked", Kind::None, true, false, 1, "已预约", "成功", 3, OutcomeKind::Booked},
        {"the patient's own already: told so, recorded as booked", Kind::None, true, false, 2, "已预约",
         "您已预约过该时段", 3, OutcomeKind::Booked},
        {"500 after the number was taken", Kind::Error500, true, false, 1, "未能确认", "服务器返回错误 500",
         3, OutcomeKind::Unanswered},
        {"turned away unread every time", Kind::Busy503, false, false, 1, "出错", "503", std::nullopt,
         OutcomeKind::NotSent},
        {"stopped before the registration", Kind::None, true, true, 1, "已停止", "已停止", std::nullopt,
         OutcomeKind::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db::Command(catalogue).Execute("Delete From TBookingRecord");
        portal::PortalOptions o;
        o.registerFault.kind = c.fault;
        o.registerFault.afterTaking = c.afterTaking;
        Restart(o);
        // One try: a registration turned away gives up at once, certainly not taken in.
        FetchLimits once = LimitsFor(FetchMode::Booking);
        once.attempts = 1;
        http.SetLimits(FetchMode::Booking, once);
        stop = c.stop;
        const ScheduleSlot open = Open();
        for (int i = 0; i < c.bookings; ++i)
            engine->BookNow(open, std::nullopt);
        stop = false;
        EXPECT_EQ(Now().phase, EnginePhase::Idle);
        EXPECT_EQ(Now().outcome.kind, c.told);
        EXPECT_TRUE(Now().outcome.bookNow);
        const auto rows = Rows();
        ASSERT_EQ(rows.size(), std::size_t(c.bookings));
        const RecordRow& r = rows.front();
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_NE(r.answer.find(c.answer), std::string::npos) << r.answer;
        EXPECT_EQ(r.requests, c.requests);
        EXPECT_EQ(r.origin, "立刻预约");
        EXPECT_EQ(r.sn, open.sn);
        EXPECT_EQ(r.doctorId, open.doctorId);
        EXPECT_EQ(r.doctorName, "王医生(主任医师)");
        EXPECT_EQ(r.hospitalName, "协和医院");
        EXPECT_EQ(r.patientCardNo, chosen->cardNo);
        EXPECT_EQ(r.patientName, "张三");
        EXPECT_EQ(r.loginId, "6201000000000001");
        EXPECT_FALSE(r.releaseToRegister) << "no release time was given";
    }
}

// "HH:MM:SS" of a moment, in local time.
std::string HhMmSs(Clock::Wall::time_point t) {
    const std::tm local = LocalCalendar(Clock::Wall::to_time_t(t));
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Armed from the order button or from the list, the row says so; a slot of
// the list is booked for its own patient; a known release time gives how long
// after it the registration went out.
TEST_F(EngineRecord, AutoBookingRowsSayHowTheyStartedAndForWhom) {
    const portal::Account& account = demo->DemoAccount();
    ASSERT_GE(account.patients.size(), 2u);
    WatchedSlot timed = slot;
    timed.releaseAt = HhMmSs(std::chrono::ceil<seconds>(clock.WallNow() + seconds(2)));
    ASSERT_EQ(engine->Watch({timed}, true), std::nullopt);
    clock.Advance(seconds(4));
    demo->ReleaseAt(slot.slot.sn, demo->Now());
    Tick();
    ASSERT_EQ(Now().outcome.kind, OutcomeKind::Booked);

    WatchedSlot later = Another({slot.slot.sn});
    later.patient = PatientEntry{account.patients[1].name, account.patients[1].clinicNumber};
    ASSERT_FALSE(engine->AddToList(later));
    ASSERT_EQ(engine->WatchList(true, true), std::nullopt);
    demo->ReleaseAt(later.slot.sn, demo->Now());
    Tick();
    ASSERT_EQ(Now().outcome.kind, OutcomeKind::Booked);

    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].origin, "自动预约");
    EXPECT_EQ(rows[1].outcome, "已预约");
    ASSERT_TRUE(rows[1].releaseToRegister);
    EXPECT_GE(*rows[1].releaseToRegister, 1000);
    EXPECT_LT(*rows[1].releaseToRegister, 30000);
    EXPECT_EQ(rows[0].origin, "列表");
    EXPECT_EQ(rows[0].outcome, "已预约");
    EXPECT_EQ(rows[0].patientName, later.patient->name);
    EXPECT_EQ(rows[0].patientCardNo, later.patient->cardNo);
    EXPECT_FALSE(rows[0].releaseToRegister);
    ASSERT_EQ(demo->Bookings().size(), 2u);
    EXPECT_EQ(demo->Bookings()[1].clinicNumber, later.patient->cardNo) << "booked for the slot's own patient";
    ASSERT_EQ(Now().list.size(), 1u);
    EXPECT_EQ(Now().list[0].state, SlotState::Booked) << "the list's row follows";
    EXPECT_FALSE(Now().list[0].armed);
}

// The list watched by one engine is edited through another connection (as
// another program would): the row removed there is no longer polled, the
// rows are settled by their keys.
TEST_F(EngineRecord, ARowRemovedElsewhereIsNoLongerWatched) {
    std::vector<WatchedSlot> three{slot};
    three.push_back(Another({slot.slot.sn}));
    three.push_back(Another({slot.slot.sn, three[1].slot.sn}));
    for (WatchedSlot& w : three) {
        w.patient = chosen;
        ASSERT_FALSE(engine->AddToList(w));
    }
    ASSERT_EQ(engine->WatchList(true, true), std::nullopt);
    Tick();
    {
        db::Connection other(QStringLiteral("other program"));
        other.SetConnectionString("Provider=SQLite;Data Source=cat.db", dir.path().toStdString());
        WatchList elsewhere(other, "6201000000000001");
        elsewhere.Load(TodayText());
        ASSERT_EQ(elsewhere.Slots().size(), 3u);
        elsewhere.Remove(elsewhere.Slots()[0].key);
    }
    const int polledBefore = PollsOf(three[0].slot.sn);
    Tick(); // finds the row gone as it saves the poll
    Tick();
    EXPECT_LE(PollsOf(three[0].slot.sn), polledBefore + 1);
    const int polledAfter = PollsOf(three[0].slot.sn);
    demo->ReleaseAt(three[1].slot.sn, demo->Now());
    Tick();
    EXPECT_EQ(PollsOf(three[0].slot.sn), polledAfter) << "the removed row is no longer polled";
    ASSERT_EQ(demo->Bookings().size(), 1u);
    EXPECT_EQ(demo->Bookings()[0].sn, three[1].slot.sn);
    engine->ReloadList();
    ASSERT_EQ(Now().list.size(), 2u);
    EXPECT_EQ(Now().list[0].slot.sn, three[1].slot.sn);
    EXPECT_EQ(Now().list[0].state, SlotState::Booked);
    EXPECT_EQ(Now().list[1].slot.sn, three[2].slot.sn);
    EXPECT_EQ(Now().list[1].state, SlotState::Stopped);
}

// At a contested release others take numbers between our number list and our
// registration: a number taken costs another registration of another listed
// number, never the slot while a number is left; when none is, the slot ends
// as full.
TEST_F(EngineOnThePortal, ANumberTakenAtTheReleaseCostsASecondTryNotTheSlot) {
    struct Case {
        int rivals;
        OutcomeKind told;
        SlotState state;
    } cases[] = {
        {1, OutcomeKind::Booked, SlotState::Booked},
        {2, OutcomeKind::Booked, SlotState::Booked},
        {3, OutcomeKind::Full, SlotState::Full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rivals) + " of 3 taken");
        portal::PortalOptions o;
        o.releaseNumbers = 3;
        o.rivals = c.rivals;
        Start(o);
        ASSERT_EQ(engine->Watch({slot}, true), std::nullopt);
        demo->ReleaseAt(slot.slot.sn, demo->Now());
        Tick();
        EXPECT_EQ(Now().outcome.kind, c.told) << Now().outcome.message;
        EXPECT_EQ(Now().watchSlots.front().state, c.state);
        int ours = 0;
        for (const auto& b : demo->Bookings())
            ours += b.cardNumber == demo->DemoAccount().cardNumber;
        EXPECT_EQ(ours, c.told == OutcomeKind::Booked ? 1 : 0);
        EXPECT_LE(Requests("/Action/Register.ashx"), kMaxRegistrations);
        EXPECT_EQ(Now().phase, EnginePhase::Idle);
    }
}

// Redirects, as a portal in trouble gives them: a registration answered by
// one is an unknown outcome, told so and sent once (whether the number was
// taken before it or not); a poll address that redirects to itself costs one
// request a poll, never a burst.
TEST_F(EngineOnThePortal, RedirectsNeverResendARegistrationNorMultiplyPolls) {
    for (const bool afterTaking : {false, true}) {
        SCOPED_TRACE(afterTaking ? "after the number was taken, to another page" : "to itself");
        portal::PortalOptions o;
        o.redirects["/action/register.ashx"] =
            portal::Redirect{afterTaking ? "/Index.aspx" : "", afterTaking};
        Start(o);
        ASSERT_EQ(engine->Watch({slot}, true), std::nullopt);
        demo->ReleaseAt(slot.slot.sn, demo->Now());
        Tick();
        EXPECT_EQ(Now().outcome.kind, OutcomeKind::Unanswered) << Now().outcome.message;
        EXPECT_EQ(Requests("/Action/Register.ashx"), 1);
        EXPECT_EQ(Requests("/Index.aspx"), 0);
        EXPECT_EQ(demo->Bookings().size(), afterTaking ? 1u : 0u);
        EXPECT_EQ(Now().watchSlots.front().state, SlotState::Unconfirmed);
    }
    portal::PortalOptions o;
    o.redirects["/action/numberwater.ashx"] = portal::Redirect{};
    Start(o);
    ASSERT_EQ(engine->Watch({slot}, true), std::nullopt);
    for (int i = 0; i < 5; ++i)
        Tick();
    EXPECT_EQ(Requests("/Action/NumberWater.ashx"), 5);
    EXPECT_EQ(Now().lastAnswer, PollAnswer::ServerTrouble);
    EXPECT_EQ(Now().phase, EnginePhase::Watching);
}

// The portal says the polls come too often: the status says so, and the slot
// is polled more slowly until it answers as usual again.
TEST_F(EngineOnThePortal, TooFrequentPollsAreSlowedAndTold) {
    portal::PortalOptions o;
    o.tooFrequent["/action/numberwater.ashx"] = 2;
    Start(o);
    ASSERT_EQ(engine->Watch({slot}, true), std::nullopt);
    std::vector<Clock::Steady::time_point> sent;
    for (int i = 0; i < 6; ++i) {
        Tick();
        sent.push_back(clock.SteadyNow());
        if (i < 2) {
            EXPECT_EQ(Now().lastAnswer, PollAnswer::Limited);
            EXPECT_NE(StatusText(Now(), clock.SteadyNow()).find("服务器限制访问频率，已放慢查询"),
                      std::string::npos);
        }
    }
    std::vector<long long> gaps;
    for (std::size_t i = 1; i < sent.size(); ++i)
        gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(sent[i] - sent[i - 1]).count());
    EXPECT_EQ(gaps, (std::vector<long long>{1600, 3200, 3200, 3200, 800}));
}

// One program watches a card's list at a time: a second engine on the same
// catalogue (another window, another quilora-book) is refused with a line
// naming the first; once that one stops, or dies, the lease is free.
TEST_F(EngineRecord, OneWatcherPerCard) {
    db::Connection second(QStringLiteral("second program"));
    second.SetConnectionString("Provider=SQLite;Data Source=cat.db", dir.path().toStdString());
    HttpClient otherHttp;
    BookingEngine other(otherHttp, PortalHosts{demo->BaseUrl(), demo->ScriptUrl(), "GBK"}, clock);
    other.OpenCatalogue(second, "6201000000000001");

    ASSERT_EQ(engine->Watch({slot}, true), std::nullopt);
    const auto refused = other.Watch({slot}, true);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->rfind("另一个程序正在为此卡自动预约（本机的进程 ", 0), 0u) << *refused;
    EXPECT_TRUE(other.WatchList(true, true)) << "the list as well";
    engine->Stop();
    EXPECT_EQ(other.Watch({slot}, true), std::nullopt) << "free once the first stopped";
    other.Stop();

    // A holder that died (no such process) cannot keep it.
    db::Command(catalogue).Execute(
        "Insert into TWatchLease (LoginID, Holder, Beat) values(?, ?, ?)",
        {std::string("6201000000000001"), DeadProcessKey(), static_cast<long long>(std::time(nullptr))});
    EXPECT_EQ(engine->Watch({slot}, true), std::nullopt);
    // Another card is another lease.
    HttpClient thirdHttp;
    BookingEngine third(thirdHttp, PortalHosts{demo->BaseUrl(), demo->ScriptUrl(), "GBK"}, clock);
    third.OpenCatalogue(second, "6201000000000002");
    EXPECT_EQ(third.Watch({slot}, true), std::nullopt);
}

// Intent before action: while the registration is under way, the list's row
// says 预约中 and the record's row 进行中; a program that dies then leaves
// them so, and the next start tells 未能确认 and arms nothing of it.
TEST_F(EngineRecord, TheIntentIsWrittenBeforeTheRegistrationAndADeathLeavesItUnconfirmed) {
    WatchedSlot w = slot;
    w.patient = chosen;
    ASSERT_FALSE(engine->AddToList(w));
    ASSERT_EQ(engine->WatchList(true, true), std::nullopt);
    demo->ReleaseAt(slot.slot.sn, demo->Now());
    // What another program reads of the rows as the registration's address is about to go out.
    struct Look : LogTarget {
        QString folder;
        std::string listed, recorded;
        void LogUrl(std::string_view line) override {
            if (line.find("Register.ashx") == std::string_view::npos)
                return;
            db::Connection look(QStringLiteral("look"));
            look.SetConnectionString("Provider=SQLite;Data Source=cat.db", folder.toStdString());
            db::Query q(look);
            db::OpenQuery(q, "Select WatchState From TWatchSlot");
            listed = q.FieldAsString("WatchState");
            db::OpenQuery(q, "Select Outcome From TBookingRecord");
            recorded = q.FieldAsString("Outcome");
        }
    } look;
    look.folder = dir.path();
    http.SetLogWindow(&look);
    Tick();
    http.SetLogWindow(nullptr);
    const std::string listedDuring = look.listed, recordedDuring = look.recorded;
    EXPECT_EQ(listedDuring, "预约中");
    EXPECT_EQ(recordedDuring, "进行中");
    ASSERT_EQ(Now().outcome.kind, OutcomeKind::Booked);

    // A program that died there: its rows as it left them, its lease gone with it.
    db::Command(catalogue).Execute("Update TWatchSlot Set WatchState = '预约中', Armed = 1");
    db::Command(catalogue).Execute("Update TBookingRecord Set Outcome = '进行中', AttemptKey = ?",
                                   {DeadProcessKey()});
    Restart({});
    EXPECT_EQ(Now().list.front().state, SlotState::Unconfirmed);
    EXPECT_FALSE(Now().list.front().armed);
    EXPECT_EQ(WatchStatusText(Now().list.front()), "未能确认，请进入网页查看");
    EXPECT_EQ(Rows().front().outcome, "未能确认");
    EXPECT_TRUE(engine->WatchList(false, true)) << "nothing armed to watch";
    EXPECT_TRUE(engine->WatchList(true, true)) << "the start button arms nothing of it either";
}

// A catalogue that cannot be written (a full disk) could not keep a booking's
// intent: nothing is sent, and the watch stops with a clear message.
TEST_F(EngineRecord, ARecordThatCannotBeWrittenSendsNothing) {
    ASSERT_EQ(engine->Watch({slot}, true), std::nullopt);
    // From here on every write fails, as on a full disk.
    db::Command(catalogue).Execute("PRAGMA query_only = ON");
    demo->ReleaseAt(slot.slot.sn, demo->Now());
    Tick();
    EXPECT_EQ(Now().phase, EnginePhase::Idle);
    EXPECT_EQ(Now().outcome.kind, OutcomeKind::Error);
    EXPECT_NE(Now().outcome.message.find("预约记录未能写入，为免重复预约，没有发出预约请求"),
              std::string::npos)
        << Now().outcome.message;
    EXPECT_EQ(Requests("/Action/Register.ashx"), 0);
    EXPECT_EQ(Requests("/Action/RegCheck.ashx"), 0);
    EXPECT_TRUE(demo->Bookings().empty());
    // And a watch does not start on it.
    const auto refused = engine->Watch({slot}, true);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->rfind("无法写入数据库，没有开始自动预约", 0), 0u) << *refused;
}

} // namespace
} // namespace quilora
