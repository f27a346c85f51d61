// The auto-booking list kept in the catalogue: what may join it, and what a
// restart finds, on a real SQLite file and over ODBC on PostgreSQL.
#include <gtest/gtest.h>

#include "catalogue/schema.h"
#include "record_backend.h"
#include "workflow/watch_list.h"

namespace quilora::test {
namespace {

constexpr char kToday[] = "2026-12-11";
constexpr char kCard[] = "6201000000000001";

WatchedSlot Slot(int doctorId, int sn, int state = 2, std::string date = "2026-12-22") {
    WatchedSlot w;
    w.patient = {"张晓燕", 3001};
    w.slot.sn = sn;
    w.slot.date = std::move(date);
    w.slot.timeid = 2;
    w.slot.type = 1;
    w.slot.weekid = 2;
    w.slot.url = "/doctor.aspx?sn=" + std::to_string(sn);
    w.slot.state = state;
    w.slot.doctorId = doctorId;
    w.slot.doctorName = "周兰超(住院医师)";
    w.slot.hospitalId = 11;
    w.slot.hospitalName = "东城第一人民医院";
    return w;
}

TEST(WatchListRules, WhatMayJoinTheList) {
    std::vector<WatchedSlot> four;
    for (int sn = 1; sn <= 4; ++sn)
        four.push_back(Slot(100001, sn));
    std::vector<WatchedSlot> five = four;
    five.push_back(Slot(100002, 5));
    WatchedSlot badTime = Slot(100003, 7);
    badTime.releaseAt = "8点";
    WatchedSlot goodTime = Slot(100003, 7);
    goodTime.releaseAt = "08:00";
    struct Case {
        const char* name;
        const std::vector<WatchedSlot>& list;
        WatchedSlot candidate;
        const char* refusal; // a part of it; nullptr: it joins
    } cases[] = {
        {"a fifth slot, of another doctor, not released yet", four, Slot(100002, 5, 2), nullptr},
        {"an open slot", four, Slot(100002, 5, 4), nullptr},
        {"a slot of today", four, Slot(100002, 5, 2, kToday), nullptr},
        {"a release time", four, goodTime, nullptr},
        {"a sixth", five, Slot(100003, 6), "最多 5 个时段"},
        {"the same slot again", four, Slot(100001, 3), "已在自动预约列表中"},
        {"the same sn of another doctor", four, Slot(100009, 3), nullptr},
        {"停诊", four, Slot(100002, 5, 0), "已停诊"},
        {"已截止", four, Slot(100002, 5, 1), "已截止"},
        {"已约满", four, Slot(100002, 5, 3), "已约满"},
        {"a state nobody knows", four, Slot(100002, 5, 9), "未知"},
        {"a date gone", four, Slot(100002, 5, 2, "2026-12-10"), "已过"},
        {"a release time that is no time", four, badTime, "放号时间"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refusal = RefuseToAdd(c.list, c.candidate, kToday);
        if (!c.refusal) {
            EXPECT_FALSE(refusal) << *refusal;
            continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
    }
}

TEST(WatchListRules, TheStateCellSaysHowOftenAndWhatCameLast) {
    WatchedSlot w = Slot(1, 1);
    EXPECT_EQ(WatchStatusText(w), "等待中");
    w.polls = 37;
    w.lastAnswer = "未放号 23 ms";
    EXPECT_EQ(WatchStatusText(w), "已查询 37 次 · 最近应答：未放号 23 毫秒");
    w.state = SlotState::Booked;
    EXPECT_EQ(WatchStatusText(w), "已预约");
}

// Every state has its words in the table, and words nobody knows are never
// read as a slot that may be armed again.
TEST(WatchListRules, StatesAndTheirWordsRoundTrip) {
    for (const SlotState s :
         {SlotState::Waiting, SlotState::Booking, SlotState::Booked, SlotState::Refused, SlotState::Full,
          SlotState::Unconfirmed, SlotState::Stopped, SlotState::Expired, SlotState::Error})
        EXPECT_EQ(WatchStateOf(WatchStateText(s)), s) << WatchStateText(s);
    EXPECT_EQ(WatchStateOf(""), SlotState::Error);
    EXPECT_EQ(WatchStateOf("等待"), SlotState::Error);
    EXPECT_FALSE(MayArmAgain(WatchStateOf("???")));
}

std::vector<int> Sns(const std::vector<WatchedSlot>& rows) {
    std::vector<int> sns;
    for (const WatchedSlot& w : rows)
        sns.push_back(w.slot.sn);
    return sns;
}

using WatchListOn = RecordBackend;

// What one run saved, the next one reads: the slots in order with their
// fields, patients, release times, armed flags and progress.
TEST_P(WatchListOn, ARestartFindsTheListAsItWasLeft) {
    {
        WatchList list(c, kCard);
        list.Load(kToday);
        EXPECT_TRUE(list.Slots().empty());
        WatchedSlot first = Slot(100001, 1000025);
        first.releaseAt = "08:00";
        WatchedSlot second = Slot(100002, 2000031, 4);
        second.patient = {"李四", 3002};
        ASSERT_FALSE(list.Add(first, kToday));
        ASSERT_FALSE(list.Add(second, kToday));
        ASSERT_FALSE(list.Add(Slot(100003, 3000001), kToday));
        EXPECT_TRUE(list.Add(Slot(100001, 1000025), kToday)) << "a duplicate is refused";
        list.Remove(list.Slots()[2].key);
        list.SetArmed(true, kToday);
        WatchedSlot progress = list.Slots()[0];
        progress.polls = 37;
        progress.lastAnswer = "未放号 23 ms";
        EXPECT_TRUE(list.Save(progress));
        // Another card's list is its own.
        WatchList other(c, "6201000000000002");
        ASSERT_FALSE(other.Add(Slot(100009, 9), kToday));
    }
    WatchList list(c, kCard);
    list.Load(kToday);
    ASSERT_EQ(list.Slots().size(), 2u);
    const WatchedSlot& a = list.Slots()[0];
    EXPECT_EQ(a.slot.sn, 1000025);
    EXPECT_EQ(a.slot.doctorId, 100001);
    EXPECT_EQ(a.slot.doctorName, "周兰超(住院医师)");
    EXPECT_EQ(a.slot.hospitalId, 11);
    EXPECT_EQ(a.slot.hospitalName, "东城第一人民医院");
    EXPECT_EQ(a.slot.date, "2026-12-22");
    EXPECT_EQ(a.slot.url, "/doctor.aspx?sn=1000025");
    EXPECT_EQ(a.slot.state, 2);
    EXPECT_EQ(a.releaseAt, "08:00");
    EXPECT_EQ(a.patient->name, "张晓燕");
    EXPECT_TRUE(a.armed);
    EXPECT_EQ(a.polls, 37);
    EXPECT_EQ(WatchStatusText(a), "已查询 37 次 · 最近应答：未放号 23 毫秒");
    EXPECT_EQ(list.Slots()[1].patient->cardNo, 3002);
    EXPECT_EQ(list.Slots()[1].slot.state, 4);
    EXPECT_EQ(Sns(list.Armed()), (std::vector<int>{1000025, 2000031}));
    EXPECT_NE(a.key, list.Slots()[1].key);
    EXPECT_FALSE(a.key.empty());
}

// A slot whose date has gone is marked and disarmed for good; a booked slot is
// not armed again; one stopped by another's booking may wait again.
TEST_P(WatchListOn, PassedDatesAndEndedSlotsAreNotArmedAgain) {
    {
        WatchList list(c, kCard);
        ASSERT_FALSE(list.Add(Slot(1, 1, 2, "2026-12-12"), kToday));
        ASSERT_FALSE(list.Add(Slot(1, 2, 2, "2026-12-20"), kToday));
        ASSERT_FALSE(list.Add(Slot(1, 3, 2, "2026-12-20"), kToday));
        ASSERT_FALSE(list.Add(Slot(1, 4, 2, "2026-12-20"), kToday));
        ASSERT_FALSE(list.Add(Slot(1, 5, 2, "2026-12-20"), kToday));
        list.SetArmed(true, kToday);
        const auto end = [&list](std::size_t i, SlotState state) {
            WatchedSlot w = list.Slots()[i];
            w.state = state;
            w.armed = false;
            EXPECT_TRUE(list.Save(w));
        };
        end(2, SlotState::Booked);
        end(3, SlotState::Stopped);
        end(4, SlotState::Unconfirmed);
    }
    WatchList list(c, kCard);
    list.Load("2026-12-13"); // two days later
    ASSERT_EQ(list.Slots().size(), 5u);
    EXPECT_EQ(list.Slots()[0].state, SlotState::Expired);
    EXPECT_FALSE(list.Slots()[0].armed);
    EXPECT_EQ(Sns(list.Armed()), (std::vector<int>{2}));
    list.SetArmed(true, "2026-12-13");
    EXPECT_EQ(Sns(list.Armed()), (std::vector<int>{2, 4})) << "the stopped one waits again, the others not";
    EXPECT_EQ(list.Slots()[2].state, SlotState::Booked);
    EXPECT_EQ(list.Slots()[4].state, SlotState::Unconfirmed);

    WatchList again(c, kCard);
    again.Load("2026-12-13");
    EXPECT_EQ(again.Slots()[0].state, SlotState::Expired) << "the mark is kept in the table";
    EXPECT_EQ(Sns(again.Armed()), (std::vector<int>{2, 4}));
    again.SetArmed(false, "2026-12-13");
    EXPECT_TRUE(again.Armed().empty());
}

// Two programs on one list, each with its own connection: an edit in one
// lands on the row it names, never on the row that now stands at its place,
// and never undoes what the other wrote to a row it did not touch.
TEST_P(WatchListOn, EditsOfTwoProgramsLandOnTheirOwnRows) {
    WatchList watcher(c, kCard);
    ASSERT_FALSE(watcher.Add(Slot(1, 1), kToday));
    ASSERT_FALSE(watcher.Add(Slot(1, 2), kToday));
    ASSERT_FALSE(watcher.Add(Slot(1, 3), kToday));
    watcher.SetArmed(true, kToday);

    WatchList window(c, kCard); // the other program, as it read the list
    window.Load(kToday);
    window.Remove(window.Slots()[0].key);
    ASSERT_FALSE(window.Add(Slot(1, 4), kToday));

    // The watcher still holds the first row: its progress finds it gone.
    WatchedSlot first = watcher.Slots()[0];
    first.polls = 5;
    EXPECT_FALSE(watcher.Save(first)) << "the row is gone";
    WatchedSlot second = watcher.Slots()[1];
    second.state = SlotState::Booked;
    second.armed = false;
    second.polls = 6;
    EXPECT_TRUE(watcher.Save(second));
    WatchedSlot third = watcher.Slots()[2];
    third.state = SlotState::Stopped;
    third.armed = false;
    EXPECT_TRUE(watcher.Save(third));

    WatchList fresh(c, kCard);
    fresh.Load(kToday);
    ASSERT_EQ(Sns(fresh.Slots()), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(fresh.Slots()[0].state, SlotState::Booked);
    EXPECT_EQ(fresh.Slots()[0].polls, 6);
    EXPECT_EQ(fresh.Slots()[1].state, SlotState::Stopped);
    EXPECT_EQ(fresh.Slots()[2].state, SlotState::Waiting) << "added meanwhile, untouched";
    EXPECT_FALSE(fresh.Slots()[2].armed);

    // A row disarmed by the other program is not written to either.
    window.SetArmed(false, kToday);
    WatchedSlot again = fresh.Slots()[1];
    again.polls = 9;
    EXPECT_FALSE(WatchList(c, kCard).Save(again));
}

// Text longer than its column is cut to the column's GBK bytes at a character
// boundary before it is stored, the same on every database: a strict one no
// longer fails the patient list or the list's row, a lenient one no longer
// keeps more than the column holds.
TEST_P(WatchListOn, LongTextsAreCutAlikeOnEveryDatabase) {
    db::Command(c).Execute("Delete From TUser");
    PatientRecord p;
    p.name = std::string(101, 'n');
    p.relation = "本人";
    p.userId = 7;
    p.cardNo = 3001;
    db::Command cmd(c);
    ReplaceCachedPatients(c, cmd, kCard, {p});
    db::Query q(c);
    EXPECT_EQ(CachedPatients(q, kCard).at(0).name, std::string(100, 'n'));

    std::string doctor;
    for (int i = 0; i < 51; ++i)
        doctor += "医";
    WatchedSlot w = Slot(1, 1);
    w.slot.doctorName = doctor;
    w.patient = PatientEntry{"张" + std::string(1, '\0') + "三", 3001};
    WatchList list(c, kCard);
    ASSERT_FALSE(list.Add(w, kToday));
    WatchList again(c, kCard);
    again.Load(kToday);
    ASSERT_EQ(again.Slots().size(), 1u);
    EXPECT_EQ(again.Slots()[0].slot.doctorName, doctor.substr(0, 50 * 3));
    EXPECT_EQ(again.Slots()[0].patient->name, "张\xEF\xBF\xBD三") << "a NUL never ends the name";
}

// A list kept before its rows had keys: the next opening gives each row its
// own, and the list reads as it was.
TEST_P(WatchListOn, ACatalogueOfOldGetsKeysForItsRows) {
    db::Command cmd(c);
    cmd.Execute("Drop Table TWatchSlot");
    cmd.Execute(
        "Create Table TWatchSlot (LoginID VARCHAR(50) NOT NULL, ListOrder INTEGER NOT NULL, "
        "PatientCardNo INTEGER NOT NULL, PatientName VARCHAR(100), HospitalID INTEGER, "
        "HospitalName VARCHAR(200), DoctorID INTEGER NOT NULL, DoctorName VARCHAR(100), SN INTEGER NOT NULL, "
        "SlotDate VARCHAR(10), TimeID INTEGER, TypeID INTEGER, WeekID INTEGER, Url VARCHAR(300), "
        "SlotState INTEGER, ReleaseAt VARCHAR(8), Armed INTEGER NOT NULL DEFAULT 0, WatchState VARCHAR(20), "
        "Polls INTEGER NOT NULL DEFAULT 0, LastAnswer VARCHAR(200))");
    for (int i = 0; i < 2; ++i)
        cmd.Execute(
            "Insert into TWatchSlot (LoginID, ListOrder, PatientCardNo, PatientName, DoctorID, SN, SlotDate, "
            "Armed, WatchState) values(?, ?, 3001, '张晓燕', 100001, ?, '2026-12-22', 1, '等待中')",
            {std::string(kCard), static_cast<long long>(i), static_cast<long long>(1000 + i)});
    catalogue::PrepareCatalogue(c);
    catalogue::PrepareCatalogue(c); // and once more: nothing to do
    WatchList list(c, kCard);
    list.Load(kToday);
    ASSERT_EQ(Sns(list.Slots()), (std::vector<int>{1000, 1001}));
    EXPECT_FALSE(list.Slots()[0].key.empty());
    EXPECT_NE(list.Slots()[0].key, list.Slots()[1].key);
    EXPECT_EQ(Sns(list.Armed()), (std::vector<int>{1000, 1001}));
    WatchedSlot w = list.Slots()[1];
    w.polls = 3;
    EXPECT_TRUE(list.Save(w));
}

INSTANTIATE_TEST_SUITE_P(Backends, WatchListOn, ::testing::Values("sqlite", "odbc"));

} // namespace
} // namespace quilora::test
