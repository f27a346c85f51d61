// The window's side of the portal worker: the waits of the jobs the user
// started (status, seconds, 取消), their outcomes, and the engine's snapshot
// as the worker publishes it.
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/application.h"
#include "app/dialogs.h"
#include "app/tmain.h"
#include "app/window_notify.h"

namespace quilora {
namespace {

QString WaitText(JobKind kind) {
    switch (kind) {
    case JobKind::SignIn:
        return QStringLiteral("正在登录…");
    case JobKind::Patients:
        return QStringLiteral("正在获取就诊人…");
    case JobKind::Schedule:
        return QStringLiteral("正在刷新预约状态…");
    case JobKind::BookNow:
        return QStringLiteral("正在预约…");
    }
    return {};
}

std::string CancelledLine(JobKind kind) {
    switch (kind) {
    case JobKind::SignIn:
        return "已取消：登录";
    case JobKind::Patients:
        return "已取消：获取就诊人";
    case JobKind::Schedule:
        return "已取消：刷新预约状态";
    case JobKind::BookNow:
        return "已取消等待：立刻预约";
    }
    return {};
}

long long SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
}

// The status in two lines, so that the counts, the last answer and the
// countdown stay visible in a narrow window: who and what first, the rest below.
QString TwoLines(const std::string& text) {
    const std::string::size_type cut = text.find(" · ");
    if (cut == std::string::npos)
        return QString::fromStdString(text);
    return QString::fromStdString(text.substr(0, cut) + "\n" + text.substr(cut + 3));
}

} // namespace

void TMain::StartWait(JobKind kind, std::uint64_t job) {
    waitJob_ = job;
    waitKind_ = kind;
    waitStart_ = std::chrono::steady_clock::now();
    registrationSent_ = false;
    // Nothing that would start another portal action while this one waits.
    for (QPushButton* b : {btnLogin, btnGetUser, btnRefreshData, btnOrder})
        b->setEnabled(false);
    btnCancel->setEnabled(true);
    lblWait->show();
    btnCancel->show();
    tmrWait->start();
    ShowWait();
}

void TMain::FinishWait() {
    waitJob_ = 0;
    for (QPushButton* b : {btnLogin, btnGetUser, btnRefreshData, btnOrder})
        b->setEnabled(true);
    lblWait->hide();
    btnCancel->hide();
    lblWait->clear();
}

void TMain::ShowWait() {
    if (waitJob_ != 0) {
        const QString what =
            registrationSent_ ? QStringLiteral("预约请求已发出，正在等待应答…") : WaitText(waitKind_);
        lblWait->setText(QStringLiteral("%1 %2 秒").arg(what).arg(SecondsSince(waitStart_)));
        lblWait->setAccessibleName(lblWait->text());
    }
    // The seconds a booking has taken, the time armed and the countdown move on between polls.
    if (order.OrderBusy())
        ShowOrderState();
    if (waitJob_ == 0 && !order.OrderBusy())
        tmrWait->stop();
}

void TMain::btnCancelClick() {
    if (waitJob_ == 0)
        return;
    if (Worker().Cancel(waitJob_) == PortalWorker::CancelAnswer::RegistrationUnderWay) {
        // It may take the number: its outcome is told when it comes.
        registrationSent_ = true;
        btnCancel->setEnabled(false);
        ShowWait();
        return;
    }
    // As if it had failed, without a box. A registration that went out in the
    // instant of the click has its outcome told all the same, by the engine.
    const JobKind kind = waitKind_;
    FinishWait();
    Log(CancelledLine(kind));
}

void TMain::JobDone(const JobOutcome& out) {
    if (out.kind == JobKind::BookNow)
        ShowRecord(); // whatever its end, the attempt has its row
    if (out.id != waitJob_)
        return; // abandoned with 取消, which the log has said
    FinishWait();
    if (out.cancelled) {
        Log(CancelledLine(out.kind));
        return;
    }
    if (out.kind == JobKind::Schedule)
        ScheduleDone(out); // the rows that came, before any error
    if (!out.error.empty()) {
        ReportError(out.error);
        return;
    }
    switch (out.kind) {
    case JobKind::SignIn:
        SignInDone(out);
        break;
    case JobKind::Patients:
        PatientsDone(out);
        break;
    case JobKind::Schedule:
    case JobKind::BookNow: // its outcome came with the engine's snapshot
        break;
    }
}

void TMain::Published(const EngineSnapshot& snapshot) {
    order = snapshot;
    if (order.OrderBusy() && !tmrWait->isActive())
        tmrWait->start();
    ShowOrderState();
    ShowWatchList();
    if (notify)
        notify->Status(order); // a notification when this snapshot holds a new outcome
    if (order.outcome.seq > toldOutcome_) {
        toldOutcome_ = order.outcome.seq;
        ShowRecord();
        TellOutcome(order.outcome);
    }
    if (order.listOpen && !listAsked_) {
        listAsked_ = true;
        ShowRecord(); // attempts a crash cut short are settled now
        AskToResumeWatch();
    }
    // Yes to the close question: the window goes once the outcome is told.
    if (closeAfterOutcome_ && !order.OrderBusy())
        QTimer::singleShot(0, this, &QWidget::close);
}

void TMain::Say(const std::string& text) {
    notice_ = text;
    noticeAfter_ = order.outcome.seq;
    ShowOrderState();
}

void TMain::ShowOrderState() {
    const auto now = std::chrono::steady_clock::now();
    std::string text = StatusText(order, now);
    // The wait of a job shows its seconds beside 取消 already: once is enough.
    if ((order.phase == EnginePhase::Booking || order.phase == EnginePhase::BookingNow) && waitJob_ == 0)
        text += " · 已等待 " + std::to_string(SecondsSince(order.since)) + " 秒";
    if (order.OrderBusy() && closeAfterOutcome_)
        text += " · 收到结果后关闭窗口";
    // What the user just did, until the order has something new to say.
    if (order.outcome.seq > noticeAfter_)
        notice_.clear();
    if (!notice_.empty() && !order.OrderBusy())
        text = notice_;
    const QString whole = QString::fromStdString(text);
    lblStatus->setText(TwoLines(text));
    lblStatus->setToolTip(whole); // the whole line, where a narrow window cuts it
    // A screen reader hears what the line says, not only its name.
    lblStatus->setAccessibleName(whole.isEmpty() ? QStringLiteral("自动预约状态") : whole);
    lblStatus->setAccessibleDescription(whole);
    // A booking started by auto-booking may still be stopped before its registration.
    btnStopAuto->setVisible(order.AutoBooking());
    btnStopAuto->setEnabled(order.AutoBooking() && !order.StopPending());
    ShowTray();
}

} // namespace quilora
