// The order command and the booking's outcome. The order lives in the
// booking engine on the worker; these handlers ask the user first, then send
// one command, and show what the engine publishes.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>

#include "app/application.h"
#include "app/attention.h"
#include "app/dialogs.h"
#include "app/radio_group.h"
#include "app/schedule_list.h"
#include "app/tmain.h"
#include "common/errors.h"
#include "workflow/answer_text.h"
#include "workflow/order_policy.h"
#include "workflow/release_schedule.h"
#include "workflow/release_time_text.h"
#include "workflow/schedule.h"
#include "workflow/slot_poll.h"

namespace quilora {

namespace {

constexpr int kHalfDayColumn = 1;
constexpr int kClinicTypeColumn = 2;
constexpr int kWeekdayColumn = 3;
constexpr int kStateColumn = 4;

std::string Fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
    std::string out;
    auto next = values.begin();
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == 's' && next != values.end()) {
            out += *next++;
            ++i;
        } else {
            out += tmpl[i];
        }
    }
    return out;
}

// Raises a flag for the lifetime of the object.
class Raised {
public:
    explicit Raised(bool& flag) : flag_(flag) { flag_ = true; }
    ~Raised() { flag_ = false; }
    Raised(const Raised&) = delete;
    Raised& operator=(const Raised&) = delete;

private:
    bool& flag_;
};

} // namespace

void TMain::BookSlot(const ScheduleSlot& slot) {
    PushPatient();
    const int index = rgpUser->ItemIndex();
    std::optional<PatientEntry> patient;
    if (index >= 0)
        patient = PatientEntry{rgpUser->Caption(index), rgpUser->Tag(index)};
    // The outcome comes with the engine's snapshot.
    StartWait(JobKind::BookNow, Worker().BookNow(slot, patient));
}

void TMain::btnOrderClick() {
    if (loginCardNo.empty())
        return;
    if (rgpUser->ItemIndex() < 0)
        AbortWithHint("请先选择就诊人！\r\n如无法选择就诊人，请主动获取就诊人！");
    if (lvLog->SelectedIndex() < 0)
        AbortWithHint("请先选择预约内容！");
    if (order.OrderBusy()) {
        if (AskConfirm("系统正忙，可能正在预约或自动预约中，是否中止预约?", false, 1) != kIdYes)
            return;
        // The engine went on while the question was open: it may have ended by
        // now, and then the order goes on as a new one.
        if (order.OrderBusy()) {
            Worker().Stop();
            return;
        }
    }
    const int row = lvLog->SelectedIndex();
    if (row < 0)
        AbortWithHint("请先选择预约内容！");
    const std::shared_ptr<const ScheduleSlot> slot = lvLog->SlotAt(row);

    const OrderDecision decision = DecideOrder(slot->state);
    if (decision.action == OrderAction::Refuse)
        AbortWithHint(decision.refusal);
    // A release time that is no time is said before any question.
    const std::string releaseAt = decision.action == OrderAction::OfferArm ? ReleaseTime() : std::string();

    // The half-day after the weekday: a day may have a morning and an afternoon slot.
    const std::string question =
        Fill("预约内容:\r\n就诊人:%s\r\n时间：%s %s %s\r\n医生:%s (%s)\r\n门诊类型:%s\r\n\r\n确定要预约吗?",
             {rgpUser->Caption(rgpUser->ItemIndex()), slot->date, lvLog->CellText(row, kWeekdayColumn),
              lvLog->CellText(row, kHalfDayColumn), slot->doctorName, slot->hospitalName,
              lvLog->CellText(row, kClinicTypeColumn)});
    if (AskConfirm(question, false, 1) != kIdYes)
        return;

    if (decision.action == OrderAction::BookNow) {
        BookSlot(*slot);
        return;
    }
    if (decision.action == OrderAction::OfferArm &&
        AskConfirm("此预约还未到放号时间，是否开始自动预约?\r\n"
                   "自动预约系统将在开始放号之后最短的时间内帮你自动预约。",
                   false, 1) == kIdYes) {
        Arm(*slot, releaseAt);
    }
}

std::string TMain::ReleaseTime() {
    const std::string text = edtReleaseTime->text().trimmed().toStdString();
    if (text.empty())
        return text;
    const std::optional<std::string> normal = ReleaseTimeText(text);
    if (!normal) {
        edtReleaseTime->setFocus(Qt::OtherFocusReason);
        AbortWithHint(ReleaseTimeRefusal(text));
    }
    edtReleaseTime->setText(QString::fromStdString(*normal)); // as the list and the status write it
    return *normal;
}

void TMain::Arm(const ScheduleSlot& slot, std::string releaseAt) {
    PushPatient();
    // The patient chosen when it opens is booked: the slot names none.
    WatchedSlot w;
    w.slot = slot;
    w.releaseAt = std::move(releaseAt);
    Worker().Watch({w}, true);
}

void TMain::btnStopAutoClick() {
    // What Yes to the busy question does: auto-booking stops.
    if (order.OrderBusy()) {
        btnStopAuto->setEnabled(false); // until the engine has heard it
        Worker().Stop();
    }
}

void TMain::TellOutcome(const EngineOutcome& o) {
    MarkBookedRow(o);
    switch (o.kind) {
    case OutcomeKind::Booked:
    case OutcomeKind::Refused:
    case OutcomeKind::Full:
    case OutcomeKind::Unanswered: {
        const Raised telling(telling_); // the tray's notification stays while the box is open
        if (!o.bookNow) {
            // The user may be anywhere by now: the taskbar, a sound and a
            // desktop notification (from the tray icon) before the box.
            const std::string title = o.kind == OutcomeKind::Booked ? "自动预约成功" : "自动预约结束";
            // Who and which slot, and the number the portal gave.
            const std::string ticket = ReadAnswer(o.answer).Ticket();
            DrawAttention(*this, {title, StatusText(order, std::chrono::steady_clock::now()) +
                                             (ticket.empty() ? "" : " " + ticket)});
        }
        RestoreFromTray(); // the box comes with its window
        // What the portal said, readable: the number and time booked, or why not.
        ShowHint(OutcomeMessage(o));
    }
        ShowTray();
        break;
    case OutcomeKind::Stopped:
        // The user asked for it (停止自动预约, 取消, closing the window): the
        // status line says so, no box.
        break;
    case OutcomeKind::NotSent:
    case OutcomeKind::Error:
        ReportError(o.message);
        break;
    }
}

void TMain::MarkBookedRow(const EngineOutcome& o) {
    if (o.kind != OutcomeKind::Booked)
        return;
    const std::string ticket = ReadAnswer(o.answer).Ticket();
    for (int i = 0; i < lvLog->RowCount(); ++i)
        if (lvLog->SlotAt(i)->sn == o.sn)
            lvLog->SetCellText(i, kStateColumn, ticket.empty() ? "已预约" : "已预约 " + ticket);
}

void TMain::PushPatient() {
    if (!worker)
        return;
    const int index = rgpUser->ItemIndex();
    if (index < 0)
        worker->SetPatient(std::nullopt);
    else
        worker->SetPatient(PatientEntry{rgpUser->Caption(index), rgpUser->Tag(index)});
}

} // namespace quilora
