// Sign-in, the account's patients, the schedule and the log through the real
// window: the whole road of a booking, and what a refusal leaves as it was.
#include "window_fixture.h"

namespace quilora::test {
namespace {

TEST_F(WindowBooking, WholeRoadOfABooking) {
    SignIn(account().password);
    EXPECT_EQ(window->pcl->currentIndex(), 1);
    EXPECT_EQ(window->loginCardNo, account().cardNumber);
    ASSERT_EQ(window->rgpUser->Count(), 3);
    EXPECT_EQ(window->rgpUser->ItemIndex(), 0);
    EXPECT_EQ(window->rgpUser->Caption(1), "liming"); // as the normalised page wrote it
    EXPECT_EQ(window->rgpUser->Tag(2), account().patients[2].clinicNumber);

    // A second sign-in reloads the list from TUser, without a request.
    window->rgpUser->SetItemIndex(2);
    window->ActivatePage(0);
    SignIn(account().password);
    EXPECT_EQ(window->rgpUser->Count(), 3);
    EXPECT_EQ(window->rgpUser->ItemIndex(), 0);
    EXPECT_EQ(Requests("/UserManage/cyxx.aspx").size(), 1u);

    const auto open = portal->FindSlot(state::kOpen);
    ASSERT_TRUE(open);
    ShowSchedule(open->doctor);
    const std::vector<portal::Slot> published = portal->SlotsOf(open->doctor.id);
    ASSERT_EQ(window->lvLog->RowCount(), int(published.size()));
    std::vector<std::vector<std::string>> expected, shown;
    for (const auto& s : published)
        expected.push_back(ExpectedCells(s));
    for (int i = 0; i < window->lvLog->RowCount(); ++i) {
        std::vector<std::string> cells;
        for (int c = 0; c < 5; ++c)
            cells.push_back(window->lvLog->CellText(i, c));
        if (i > 0) {
            EXPECT_LE(shown.back()[0], cells[0]) << "rows sorted by date";
        }
        shown.push_back(std::move(cells));
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::vector<std::string>> shownSorted = shown;
    std::sort(shownSorted.begin(), shownSorted.end());
    EXPECT_EQ(shownSorted, expected);

    window->lvLog->SelectRow(RowOf(open->slot.sn));
    Click(window->btnOrder);
    ASSERT_GE(boxes.shown.size(), 2u) << ::testing::PrintToString(boxes.Texts());
    const MessageRequest& question = boxes.shown[boxes.shown.size() - 2];
    EXPECT_EQ(question.text, "预约内容:\r\n就诊人:张晓燕\r\n时间：" + open->slot.date + " " +
                                 ExpectedCells(open->slot)[3] + " " + ExpectedCells(open->slot)[1] +
                                 "\r\n医生:" + TruncateGbk(SelectedText(*window->cbxDoctor), 30) + " (" +
                                 TruncateGbk(SelectedText(*window->cbxHospital), 50) +
                                 ")\r\n门诊类型:" + ExpectedCells(open->slot)[2] + "\r\n\r\n确定要预约吗?");
    EXPECT_EQ(question.flags, kMbYesNo | kMbIconQuestion);
    EXPECT_TRUE(StartsWith(boxes.shown.back().text, kBooked + "\n预约号：第")) << boxes.shown.back().text;
    EXPECT_TRUE(Idle());

    ASSERT_EQ(portal->Bookings().size(), 1u);
    EXPECT_EQ(portal->Bookings()[0].sn, open->slot.sn);
    EXPECT_EQ(portal->Bookings()[0].clinicNumber, account().patients[0].clinicNumber);
    EXPECT_NE(Log().find("可选预约号:\nonclick=guahaodiv("), std::string::npos);
    EXPECT_FALSE(boxes.AnyError());
}

TEST_F(WindowBooking, WrongPasswordChangesNothing) {
    const std::string kRefused = "登录失败：卡号或密码错误，请重新输入！"; // the portal's reason
    Click(window->btnGetUser); // nobody signed in: nothing happens
    SignIn("wrong");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kRefused});
    EXPECT_EQ(window->pcl->currentIndex(), 0);
    EXPECT_TRUE(window->loginCardNo.empty());
    EXPECT_EQ(window->rgpUser->Count(), 0);

    SignIn(account().password);
    window->rgpUser->SetItemIndex(2);
    window->ActivatePage(0);
    SignIn("wrong");
    EXPECT_EQ(boxes.Count(kRefused), 2);
    EXPECT_EQ(window->pcl->currentIndex(), 0);
    EXPECT_EQ(window->loginCardNo, account().cardNumber);
    EXPECT_EQ(window->rgpUser->Count(), 3);
    EXPECT_EQ(window->rgpUser->ItemIndex(), 2);
    EXPECT_EQ(Requests("/UserManage/cyxx.aspx").size(), 1u);

    // The password is saved on every press, before the request: a refused
    // sign-in and one that never reaches the portal keep it too.
    EXPECT_EQ(SavedPassword(), "wrong");
    portal->Stop();
    FailFast();
    SignIn("typed offline");
    EXPECT_TRUE(boxes.AnyError());
    EXPECT_EQ(SavedPassword(), "typed offline");
    EXPECT_EQ(window->loginCardNo, account().cardNumber);
}

TEST_F(WindowBooking, PatientFetchThatGivesUpKeepsTheCache) {
    SignIn(account().password);
    ASSERT_EQ(window->rgpUser->Count(), 3);
    portal->Stop();
    Click(window->btnGetUser);
    ASSERT_TRUE(boxes.AnyError());
    EXPECT_EQ(window->rgpUser->Count(), 3);
    EXPECT_EQ(CachedPatients(window->qryTmp, account().cardNumber).size(), 3u);
}

// An account under which the portal lists no patient.
class AccountWithoutPatients : public WindowBooking {
protected:
    PortalOptions PortalOptionsOfTest() const override {
        PortalOptions o = Options();
        o.accounts.push_back(portal::Account{"6201000000000099", "nobody", {}});
        return o;
    }
    const portal::Account& account() const override { return portal->Accounts().back(); }
};

TEST_F(AccountWithoutPatients, EmptyPatientPageIsFetchedOncePerPress) {
    SignIn(account().password);
    EXPECT_EQ(window->loginCardNo, account().cardNumber);
    EXPECT_EQ(window->rgpUser->Count(), 0);
    EXPECT_EQ(Requests("/UserManage/cyxx.aspx").size(), 1u);
    Click(window->btnGetUser);
    EXPECT_EQ(Requests("/UserManage/cyxx.aspx").size(), 2u);
    EXPECT_FALSE(boxes.AnyError());
}

TEST_F(WindowBooking, RefreshChecksItsListsThenSortsByDate) {
    Click(window->btnRefreshData); // nobody signed in: nothing at all
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(Requests("/Doctor.aspx").empty());

    SignIn(account().password);
    const auto open = portal->FindSlot(state::kOpen);
    ASSERT_TRUE(open);
    ShowSchedule(open->doctor);
    ScheduleList& list = *window->lvLog;
    const int rows = list.RowCount();
    ASSERT_GT(rows, 1);
    const auto firstDate = [&] { return list.CellText(0, 0); };
    const auto lastDate = [&] { return list.CellText(rows - 1, 0); };
    ASSERT_LT(firstDate(), lastDate()) << "the doctor's slots span several days";

    // A refresh sorts by date ascending whatever sort was in force; the next
    // click on the date header then sorts descending.
    list.SortByColumn(0);
    ASSERT_GT(firstDate(), lastDate());
    list.SortByColumn(3);
    Click(window->btnRefreshData);
    EXPECT_LT(firstDate(), lastDate());
    list.SortByColumn(0);
    EXPECT_GT(firstDate(), lastDate());

    // A list without a usable choice: its hint, nothing saved or requested, the rows stay.
    struct Case {
        QComboBox* box;
        std::string message;
    } cases[] = {
        {window->cbxArea, "请选择城市!"},
        {window->cbxHospital, "请选择医院!"},
        {window->cbxClass, "请选择科室!"},
        {window->cbxDoctor, "请选择医生!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ShowSchedule(open->doctor);
        if (c.box == window->cbxArea)
            Choose(window->cbxArea, 0); // a province heading
        else
            SelectItem(*c.box, -1);
        const QByteArray settings = SettingsBytes();
        const std::size_t pages = Requests("/Doctor.aspx").size();
        boxes.shown.clear();
        Click(window->btnRefreshData);
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(SettingsBytes(), settings);
        EXPECT_EQ(Requests("/Doctor.aspx").size(), pages);
        // A heading chosen names no doctor: the rows went with that choice. A
        // list emptied from code runs no handler, and the rows stay.
        EXPECT_EQ(list.RowCount(), c.box == window->cbxArea ? 0 : rows);
    }
}

// About 1.6 KB a poll for hours: the log keeps its newest lines only.
TEST_F(WindowBooking, TheLogKeepsItsNewestTenThousandLines) {
    for (int i = 0; i < 10050; ++i)
        window->Log("line " + std::to_string(i));
    EXPECT_EQ(window->mmo->document()->blockCount(), 10000);
    EXPECT_TRUE(window->mmo->toPlainText().startsWith(QStringLiteral("line 50\n")));
}

} // namespace
} // namespace quilora::test
