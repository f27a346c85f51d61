// The order command through the real window: what it refuses, what it asks,
// the busy question, and that every way out leaves nothing busy.
#include "window_fixture.h"

namespace quilora::test {
namespace {

TEST_F(WindowBooking, SuspendedClosedAndFullSlotsAreRefused) {
    const std::pair<int, std::string> cases[] = {
        {state::kSuspended, "对不起，不能预约此内容：已停诊。"},
        {state::kClosed, "对不起，不能预约此内容：已截止。"},
        {state::kFull, "对不起，不能预约此内容：已约满。"},
    };
    for (const auto& [slotState, message] : cases) {
        SCOPED_TRACE(message);
        ListSlotIn(slotState);
        boxes.shown.clear();
        Click(window->btnOrder);
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{message});
        EXPECT_TRUE(Idle());
    }
    EXPECT_TRUE(Requests("/Action/NumberWater.ashx").empty());
}

TEST_F(WindowBooking, OrderNeedsASignInAPatientAndARow) {
    Click(window->btnOrder); // nobody signed in: nothing at all
    EXPECT_TRUE(boxes.shown.empty());

    ListSlotIn(state::kOpen);
    const auto noPatient = [this] { window->rgpUser->SetItemIndex(-1); };
    const auto noRow = [this] {
        window->rgpUser->SetItemIndex(0);
        window->lvLog->SelectRow(-1);
    };
    const std::pair<std::function<void()>, std::string> cases[] = {
        {noPatient, "请先选择就诊人！\r\n如无法选择就诊人，请主动获取就诊人！"},
        {noRow, "请先选择预约内容！"},
    };
    for (const auto& [unselect, message] : cases) {
        SCOPED_TRACE(message);
        unselect();
        boxes.shown.clear();
        Click(window->btnOrder);
        ASSERT_EQ(boxes.Texts(), std::vector<std::string>{message});
        EXPECT_EQ(boxes.shown[0].flags, kMbOk | kMbIconInformation);
        EXPECT_TRUE(Idle());
        EXPECT_TRUE(window->order.watchSlots.empty());
    }
    EXPECT_TRUE(Requests("/Action/NumberWater.ashx").empty());
}

TEST_F(WindowBooking, UnknownStateIsConfirmedThenNothingHappens) {
    ListSlotIn(state::kOpen);
    ScheduleSlot odd = *window->lvLog->SlotAt(0);
    odd.state = 7;
    window->lvLog->Clear();
    window->lvLog->AddRow(std::make_shared<const ScheduleSlot>(odd), ScheduleRowCells(odd));
    window->lvLog->SelectRow(0);
    EXPECT_EQ(window->lvLog->CellText(0, 4), "停诊");

    boxes.shown.clear();
    Click(window->btnOrder);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(StartsWith(boxes.shown[0].text, "预约内容:"));
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Requests("/Action/NumberWater.ashx").empty());

    // Nothing stays busy: the next order is not met by the busy question.
    boxes.answer = [](const MessageRequest&) { return kIdNo; };
    Click(window->btnOrder);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_TRUE(StartsWith(boxes.shown[1].text, "预约内容:"));
}

TEST_F(WindowBooking, DecliningAutoBookingLeavesNothingRunning) {
    ListSlotIn(state::kNotReleased);
    int questions = 0;
    boxes.answer = [&](const MessageRequest&) { return ++questions == 2 ? kIdNo : kIdYes; };
    Click(window->btnOrder);
    EXPECT_EQ(questions, 2);
    EXPECT_TRUE(Idle());
    QTest::qWait(3 * kTestTickMs);
    EXPECT_TRUE(Requests("/Action/NumberWater.ashx").empty());
}

// However an order ends without arming, nothing stays busy: the next order
// is met by the confirmation, not by the busy question.
TEST_F(WindowBooking, EveryWayOutOfAnOrderLeavesNothingBusy) {
    const std::string autoQuestion = "此预约还未到放号时间，是否开始自动预约?\r\n"
                                     "自动预约系统将在开始放号之后最短的时间内帮你自动预约。";
    const std::string noNumber = "对不起，此时段的号已约满，未能预约。";
    const auto listAs = [this](int listed, int shownAs) {
        ListSlotIn(listed);
        ScheduleSlot slot = *window->lvLog->SlotAt(window->lvLog->SelectedIndex());
        slot.state = shownAs;
        window->lvLog->Clear();
        window->lvLog->AddRow(std::make_shared<const ScheduleSlot>(slot), ScheduleRowCells(slot));
        window->lvLog->SelectRow(0);
    };
    const auto nextOrderIsConfirmed = [this] {
        boxes.shown.clear();
        boxes.answer = [](const MessageRequest&) { return kIdNo; };
        Click(window->btnOrder);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_TRUE(StartsWith(boxes.shown[0].text, "预约内容:"));
        boxes.answer = [](const MessageRequest&) { return kIdYes; };
    };

    {
        SCOPED_TRACE("a full slot still listed as open: no number to book");
        listAs(state::kFull, state::kOpen);
        boxes.shown.clear();
        Click(window->btnOrder);
        EXPECT_EQ(boxes.shown.back().text, noNumber);
        EXPECT_TRUE(Idle());
        EXPECT_TRUE(Requests("/Action/RegCheck.ashx").empty());
        const std::string log = Log();
        EXPECT_EQ(log.substr(log.rfind('\n') + 1), "可选预约号:");
        nextOrderIsConfirmed();
    }
    {
        SCOPED_TRACE("an error out of the auto-booking question");
        ListSlotIn(state::kNotReleased);
        boxes.answer = [&](const MessageRequest& r) -> int {
            if (r.text == autoQuestion)
                throw QuiloraError("the question failed");
            return kIdYes;
        };
        Click(window->btnOrder);
        EXPECT_TRUE(boxes.AnyError());
        EXPECT_TRUE(Idle());
        nextOrderIsConfirmed();
    }
    {
        SCOPED_TRACE("a booking whose request fails");
        ListSlotIn(state::kOpen);
        portal->Stop();
        FailFast();
        boxes.shown.clear();
        Click(window->btnOrder);
        EXPECT_TRUE(boxes.AnyError());
        EXPECT_EQ(boxes.Count(kBooked), 0);
        EXPECT_TRUE(Idle());
        nextOrderIsConfirmed();
    }
}

TEST_F(WindowBooking, StopThroughTheBusyQuestion) {
    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 1000000);
    Arm();
    ASSERT_TRUE(WaitFor([&] { return Polls(sn) >= 2; }));

    const std::string busy = "系统正忙，可能正在预约或自动预约中，是否中止预约?";
    boxes.answer = [](const MessageRequest&) { return kIdNo; };
    Click(window->btnOrder);
    EXPECT_EQ(boxes.shown.back().text, busy);
    EXPECT_TRUE(window->order.Ticking());
    const int before = Polls(sn);
    ASSERT_TRUE(WaitFor([&] { return Polls(sn) > before; })) << "No leaves it running";

    boxes.answer = [](const MessageRequest&) { return kIdYes; };
    const int atStop = Polls(sn);
    Click(window->btnOrder);
    ASSERT_TRUE(WaitForStop());
    EXPECT_LE(Polls(sn), atStop + 1) << "the stop sends nothing (the poll under way at the click aside)";
    EXPECT_TRUE(Idle());
    const int stopped = Polls(sn);
    QTest::qWait(3 * kTestTickMs);
    EXPECT_EQ(Polls(sn), stopped);
}

TEST_F(WindowBooking, BookingThatEndsWhileTheBusyQuestionIsOpenLetsTheOrderGoOn) {
    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 2);
    Arm();
    std::vector<std::string> questions;
    boxes.answer = [&](const MessageRequest& r) {
        questions.push_back(r.text);
        if (questions.size() == 1) { // the user hesitates; ticks go on meanwhile
            EXPECT_TRUE(WaitForHint(kBooked));
            return kIdYes;
        }
        return kIdNo;
    };
    Click(window->btnOrder);
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_TRUE(StartsWith(questions[1], "预约内容:")) << "read again after Yes: a new order";
    EXPECT_TRUE(Idle());
    EXPECT_EQ(boxes.Count(kStopped), 0);
}

} // namespace
} // namespace quilora::test
