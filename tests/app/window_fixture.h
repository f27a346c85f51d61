#pragma once
// The window on the offscreen platform against the in-process demo portal, as
// the user drives it: a fresh portal, Config.ini and a copy of a catalogue
// crawled from the portal once per test program; every message box answered
// by the test and every call for attention recorded.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/attention.h"
#include "app/combo_sink.h"
#include "app/dialogs.h"
#include "app/radio_group.h"
#include "app/schedule_list.h"
#include "app/tmain.h"
#include "catalogue/crawler.h"
#include "catalogue/schema.h"
#include "common/errors.h"
#include "common/gbk.h"
#include "common/profile.h"
#include "portal/demo_portal.h"
#include "support/crawled_catalogue.h"
#include "support/expected_cells.h"
#include "workflow/booking.h"
#include "workflow/patients.h"
#include "workflow/portal_worker.h"
#include "workflow/schedule.h"

namespace quilora::test {

using portal::DemoPortal;
using portal::PortalOptions;
using portal::RequestLogEntry;
namespace state = portal::state;

inline constexpr int kTestTickMs = 40; // the window's own cadence is 800 ms
inline constexpr int kWaitMs = 15000;
inline const std::string kBooked = "预约成功, 请进入网页查看！";
inline const std::string kStopped = "已经停止自动预约！"; // never a box now: the status says it

inline PortalOptions Options() {
    PortalOptions o;
    o.port = o.scriptPort = 0;
    o.releaseAfterPolls = 0; // each test releases its own slot
    return o;
}

// The catalogue as the crawler leaves it, crawled once for the whole run.
inline const QString& CrawledCatalogue() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("template.db"));
        DemoPortal source(Options());
        source.Start();
        test::CrawlIntoSqlite(source, dir.path().toStdString(), "template.db");
        return file;
    }();
    return path;
}

// Every message box the window shows, answered by the test.
struct Boxes {
    std::vector<MessageRequest> shown;
    // Answers questions; Yes unless a test says otherwise.
    std::function<int(const MessageRequest&)> answer = [](const MessageRequest&) { return kIdYes; };
    // Sees every box while it is open, before it is answered.
    std::function<void(const MessageRequest&)> watch;

    int Respond(const MessageRequest& r) {
        shown.push_back(r);
        if (watch)
            watch(r);
        if ((r.flags & kMbButtonMask) == kMbOk)
            return kIdOk;
        return answer(r);
    }
    // Boxes that say this, alone or as their first line (the booked box goes
    // on with the number and what the portal said).
    int Count(const std::string& text) const {
        return int(std::count_if(shown.begin(), shown.end(), [&](const auto& r) {
            return r.text == text || r.text.rfind(text + "\n", 0) == 0;
        }));
    }
    bool AnyError() const {
        return std::any_of(shown.begin(), shown.end(),
                           [](const auto& r) { return (r.flags & kMbIconMask) == kMbIconError; });
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& r : shown)
            t.push_back(r.text);
        return t;
    }
};

inline bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

inline std::string StatusLine(const TMain& w);

class WindowBooking : public ::testing::Test {
protected:
    void SetUp() override { StartPortal(PortalOptionsOfTest()); }
    virtual PortalOptions PortalOptionsOfTest() const { return Options(); }
    virtual const portal::Account& account() const { return portal->DemoAccount(); }

    void StartPortal(PortalOptions options) {
        portal = std::make_unique<DemoPortal>(std::move(options));
        portal->Start();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(CrawledCatalogue(), dir.filePath(QStringLiteral("cat.db"))));
        OpenWindowOn(portal->BaseUrl(), portal->ScriptUrl());
    }

    // A new window whose portal is at these addresses.
    void OpenWindowOn(const std::string& base, const std::string& script) {
        window.reset();
        std::ofstream ini(dir.filePath(QStringLiteral("Config.ini")).toStdString());
        ini << "[Data]\nConnect=Provider=SQLite;Data Source=cat.db\nCardNo=" << account().cardNumber
            << "\nPortalUrl=" << base << "\nScriptUrl=" << script << "\n";
        ini.close();
        window = std::make_unique<TMain>(dir.path());
        window->Worker().SetCadence(std::chrono::milliseconds(kTestTickMs));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_FALSE(boxes.AnyError()) << boxes.Texts().front();
    }

    void TearDown() override {
        window.reset();
        portal.reset();
    }

    // A click as the user makes it; a job it starts runs to its end (or to
    // what the test does while it waits) before the test goes on.
    void Click(QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window->Waiting(); }, kWaitMs));
    }
    // Everything posted to the worker so far has run, and the window has heard of it.
    void Settle() {
        QMetaObject::invokeMethod(
            window->worker, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
    }

    void SignIn(const std::string& password) {
        window->edtPasswd->clear();
        QTest::keyClicks(window->edtPasswd, QString::fromStdString(password));
        Click(window->btnLogin);
    }

    // A choice in a drop-down, as the user makes it.
    void Choose(QComboBox* box, int tag) {
        const int index = FindTag(*box, tag);
        ASSERT_GE(index, 0) << "no entry with tag " << tag;
        box->setCurrentIndex(index);
        emit box->activated(index);
    }

    // The cascade down to the doctor.
    void ChooseDoctor(const portal::Doctor& doctor) {
        const portal::Hospital* hospital = portal->GetCatalogue().FindHospital(doctor.hospitalId);
        ASSERT_NE(hospital, nullptr);
        Choose(window->cbxArea, hospital->cityId);
        Choose(window->cbxHospital, doctor.hospitalId);
        Choose(window->cbxClass, doctor.departmentId);
        Choose(window->cbxDoctor, doctor.id);
    }
    // The cascade, then "1、刷新预约状态".
    void ShowSchedule(const portal::Doctor& doctor) {
        ChooseDoctor(doctor);
        Click(window->btnRefreshData);
    }

    int RowOf(int sn) const {
        for (int i = 0; i < window->lvLog->RowCount(); ++i)
            if (window->lvLog->SlotAt(i)->sn == sn)
                return i;
        return -1;
    }

    // Signs in and lists the schedule of the first doctor with a slot in this
    // state; selects that slot's row and gives its number.
    int ListSlotIn(int slotState) {
        SignIn(account().password);
        const auto found = portal->FindSlot(slotState);
        if (!found) {
            ADD_FAILURE() << "the portal has no slot in state " << slotState;
            return 0;
        }
        ShowSchedule(found->doctor);
        const int row = RowOf(found->slot.sn);
        EXPECT_GE(row, 0);
        window->lvLog->SelectRow(row);
        return found->slot.sn;
    }

    // Orders the selected not-yet-released slot and answers Yes to both questions.
    void Arm() {
        Click(window->btnOrder);
        Settle();
        ASSERT_TRUE(window->order.Ticking());
        ASSERT_TRUE(window->order.OrderBusy());
    }

    std::vector<RequestLogEntry> Requests(const std::string& path) const {
        std::vector<RequestLogEntry> r;
        for (auto& e : portal->RequestLog())
            if (e.path == path)
                r.push_back(e);
        return r;
    }
    int Polls(int sn) const {
        int n = 0;
        for (const auto& e : Requests("/Action/NumberWater.ashx"))
            n += e.Param("sn") == std::to_string(sn) && e.Param("state") == "2";
        return n;
    }
    bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, kWaitMs); }
    bool WaitForHint(const std::string& text) {
        return WaitFor([&] { return boxes.Count(text) > 0; });
    }
    // A stop the user asked for: no box, the status says it.
    bool WaitForStop() {
        return WaitFor([&] { return Idle() && StatusLine(*window) == "已停止自动预约"; });
    }
    // Interactive requests and bookings give up at once (a stopped portal refuses at once).
    void FailFast() {
        for (const FetchMode mode : {FetchMode::Interactive, FetchMode::Booking}) {
            FetchLimits l = window->PortalHttp().Limits(mode);
            l.attempts = 1;
            l.connectTimeout = l.attemptTimeout = l.totalBudget = std::chrono::milliseconds(1000);
            window->PortalHttp().SetLimits(mode, l);
        }
    }
    std::string SavedPassword() const {
        return ProfileFile(window->SettingsPath().toStdString()).ReadString("Data", "Passwd", "");
    }
    QByteArray SettingsBytes() const {
        QFile file(window->SettingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool Idle() const { return !window->order.OrderBusy(); }
    std::string Log() const { return window->mmo->toPlainText().toStdString(); }

    // The requests from the first poll of the armed slot to the end, as "path state".
    std::vector<std::string> TailFromFirstPoll(int sn) const {
        std::vector<std::string> tail;
        bool polling = false;
        for (const auto& e : portal->RequestLog()) {
            polling =
                polling || (e.path == "/Action/NumberWater.ashx" && e.Param("sn") == std::to_string(sn));
            if (polling)
                tail.push_back(e.path + (e.Param("state").empty() ? "" : " " + e.Param("state")));
        }
        return tail;
    }

    QTemporaryDir dir;
    Boxes boxes;
    ScopedResponder responder{[this](const MessageRequest& r) { return boxes.Respond(r); }};
    // What drew the user's attention, and how many boxes had been shown by then.
    std::vector<std::pair<AttentionRequest, std::size_t>> attention;
    ScopedAttentionHook attentionHook{
        [this](const AttentionRequest& r) { attention.emplace_back(r, boxes.shown.size()); }};
    std::unique_ptr<DemoPortal> portal;
    std::unique_ptr<TMain> window;
};

inline std::string StatusLine(const TMain& w) {
    return w.lblStatus->text().toStdString();
}

// QUILORA_RENDER_DIR=folder: the window as the user sees it, for a look.
inline void Render(TMain& w, const char* name) {
    const QString out = qEnvironmentVariable("QUILORA_RENDER_DIR");
    if (!out.isEmpty())
        w.grab().save(QDir(out).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
}

} // namespace quilora::test
