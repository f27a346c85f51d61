// The window and quilora-book drive one engine: one scenario table run
// through both faces gives the same slot states and the same requests; and
// the list edited in one process while the other watches it changes the rows
// it names.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <functional>

#include "app/dialogs.h"
#include "app/tmain.h"
#include "book_fixture.h"
#include "catalogue/schema.h"
#include "support/later_slots.h"
#include "workflow/watch_list.h"

namespace quilora::test {
namespace {

namespace state = portal::state;

// The booking requests as the portal saw them: "path sn state", the drawn
// number and the stamps left out.
std::vector<std::string> BookingRequests(const portal::DemoPortal& demo) {
    std::vector<std::string> out;
    for (const auto& e : demo.RequestLog()) {
        if (e.path == "/Action/NumberWater.ashx")
            out.push_back("poll " + e.Param("sn") + " " + e.Param("state"));
        else if (e.path == "/Action/RegCheck.ashx" || e.path == "/Action/Register.ashx")
            out.push_back(e.path.substr(8));
    }
    return out;
}

class BothFaces : public BookToolTest {
protected:
    // A catalogue of its own in this folder whose list holds these slots.
    static void SaveList(const QString& folder, const std::vector<WatchedSlot>& listed, bool armed,
                         const std::string& card) {
        db::Connection c(QStringLiteral("list of ") + folder);
        c.SetOnOpened(catalogue::PrepareCatalogue);
        c.SetConnectionString("Provider=SQLite;Data Source=cat.db", folder.toStdString());
        c.Open();
        WatchList list(c, card);
        list.Load(TodayText());
        for (const WatchedSlot& w : listed)
            ASSERT_FALSE(list.Add(w, TodayText()));
        if (armed)
            list.SetArmed(true, TodayText());
    }
    static std::vector<SlotState> States(const QString& folder, const std::string& card) {
        db::Connection c(QStringLiteral("states of ") + folder);
        c.SetConnectionString("Provider=SQLite;Data Source=cat.db", folder.toStdString());
        WatchList list(c, card);
        list.Load(TodayText());
        std::vector<SlotState> states;
        for (const WatchedSlot& w : list.Slots()) {
            states.push_back(w.state);
            EXPECT_FALSE(w.armed) << "nothing stays armed once the watch has ended";
        }
        return states;
    }

    // The window on its own portal and catalogue: signed in, the list started.
    void WatchInWindow(portal::DemoPortal& demo, const QString& folder) {
        std::ofstream(QDir(folder).filePath(QStringLiteral("Config.ini")).toStdString())
            << "[Data]\nConnect=Provider=SQLite;Data Source=cat.db\nCardNo=" << account().cardNumber
            << "\nPortalUrl=" << demo.BaseUrl() << "\nScriptUrl=" << demo.ScriptUrl() << "\n";
        window = std::make_unique<TMain>(folder);
        window->Worker().SetCadence(std::chrono::milliseconds(40));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QTest::keyClicks(window->edtPasswd, QString::fromStdString(account().password));
        QTest::mouseClick(window->btnLogin, Qt::LeftButton);
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return !window->Waiting() && !window->loginCardNo.empty(); }, 30000));
        ASSERT_TRUE(QTest::qWaitFor([this] { return window->order.list.size() > 0; }, 10000));
        QTest::mouseClick(window->btnStartWatch, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([this] { return window->order.Ticking(); }, 10000))
            << ::testing::PrintToString(hints);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window->order.OrderBusy(); }, 30000));
        QCoreApplication::processEvents();
        window.reset();
    }

    std::unique_ptr<TMain> window;
    std::vector<std::string> hints;
    ScopedResponder responder{[this](const MessageRequest& r) {
        hints.push_back(r.text);
        return kIdYes;
    }};
};

TEST_F(BothFaces, OneScenarioTableGivesTheSameStatesAndRequests) {
    struct Scenario {
        const char* name;
        // Makes the portal play its part; gives the list's slots in order and the requests expected.
        std::function<std::vector<WatchedSlot>(portal::DemoPortal&, std::vector<std::string>&)> prepare;
        std::vector<SlotState> states;
    };
    const auto& patient = account().patients.front();
    const Scenario scenarios[] = {
        {"the second opens first: booked, the first stopped",
         [&](portal::DemoPortal& demo, std::vector<std::string>& expected) {
             const auto later = LaterSlotsOfDoctors(demo, 2);
             demo.ReleaseAfterPolls(later[0].slot.sn, 1000000);
             demo.ReleaseAfterPolls(later[1].slot.sn, 1);
             const std::string a = std::to_string(later[0].slot.sn), b = std::to_string(later[1].slot.sn);
             expected = {"poll " + a + " 2", "poll " + b + " 2", "poll " + a + " 2", "poll " + b + " 2",
                         "poll " + b + " 4", "RegCheck.ashx",    "Register.ashx"};
             return std::vector<WatchedSlot>{WatchedOf(later[0], patient), WatchedOf(later[1], patient)};
         },
         {SlotState::Stopped, SlotState::Booked}},
        {"a slot that fills up ends there, the other is watched on and booked",
         [&](portal::DemoPortal& demo, std::vector<std::string>& expected) {
             const auto later = LaterSlotsOfDoctors(demo, 1)[0];
             // Listed while it was open; every number of it is gone since.
             const auto full = demo.FindSlot(state::kFull);
             EXPECT_TRUE(full);
             WatchedSlot b = WatchedOf(*full, patient);
             b.slot.state = state::kOpen;
             demo.ReleaseAfterPolls(later.slot.sn, 1);
             const std::string a = std::to_string(later.slot.sn), bs = std::to_string(full->slot.sn);
             expected = {"poll " + a + " 2", "poll " + bs + " 4", "poll " + a + " 2",
                         "poll " + a + " 4", "RegCheck.ashx",     "Register.ashx"};
             return std::vector<WatchedSlot>{WatchedOf(later, patient), b};
         },
         {SlotState::Booked, SlotState::Full}},
    };
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        std::vector<std::string> requests[2];
        for (int face = 0; face < 2; ++face) {
            SCOPED_TRACE(face == 0 ? "quilora-book watch --saved" : "the window's list");
            QTemporaryDir folder;
            ASSERT_TRUE(
                QFile::copy(CrawledCatalogue(), QDir(folder.path()).filePath(QStringLiteral("cat.db"))));
            portal::DemoPortal demo(BookPortalOptions());
            demo.Start();
            std::vector<std::string> expected;
            const std::vector<WatchedSlot> listed = sc.prepare(demo, expected);
            if (face == 0) {
                SaveList(folder.path(), listed, true, account().cardNumber);
                std::ofstream(QDir(folder.path()).filePath(QStringLiteral("Config.ini")).toStdString())
                    << "[Data]\nConnect=Provider=SQLite;Data Source=cat.db\nCardNo=" << account().cardNumber
                    << "\nPortalUrl=" << demo.BaseUrl() << "\nScriptUrl=" << demo.ScriptUrl()
                    << "\nPasswd=" << account().password << "\n";
                QProcess p;
                p.start(QStringLiteral(QUILORA_BOOK_PATH),
                        {"--config", QDir(folder.path()).filePath(QStringLiteral("Config.ini")), "--json",
                         "watch", "--saved"});
                ASSERT_TRUE(p.waitForStarted());
                const ToolRun r = Finish(p);
                EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            } else {
                SaveList(folder.path(), listed, false, account().cardNumber);
                WatchInWindow(demo, folder.path());
            }
            requests[face] = BookingRequests(demo);
            EXPECT_EQ(requests[face], expected);
            EXPECT_EQ(States(folder.path(), account().cardNumber), sc.states);
        }
        EXPECT_EQ(requests[0], requests[1]) << "both faces send the same";
    }
}

// The list is edited while quilora-book watches it: the row removed is no
// longer polled, the other rows end by their own keys.
TEST_F(BothFaces, AListEditedInOneProcessWhileAnotherWatchesIt) {
    const auto later = LaterSlotsOfDoctors(*portal, 3);
    const auto& patient = account().patients.front();
    for (const auto& s : later)
        portal->ReleaseAfterPolls(s.slot.sn, 1000000);
    SaveList(dir.path(),
             {WatchedOf(later[0], patient), WatchedOf(later[1], patient), WatchedOf(later[2], patient)}, true,
             account().cardNumber);
    QProcess tool;
    Start(tool, {"--json", "watch", "--saved"});
    ASSERT_TRUE(WaitUntil(
        [&] { return portal->PollsOf(later[0].slot.sn) >= 1 && portal->PollsOf(later[2].slot.sn) >= 1; }));
    {
        // Another program removes the first slot.
        db::Connection c(QStringLiteral("the other program"));
        c.SetConnectionString("Provider=SQLite;Data Source=cat.db", dir.path().toStdString());
        WatchList list(c, account().cardNumber);
        list.Load(TodayText());
        list.Remove(list.Slots()[0].key);
    }
    const int removedAt = portal->PollsOf(later[0].slot.sn);
    ASSERT_TRUE(WaitUntil([&] { return portal->PollsOf(later[2].slot.sn) >= removedAt + 3; }));
    EXPECT_LE(portal->PollsOf(later[0].slot.sn), removedAt + 1) << "at most the poll under way";
    portal->ReleaseAt(later[1].slot.sn, portal->Now());
    const ToolRun r = Finish(tool);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_EQ(portal->Bookings().size(), 1u);
    EXPECT_EQ(portal->Bookings()[0].sn, later[1].slot.sn);

    db::Connection c(QStringLiteral("after"));
    c.SetConnectionString("Provider=SQLite;Data Source=cat.db", dir.path().toStdString());
    WatchList list(c, account().cardNumber);
    list.Load(TodayText());
    ASSERT_EQ(list.Slots().size(), 2u);
    EXPECT_EQ(list.Slots()[0].slot.sn, later[1].slot.sn);
    EXPECT_EQ(list.Slots()[0].state, SlotState::Booked);
    EXPECT_EQ(list.Slots()[1].slot.sn, later[2].slot.sn);
    EXPECT_EQ(list.Slots()[1].state, SlotState::Stopped);
}

// quilora-book killed while its registration is out: nobody knows whether the
// portal took it. The next start of either face tells 未能确认 for that slot,
// arms nothing of it, and sends it no second registration.
TEST_F(BothFaces, AKillDuringARegistrationArmsNothingOfThatSlotAgain) {
    portal::PortalOptions o = BookPortalOptions();
    o.registerFault.kind = portal::RegisterFault::Kind::Slow;
    o.registerFault.slowMs = 30000;
    StartPortal(o);
    const auto later = LaterSlotsOfDoctors(*portal, 2);
    const auto& patient = account().patients.front();
    portal->ReleaseAfterPolls(later[0].slot.sn, 1);
    portal->ReleaseAfterPolls(later[1].slot.sn, 1000000);
    SaveList(dir.path(), {WatchedOf(later[0], patient), WatchedOf(later[1], patient)}, true,
             account().cardNumber);
    QProcess tool;
    Start(tool, {"--json", "watch", "--saved"});
    ASSERT_TRUE(WaitUntil([&] { return !Requests("/Action/Register.ashx").empty(); }));
    tool.kill(); // SIGKILL; TerminateProcess on Windows
    ASSERT_TRUE(tool.waitForFinished(10000));

    // The window asks about the other slot only, and shows the first as unknown.
    hints.clear();
    {
        ScopedResponder no{[this](const MessageRequest& r) {
            hints.push_back(r.text);
            return kIdNo;
        }};
        window = std::make_unique<TMain>(dir.path());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return window->order.listOpen && !hints.empty(); }, 10000));
        EXPECT_NE(hints[0].find("上次的自动预约列表中还有 1 个时段"), std::string::npos) << hints[0];
        EXPECT_EQ(hints[0].find(later[0].slot.date + " " + (later[0].slot.timeid == 1 ? "上午" : "下午") +
                                " " + later[0].doctor.name),
                  std::string::npos)
            << hints[0];
        ASSERT_EQ(window->tblWatch->rowCount(), 2);
        EXPECT_EQ(window->tblWatch->item(0, 6)->text().toStdString(), "未能确认，请进入网页查看");
        window.reset();
    }
    // No to the question: nothing is armed; the tool finds nothing to watch.
    const ToolRun again = Run({"--json", "watch", "--saved"});
    EXPECT_EQ(again.exitCode, 1) << again.out;
    EXPECT_EQ(Requests("/Action/Register.ashx").size(), 1u) << "never a second registration";
    EXPECT_EQ(States(dir.path(), account().cardNumber),
              (std::vector<SlotState>{SlotState::Unconfirmed, SlotState::Waiting}));
}

// One program watches a card's list at a time: a second quilora-book, or the
// window, is refused with a line naming the first; once that one is gone
// (killed), the next may watch.
TEST_F(BothFaces, ASecondWatcherOfOneCardIsRefused) {
    const auto later = LaterSlotsOfDoctors(*portal, 2);
    const auto& patient = account().patients.front();
    for (const auto& s : later)
        portal->ReleaseAfterPolls(s.slot.sn, 1000000);
    SaveList(dir.path(), {WatchedOf(later[0], patient), WatchedOf(later[1], patient)}, true,
             account().cardNumber);
    QProcess first;
    Start(first, {"--json", "watch", "--saved"});
    ASSERT_TRUE(WaitUntil([&] { return portal->PollsOf(later[0].slot.sn) >= 1; }));

    const ToolRun second = Run({"--json", "watch", "--saved"});
    EXPECT_EQ(second.exitCode, 1) << second.out;
    const auto refused = second.EventsNamed("refused");
    ASSERT_EQ(refused.size(), 1u) << second.out;
    EXPECT_EQ(refused[0]["message"].get<std::string>().rfind(
                  "另一个程序正在为此卡自动预约（本机的进程 " + std::to_string(first.processId()) + "）", 0),
              0u)
        << second.out;

    window = std::make_unique<TMain>(dir.path());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->edtPasswd->clear();
    QTest::keyClicks(window->edtPasswd, QString::fromStdString(account().password));
    QTest::mouseClick(window->btnLogin, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return !window->Waiting() && !window->loginCardNo.empty(); }, 30000));
    hints.clear();
    QTest::mouseClick(window->btnStartWatch, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !hints.empty(); }, 10000));
    EXPECT_EQ(hints.back().rfind("另一个程序正在为此卡自动预约", 0), 0u) << hints.back();
    EXPECT_FALSE(window->order.OrderBusy());
    window.reset();

    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    QProcess third;
    Start(third, {"--json", "watch", "--saved"});
    const int polled = portal->PollsOf(later[1].slot.sn);
    ASSERT_TRUE(WaitUntil([&] { return portal->PollsOf(later[1].slot.sn) > polled; })) << "it watches";
    portal->ReleaseAt(later[1].slot.sn, portal->Now());
    const ToolRun r = Finish(third);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

} // namespace
} // namespace quilora::test
