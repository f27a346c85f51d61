// What the window says before and after a booking, as a new user meets it:
// the table of the doctor the lists name, the confirmation's half-day, the
// outcome told readably, a close that never loses a booking, the release
// time as people type it, the keyboard, the sign-in's refusals.
#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTableWidget>

#include "app/notify_dialog.h"
#include "fits.h"
#include "support/wine.h"
#include "window_fixture.h"
#include "workflow/release_time_text.h"

namespace quilora::test {
namespace {

const std::string kPickRow = "请先选择预约内容！";

// Closing the window in a test must not end the test program's event loops.
class KeepRunningWhenClosed {
public:
    KeepRunningWhenClosed() { QGuiApplication::setQuitOnLastWindowClosed(false); }
    ~KeepRunningWhenClosed() { QGuiApplication::setQuitOnLastWindowClosed(true); }
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A department of two doctors or more, in a hospital of two departments or
// more, in a city of two hospitals or more: every list can change on its own.
struct Choices {
    const portal::Doctor* doctor = nullptr;
    const portal::Doctor* colleague = nullptr; // same department
    int otherDepartment = 0;                   // same hospital
    int otherHospital = 0;                     // same city
    int otherCity = 0;
};

Choices FindChoices(const portal::Catalogue& c) {
    for (const portal::Doctor& d : c.Doctors()) {
        const auto colleagues = c.DoctorsOf(d.departmentId);
        const auto departments = c.DepartmentsOf(d.hospitalId);
        const portal::Hospital* h = c.FindHospital(d.hospitalId);
        const auto hospitals = c.HospitalsOf(h->cityId);
        if (colleagues.size() < 2 || departments.size() < 2 || hospitals.size() < 2)
            continue;
        Choices ch;
        ch.doctor = &d;
        ch.colleague = colleagues[0].id == d.id ? &colleagues[1] : &colleagues[0];
        ch.otherDepartment = departments[0].id == d.departmentId ? departments[1].id : departments[0].id;
        ch.otherHospital = hospitals[0].id == h->id ? hospitals[1].id : hospitals[0].id;
        for (const portal::City& city : c.CitiesOf(h->provinceId))
            if (city.id != h->cityId && !c.HospitalsOf(city.id).empty())
                ch.otherCity = city.id;
        if (ch.otherCity != 0)
            return ch;
    }
    ADD_FAILURE() << "no doctor whose every list has a second choice";
    return {};
}

TEST_F(WindowBooking, TheTableShowsOnlyTheDoctorTheListsName) {
    SignIn(account().password);
    const Choices ch = FindChoices(portal->GetCatalogue());
    ASSERT_NE(ch.doctor, nullptr);
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"another doctor", [&] { Choose(window->cbxDoctor, ch.colleague->id); }},
        {"another department", [&] { Choose(window->cbxClass, ch.otherDepartment); }},
        {"another hospital", [&] { Choose(window->cbxHospital, ch.otherHospital); }},
        {"another district", [&] { Choose(window->cbxArea, ch.otherCity); }},
        {"a province heading", [&] { Choose(window->cbxArea, 0); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        ShowSchedule(*ch.doctor);
        ASSERT_GT(window->lvLog->RowCount(), 0);
        window->lvLog->SelectRow(0);
        change();
        EXPECT_EQ(window->lvLog->RowCount(), 0);
        boxes.shown.clear();
        Click(window->btnOrder);
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kPickRow}) << "nothing of the other doctor to book";
    }
    // The same doctor chosen again keeps his slots.
    ShowSchedule(*ch.doctor);
    const int rows = window->lvLog->RowCount();
    Choose(window->cbxDoctor, ch.doctor->id);
    EXPECT_EQ(window->lvLog->RowCount(), rows);
}

TEST_F(WindowBooking, TheConfirmationNamesTheHalfDay) {
    SignIn(account().password);
    // A doctor with a morning and an afternoon slot that can be ordered.
    for (const portal::Doctor& d : portal->GetCatalogue().Doctors()) {
        std::map<int, portal::Slot> byHalfDay;
        for (const portal::Slot& s : portal->SlotsOf(d.id))
            if (s.state == state::kOpen || s.state == state::kNotReleased)
                byHalfDay.emplace(s.timeid, s);
        if (byHalfDay.size() < 2)
            continue;
        ShowSchedule(d);
        boxes.answer = [](const MessageRequest&) { return kIdNo; };
        for (const auto& [timeid, slot] : byHalfDay) {
            SCOPED_TRACE(slot.date);
            window->lvLog->SelectRow(RowOf(slot.sn));
            boxes.shown.clear();
            Click(window->btnOrder);
            ASSERT_EQ(boxes.shown.size(), 1u);
            const std::string line = "时间：" + slot.date + " " + ExpectedCells(slot)[3] + " " +
                                     (timeid == 1 ? "上午" : "下午") + "\r\n";
            EXPECT_TRUE(Contains(boxes.shown[0].text, line)) << boxes.shown[0].text;
        }
        EXPECT_TRUE(Requests("/Action/NumberWater.ashx").empty());
        return;
    }
    FAIL() << "no doctor with both half-days";
}

// The box tells the number and time booked; the row says 已预约; a refusal is
// a sentence; the record keeps the answer as it came.
TEST_F(WindowBooking, TheOutcomeSaysWhatWasBookedAndWhyNot) {
    const int sn = ListSlotIn(state::kOpen);
    Click(window->btnOrder);
    ASSERT_EQ(portal->Bookings().size(), 1u);
    const std::string& told = boxes.shown.back().text;
    EXPECT_TRUE(StartsWith(told, kBooked + "\n预约号：第")) << told;
    EXPECT_TRUE(Contains(told, "网站应答：您已成功预约")) << told;
    EXPECT_FALSE(Contains(told, "1|")) << told;
    const std::string row = window->lvLog->CellText(RowOf(sn), 4);
    EXPECT_TRUE(StartsWith(row, "已预约 第")) << row;
    EXPECT_TRUE(Contains(told, row.substr(std::string("已预约 ").size()))) << "the row names the same ticket";

    // Once more: the slot is the patient's already, in the portal's words without its code.
    window->lvLog->SelectRow(RowOf(sn));
    Click(window->btnOrder);
    EXPECT_EQ(boxes.shown.back().text,
              std::string(kAlreadyYoursMessage) + "\n网站应答：您已预约过该时段，不能重复预约！");
    // For someone not of this account: the portal's refusal as a sentence.
    window->rgpUser->AddItem("陌生人", 99999);
    window->rgpUser->SetItemIndex(window->rgpUser->Count() - 1);
    window->lvLog->SelectRow(RowOf(sn));
    Click(window->btnOrder);
    EXPECT_EQ(boxes.shown.back().text, "预约未成功：请先选择本账户下的就诊人");

    window->ActivatePage(window->pcl->indexOf(window->tstRecord));
    ASSERT_EQ(window->tblRecord->rowCount(), 3);
    EXPECT_EQ(window->tblRecord->item(0, 2)->text(), QStringLiteral("被拒绝"));
    EXPECT_EQ(window->tblRecord->item(0, 8)->text().toStdString(), "请先选择本账户下的就诊人");
    window->tblRecord->selectRow(0);
    EXPECT_TRUE(StartsWith(window->mmoRecordAnswer->toPlainText().toStdString(), "-6|")) << "kept as it came";
    EXPECT_FALSE(window->btnCalendar->isEnabled()) << "a refusal is no visit";
    window->tblRecord->selectRow(2);
    EXPECT_TRUE(StartsWith(window->mmoRecordAnswer->toPlainText().toStdString(), "1|"));
    EXPECT_TRUE(window->btnCalendar->isEnabled());
}

// The booked visit into a calendar file, and the visits still ahead.
TEST_F(WindowBooking, ABookedVisitGoesIntoTheCalendarAndTheUpcomingView) {
    ListSlotIn(state::kOpen);
    Click(window->btnOrder);
    ASSERT_EQ(portal->Bookings().size(), 1u);
    window->ActivatePage(window->pcl->indexOf(window->tstRecord));
    window->rbRecordUpcoming->setChecked(true);
    ASSERT_EQ(window->tblRecord->rowCount(), 1);
    EXPECT_EQ(window->tblRecord->horizontalHeaderItem(0)->text(), QStringLiteral("日期"));
    window->tblRecord->selectRow(0);
    ASSERT_TRUE(window->btnCalendar->isEnabled());

    QString asked;
    window->askCalendarPath = [&](const QString& suggested) {
        asked = suggested;
        return dir.filePath(QStringLiteral("visit.ics"));
    };
    Click(window->btnCalendar);
    EXPECT_TRUE(asked.endsWith(QStringLiteral(".ics"))) << asked.toStdString();
    QFile file(dir.filePath(QStringLiteral("visit.ics")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string ics = file.readAll().toStdString();
    EXPECT_TRUE(StartsWith(ics, "BEGIN:VCALENDAR\r\n"));
    EXPECT_TRUE(Contains(ics, "DTSTART:")) << ics;
    EXPECT_TRUE(Contains(ics, "BEGIN:VALARM")) << ics;
    EXPECT_TRUE(Contains(StatusLine(*window), "已存为日历文件")) << StatusLine(*window);

    // A path that cannot be written: a hint, no half file.
    window->askCalendarPath = [&](const QString&) {
        return dir.filePath(QStringLiteral("no/such/folder/v.ics"));
    };
    boxes.shown.clear();
    Click(window->btnCalendar);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(StartsWith(boxes.shown[0].text, "日历文件无法保存")) << boxes.shown[0].text;
}

TEST_F(WindowBooking, ClosingWhileArmedAsksAndNoKeepsItWatching) {
    KeepRunningWhenClosed keep;
    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 1000000);
    Arm();
    EXPECT_TRUE(window->trayIcon->isVisible()) << "a tray icon while armed";
    EXPECT_TRUE(StartsWith(window->actTrayStatus->text().toStdString(), "自动预约中：")) << "its menu tells";
    EXPECT_TRUE(window->actTrayStop->isEnabled());

    const std::string question = "自动预约进行中，关闭后将停止。确定退出吗？";
    boxes.answer = [](const MessageRequest&) { return kIdNo; };
    boxes.shown.clear();
    EXPECT_FALSE(window->close());
    ASSERT_EQ(boxes.Texts(), std::vector<std::string>{question});
    EXPECT_EQ(boxes.shown[0].flags & kMbDefButtonMask, kMbDefButton2) << "No is the default";
    EXPECT_TRUE(window->isVisible());
    const int before = Polls(sn);
    ASSERT_TRUE(WaitFor([&] { return Polls(sn) > before; })) << "No leaves it watching";

    boxes.answer = [](const MessageRequest&) { return kIdYes; };
    window->close();
    ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(window->trayIcon->isVisible());
    EXPECT_EQ(boxes.Count(kStopped), 0) << "a stop the user asked for needs no box";
}

// A registration out: Yes stops the watch, and the window stays until the
// registration's outcome has been told.
class SlowRegistration : public WindowBooking {
protected:
    PortalOptions PortalOptionsOfTest() const override {
        PortalOptions o = Options();
        o.registerFault.kind = portal::RegisterFault::Kind::Slow;
        o.registerFault.afterTaking = true;
        o.registerFault.slowMs = 3000;
        return o;
    }
};

TEST_F(SlowRegistration, ClosingWhileARegistrationIsOutWaitsForItsOutcome) {
    KeepRunningWhenClosed keep;
    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 1000000);
    Arm();
    portal->ReleaseAt(sn, portal->Now());
    ASSERT_TRUE(WaitFor([&] { return portal->Bookings().size() == 1; })) << "taken; its answer is held";

    boxes.shown.clear();
    std::vector<bool> visibleAtBox;
    boxes.watch = [&](const MessageRequest&) { visibleAtBox.push_back(window->isVisible()); };
    window->close();
    EXPECT_TRUE(window->isVisible()) << "waits for the registration's outcome";
    ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
    ASSERT_EQ(boxes.shown.size(), 2u) << ::testing::PrintToString(boxes.Texts());
    EXPECT_EQ(boxes.shown[0].text, "自动预约进行中，关闭后将停止。确定退出吗？");
    EXPECT_TRUE(StartsWith(boxes.shown[1].text, kBooked)) << "the booking is told before the window goes";
    EXPECT_EQ(visibleAtBox, (std::vector<bool>{true, true}));
    EXPECT_EQ(portal->Bookings().size(), 1u);
}

TEST_F(WindowBooking, TheTrayStopsQuietlyAndItsQuitAsksAsTheWindowDoes) {
    KeepRunningWhenClosed keep;
    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 1000000);
    Arm();
    boxes.shown.clear();
    window->actTrayStop->trigger();
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    Settle();
    EXPECT_TRUE(boxes.shown.empty()) << ::testing::PrintToString(boxes.Texts());
    EXPECT_EQ(StatusLine(*window), "已停止自动预约");
    EXPECT_FALSE(window->trayIcon->isVisible());

    Arm();
    boxes.answer = [](const MessageRequest&) { return kIdNo; };
    window->actTrayQuit->trigger();
    EXPECT_EQ(boxes.Count("自动预约进行中，关闭后将停止。确定退出吗？"), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->order.Ticking());
}

TEST_F(WindowBooking, ReleaseTimeAsPeopleTypeItAndItsRefusalBeforeAnyQuestion) {
    const int sn = ListSlotIn(state::kNotReleased);
    portal->ReleaseAfterPolls(sn, 1000000);
    const std::pair<const char*, const char*> typed[] = {
        {"8:00", "08:00"}, {"08：00", "08:00"}, {" 23:59:30 ", "23:59:30"}};
    for (const auto& [text, armedAt] : typed) {
        SCOPED_TRACE(text);
        window->edtReleaseTime->setText(QString::fromUtf8(text));
        window->lvLog->SelectRow(RowOf(sn));
        Arm();
        ASSERT_EQ(window->order.watchSlots.size(), 1u);
        EXPECT_EQ(window->order.watchSlots[0].releaseAt, armedAt);
        EXPECT_EQ(window->edtReleaseTime->text().toStdString(), armedAt) << "shown as it is read";
        window->Worker().Stop();
        ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    }
    for (const char* text : {"8点", "08:60", "8:0"}) {
        SCOPED_TRACE(text);
        window->edtReleaseTime->setText(QString::fromUtf8(text));
        window->lvLog->SelectRow(RowOf(sn));
        boxes.shown.clear();
        Click(window->btnOrder);
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{ReleaseTimeRefusal(text)}) << "before any question";
        EXPECT_TRUE(Idle());
        boxes.shown.clear();
        Click(window->btnAddWatch);
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{ReleaseTimeRefusal(text)});
    }
    EXPECT_EQ(window->tblWatch->rowCount(), 0);
}

TEST_F(WindowBooking, AddingToTheListIsToldInTheStatusWithoutABox) {
    ListSlotIn(state::kNotReleased);
    boxes.shown.clear();
    Click(window->btnAddWatch);
    Settle();
    EXPECT_TRUE(boxes.shown.empty()) << ::testing::PrintToString(boxes.Texts());
    EXPECT_EQ(window->tblWatch->rowCount(), 1);
    EXPECT_TRUE(StartsWith(StatusLine(*window), "已加入自动预约列表：")) << StatusLine(*window);
    EXPECT_EQ(window->tblWatch->item(0, 6)->text(), QStringLiteral("未开始")) << "nothing polls it yet";
}

// The focus chain of a page: its widgets that take Tab, in the order Tab visits them.
std::vector<std::string> TabWalk(QWidget* page, QWidget* first) {
    std::vector<std::string> names;
    QWidget* w = first;
    do {
        if (page->isAncestorOf(w) && w->isVisibleTo(page) && (w->focusPolicy() & Qt::TabFocus)) {
            std::string name = w->objectName().toStdString();
            // Tab visits a group of radio buttons once; the arrows move within it.
            if (qobject_cast<QRadioButton*>(w))
                name = w->parentWidget() == page ? "views" : "rgpUser";
            if (names.empty() || names.back() != name)
                names.push_back(name);
        }
        w = w->nextInFocusChain();
    } while (w != first);
    return names;
}

TEST_F(WindowBooking, TabFollowsTheLayoutOfEveryPage) {
    SignIn(account().password);
    const struct {
        QWidget* page;
        QWidget* first;
        std::vector<std::string> order;
    } pages[] = {
        {window->tstLogin,
         window->cbxUserTypeArea,
         {"cbxUserTypeArea", "edtPasswd", "btnLogin", "btnNotify"}},
        {window->tstreserve,
         window->rgpUser->findChildren<QRadioButton*>().front(),
         {"rgpUser", "btnGetUser", "cbxArea", "cbxHospital", "cbxClass", "cbxDoctor", "btnGoWebsite",
          "btnRefreshData", "edtReleaseTime", "btnOrder", "btnAddWatch", "lvLog"}},
        {window->tstWatch,
         window->tblWatch,
         {"自动预约列表", "btnStartWatch", "btnStopWatch", "btnRemoveWatch", "chkStopOthers"}},
        {window->tstRecord, window->rbRecordAll, {"views", "btnCalendar", "预约记录", "mmoRecordAnswer"}},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page->objectName().toStdString());
        window->ActivatePage(window->pcl->indexOf(p.page));
        EXPECT_EQ(TabWalk(p.page, p.first), p.order);
    }
}

TEST_F(WindowBooking, EnterPressesTheFocusedButtonElseThePagesDefault) {
    SignIn(account().password);
    const auto open = portal->FindSlot(state::kOpen);
    ASSERT_TRUE(open);
    ChooseDoctor(open->doctor);
    const auto enterOn = [this](QWidget* w) {
        w->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(w, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window->Waiting(); }, kWaitMs));
    };
    const auto pages = [this] { return Requests("/Doctor.aspx").size(); };

    enterOn(window->btnRefreshData); // a focused button presses itself
    EXPECT_EQ(pages(), 1u);
    enterOn(window->cbxDoctor); // a list: the page's default, 1、刷新预约状态
    EXPECT_EQ(pages(), 2u);
    ASSERT_GT(window->lvLog->RowCount(), 0);

    // In the table or the release time: the order button, which asks first.
    boxes.answer = [](const MessageRequest&) { return kIdNo; };
    window->lvLog->SelectRow(RowOf(open->slot.sn));
    for (QWidget* w : std::initializer_list<QWidget*>{window->lvLog, window->edtReleaseTime}) {
        SCOPED_TRACE(w->objectName().toStdString());
        boxes.shown.clear();
        enterOn(w);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_TRUE(StartsWith(boxes.shown[0].text, "预约内容:"));
    }
    EXPECT_TRUE(portal->Bookings().empty());
    EXPECT_EQ(pages(), 2u);

    // On the sign-in page the user type list signs in, as the password does.
    window->ActivatePage(0);
    const std::size_t signIns = Requests("/Action/CardLogin.ashx").size();
    enterOn(window->cbxUserTypeArea);
    EXPECT_EQ(Requests("/Action/CardLogin.ashx").size(), signIns + 1);
}

TEST_F(WindowBooking, NotificationDialogEnterSavesAndEscAsksBeforeThrowingTypedValuesAway) {
    Click(window->btnNotify);
    QPointer<NotifyDialog> dialog = window->findChild<NotifyDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_TRUE(dialog->btnSave->isDefault());
    EXPECT_FALSE(dialog->btnSendTest->isDefault());

    dialog->edtMailTo->setFocus();
    QTest::keyClicks(dialog->edtMailTo, "me@example.com");
    QTest::keyClick(dialog->edtMailTo, Qt::Key_Return);
    EXPECT_EQ(dialog->mmoResult->toPlainText(), QStringLiteral("通知设置已保存。")) << "Enter saved";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->Changed());

    QTest::keyClicks(dialog->edtMailTo, ";her@example.org");
    const std::string ask = "通知设置已修改，还没有保存。放弃这些修改吗？";
    boxes.answer = [](const MessageRequest&) { return kIdNo; };
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(boxes.Count(ask), 1);
    EXPECT_TRUE(dialog->isVisible()) << "No keeps what was typed";
    EXPECT_EQ(dialog->edtMailTo->text(), QStringLiteral("me@example.com;her@example.org"));

    boxes.answer = [](const MessageRequest&) { return kIdYes; };
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(boxes.Count(ask), 2);
    EXPECT_TRUE(WaitFor([&] { return !dialog || !dialog->isVisible(); }));

    // Unchanged, Esc closes at once.
    WaitFor([&] { return !dialog; }); // the closed one is gone
    Click(window->btnNotify);
    dialog = window->findChild<NotifyDialog*>();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(boxes.Count(ask), 2);
    EXPECT_TRUE(!dialog || !dialog->isVisible());
}

TEST_F(WindowBooking, AnEmptyPasswordIsRefusedBeforeAnyRequestAndARefusalSaysWhy) {
    SignIn("");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"请输入密码"});
    EXPECT_TRUE(Requests("/Action/CardLogin.ashx").empty());
    EXPECT_EQ(window->focusWidget(), window->edtPasswd);

    boxes.shown.clear();
    SignIn("wrong");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"登录失败：卡号或密码错误，请重新输入！"});
}

// An installation without its card number: nothing to sign in with.
class NoCardNumber : public WindowBooking {
protected:
    const portal::Account& account() const override { return empty_; }
    portal::Account empty_{"", "secret", {}};
};

TEST_F(NoCardNumber, IsRefusedBeforeAnyRequest) {
    SignIn("secret");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"本机没有设置用户卡号，无法登录。"});
    EXPECT_TRUE(Requests("/Action/CardLogin.ashx").empty());
}

TEST_F(WindowBooking, AFirstStartOnAProvinceSaysWhereTheHospitalsAre) {
    // No saved area: the first province, whose hospitals are in its districts.
    ASSERT_EQ(SelectedTag(*window->cbxArea), 0);
    EXPECT_EQ(window->cbxHospital->count(), 0);
    EXPECT_TRUE(window->lblAreaHint->isVisibleTo(window->tstreserve));
    const std::string hint = window->lblAreaHint->text().toStdString();
    const std::string province = SelectedText(*window->cbxArea);
    EXPECT_TRUE(StartsWith(hint, "“" + province + "”下面没有医院，请在“地区”中选择它的区县：")) << hint;
    const std::string firstDistrict = ItemText(*window->cbxArea, 1).substr(2); // after the indent
    EXPECT_TRUE(Contains(hint, firstDistrict)) << hint;

    for (int i = 1; i < window->cbxArea->count(); ++i) {
        const int tag = ItemTag(*window->cbxArea, i);
        if (tag != 0 && !portal->GetCatalogue().HospitalsOf(tag).empty()) {
            Choose(window->cbxArea, tag);
            break;
        }
    }
    EXPECT_GT(window->cbxHospital->count(), 0);
    EXPECT_FALSE(window->lblAreaHint->isVisibleTo(window->tstreserve));
}

TEST_F(WindowBooking, NoEnglishOrKeyNamesInWhatTheUserReads) {
    Click(window->btnNotify); // its labels and buttons too
    QStringList texts;
    for (const auto* b : window->findChildren<QAbstractButton*>())
        texts << b->text() << b->toolTip();
    for (const auto* l : window->findChildren<QLabel*>())
        texts << l->text();
    for (const auto* e : window->findChildren<QLineEdit*>())
        texts << e->toolTip()
              << (e->objectName() == QStringLiteral("edtWebhookBody") ? QString() : e->placeholderText());
    texts << window->mmoHelp->toPlainText();
    // Names are fine (Quilora, an address); words a user must learn are not.
    const QRegularExpression english(
        QStringLiteral("\\b(?!Quilora\\b|http\\b|www\\b|com\\b)[A-Za-z]{2,}\\b"));
    for (const QString& text : texts) {
        QString plain = text;
        plain.remove(
            QRegularExpression(QStringLiteral("\\S*[/\\\\]\\S*")));     // an address or a path is what it is
        plain.remove(QRegularExpression(QStringLiteral("\\{\\w+\\}"))); // the template's fields
        EXPECT_FALSE(english.match(plain).hasMatch()) << text.toStdString() << " | " << plain.toStdString();
    }
}

// Every page with what a user's day puts on it: each text readable whole at
// the window's default size. QUILORA_RENDER_DIR=folder keeps the pictures.
TEST_F(WindowBooking, EveryPageWithItsDataFitsAtTheDefaultSize) {
    if (test::UnderWine())
        GTEST_SKIP() << "Qt's offscreen platform under Wine finds no CJK font";
    ListSlotIn(state::kOpen);
    Click(window->btnOrder);
    ASSERT_EQ(portal->Bookings().size(), 1u);
    const auto later = portal->FindSlot(state::kNotReleased);
    ASSERT_TRUE(later);
    portal->ReleaseAfterPolls(later->slot.sn, 1000000);
    ShowSchedule(later->doctor);
    window->lvLog->SelectRow(RowOf(later->slot.sn));
    Click(window->btnAddWatch);
    Settle(); // the list as the engine keeps it now
    Click(window->btnStartWatch);
    ASSERT_TRUE(WaitFor([&] { return Polls(later->slot.sn) >= 2; }))
        << ::testing::PrintToString(boxes.Texts()) << StatusLine(*window) << window->order.list.size() << " "
        << (window->order.list.empty() ? ""
                                       : std::string(WatchStateText(window->order.list[0].state)) + " " +
                                             window->order.list[0].slot.date)
        << " busy " << window->order.OrderBusy();
    Settle();

    window->pcl->setTabVisible(2, true); // as a maintainer sees it
    const auto look = [this](int page, const char* name) {
        SCOPED_TRACE(name);
        window->ActivatePage(page);
        QCoreApplication::processEvents();
        EXPECT_EQ(CutTexts(window->pcl->widget(page)), std::vector<std::string>{});
        Render(*window, name);
    };
    look(0, "signin");
    look(1, "booking");
    look(2, "maintenance");
    look(3, "help");
    look(4, "list");
    look(5, "record");
    window->rbRecordUpcoming->setChecked(true);
    look(5, "upcoming");
    EXPECT_EQ(window->tblRecord->rowCount(), 1);
}

} // namespace
} // namespace quilora::test
