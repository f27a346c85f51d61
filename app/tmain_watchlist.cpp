// The auto-booking list and the booking record of the window: the pages that
// show them, adding a listed slot, starting and stopping the list on the
// worker, and the question at start-up when the list was left armed.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/application.h"
#include "app/dialogs.h"
#include "app/page_widgets.h"
#include "app/radio_group.h"
#include "app/schedule_list.h"
#include "app/tmain.h"
#include "common/errors.h"
#include "workflow/release_schedule.h"
#include "workflow/schedule.h"

namespace quilora {

namespace {

// The 状态 cell. A slot this window does not watch now neither polls nor
// waits, whatever its row last said.
std::string ListStateText(const WatchedSlot& w, bool watchedNow) {
    if (w.state == SlotState::Waiting && !watchedNow)
        return w.armed ? "待开始" : "未开始";
    return WatchStatusText(w);
}

std::string SlotLine(const WatchedSlot& w) {
    return (w.patient ? w.patient->name : std::string()) + " " + w.slot.date + " " +
           HalfDayText(w.slot.timeid) + " " + w.slot.doctorName + " " + w.slot.hospitalName +
           (w.releaseAt.empty() ? "" : " 放号 " + w.releaseAt);
}

} // namespace

void TMain::BuildWatchPages() {
    tstWatch = new QWidget(pcl);
    tstWatch->setObjectName(QStringLiteral("tstWatch"));
    pcl->addTab(tstWatch, QStringLiteral("自动预约列表"));
    auto* watchPage = new QVBoxLayout(tstWatch);
    tblWatch = Table({QStringLiteral("就诊人"), QStringLiteral("医院"), QStringLiteral("医生"),
                      QStringLiteral("日期"), QStringLiteral("时段"), QStringLiteral("放号时间"),
                      QStringLiteral("状态")},
                     QStringLiteral("自动预约列表"), tstWatch);
    watchPage->addWidget(tblWatch);
    auto* watchButtons = new QHBoxLayout;
    btnStartWatch = PageButton(QStringLiteral("开始自动预约"), "btnStartWatch", tstWatch);
    btnStopWatch = PageButton(QStringLiteral("停止自动预约"), "btnStopWatch", tstWatch);
    btnRemoveWatch = PageButton(QStringLiteral("移除"), "btnRemoveWatch", tstWatch);
    chkStopOthers = new QCheckBox(QStringLiteral("预约成功后停止其余"), tstWatch);
    chkStopOthers->setObjectName(QStringLiteral("chkStopOthers"));
    chkStopOthers->setChecked(true);
    for (QWidget* w :
         std::initializer_list<QWidget*>{btnStartWatch, btnStopWatch, btnRemoveWatch, chkStopOthers})
        watchButtons->addWidget(w);
    watchButtons->addStretch(1);
    watchPage->addLayout(watchButtons);

    BuildRecordPage();
}

void TMain::ConnectWatchHandlers() {
    connect(btnAddWatch, &QPushButton::clicked, this, Guarded(this, &TMain::btnAddWatchClick));
    connect(btnStartWatch, &QPushButton::clicked, this, Guarded(this, &TMain::btnStartWatchClick));
    connect(btnStopWatch, &QPushButton::clicked, this, Guarded(this, &TMain::btnStopWatchClick));
    connect(btnRemoveWatch, &QPushButton::clicked, this, Guarded(this, &TMain::btnRemoveWatchClick));
    // The record is read afresh whenever its page is shown: quilora-book writes to it too.
    connect(pcl, &QTabWidget::currentChanged, this, [this](int index) {
        if (pcl->widget(index) == tstRecord)
            RunGuarded([this] { ShowRecord(); });
        // The list too: quilora-book may have watched it meanwhile.
        if (pcl->widget(index) == tstWatch && worker)
            worker->ReloadList();
    });
    ConnectRecordHandlers();
}

void TMain::AskToResumeWatch() {
    std::vector<WatchedSlot> armed;
    for (const WatchedSlot& w : order.list)
        if (w.armed && MayArmAgain(w.state))
            armed.push_back(w);
    if (armed.empty())
        return;
    std::string text =
        "上次的自动预约列表中还有 " + std::to_string(armed.size()) + " 个时段，是否继续自动预约？";
    for (const WatchedSlot& w : armed)
        text += "\n" + SlotLine(w);
    // Never resumed silently: Yes signs in as soon as it can and watches them again.
    if (AskConfirm(text, false, 1) != kIdYes) {
        Worker().DisarmList();
        return;
    }
    resumeWatch_ = true;
    if (!edtPasswd->text().isEmpty())
        btnLoginClick(); // without a saved password, the user's own sign-in resumes it
}

void TMain::ResumeWatchAfterSignIn() {
    if (!resumeWatch_)
        return;
    resumeWatch_ = false;
    StartWatchList(false);
}

bool TMain::ListWatched() const {
    if (!order.OrderBusy() || order.bookNow)
        return false;
    return std::any_of(order.watchSlots.begin(), order.watchSlots.end(), [this](const WatchedSlot& w) {
        return std::any_of(order.list.begin(), order.list.end(),
                           [&w](const WatchedSlot& row) { return row.key == w.key; });
    });
}

void TMain::ShowWatchList() {
    const std::vector<WatchedSlot>& rows = order.list;
    tblWatch->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const WatchedSlot& w = rows[i];
        const bool watchedNow =
            order.OrderBusy() && std::any_of(order.watchSlots.begin(), order.watchSlots.end(),
                                             [&w](const WatchedSlot& s) { return s.key == w.key; });
        SetTableRow(tblWatch, static_cast<int>(i),
                    {w.patient ? w.patient->name : std::string(), w.slot.hospitalName, w.slot.doctorName,
                     w.slot.date, HalfDayText(w.slot.timeid), w.releaseAt, ListStateText(w, watchedNow)});
    }
    const bool watched = ListWatched();
    btnStartWatch->setEnabled(!watched);
    btnStopWatch->setEnabled(watched);
    btnRemoveWatch->setEnabled(!watched);
}

void TMain::btnAddWatchClick() {
    if (loginCardNo.empty())
        AbortWithHint("请先登录！");
    if (rgpUser->ItemIndex() < 0)
        AbortWithHint("请先选择就诊人！\r\n如无法选择就诊人，请主动获取就诊人！");
    const int row = lvLog->SelectedIndex();
    if (row < 0)
        AbortWithHint("请先选择预约内容！");
    WatchedSlot w;
    w.patient = PatientEntry{rgpUser->Caption(rgpUser->ItemIndex()), rgpUser->Tag(rgpUser->ItemIndex())};
    w.slot = *lvLog->SlotAt(row);
    w.releaseAt = ReleaseTime();
    // Asked here of the list as last published; the engine asks again as it adds.
    if (const auto refusal = RefuseToAdd(order.list, w, TodayText()))
        AbortWithHint(*refusal);
    Worker().AddToList(w);
    const std::string line = "已加入自动预约列表：" + SlotLine(w);
    Log(line);
    Say(line + "（在“自动预约列表”中开始）");
}

void TMain::StartWatchList(bool armFirst) {
    if (loginCardNo.empty())
        AbortWithHint("请先登录！");
    if (order.OrderBusy())
        AbortWithHint("正在预约或自动预约中，请先停止。");
    const std::string today = TodayText();
    const bool any = std::any_of(order.list.begin(), order.list.end(), [&](const WatchedSlot& w) {
        return (armFirst ? MayArmAgain(w.state) : w.armed && MayArmAgain(w.state)) && !DatePassed(w, today);
    });
    if (!any)
        AbortWithHint("自动预约列表中没有可以开始的时段。");
    Worker().WatchList(armFirst, chkStopOthers->isChecked());
}

void TMain::btnStartWatchClick() {
    StartWatchList(true);
}

void TMain::btnStopWatchClick() {
    // The stop first, so that each slot is told as stopped; then nothing stays armed.
    if (ListWatched())
        Worker().Stop();
    Worker().DisarmList();
}

void TMain::btnRemoveWatchClick() {
    if (ListWatched())
        AbortWithHint("自动预约进行中，请先停止自动预约。");
    const int row = tblWatch->currentRow();
    if (row < 0 || row >= static_cast<int>(order.list.size()))
        AbortWithHint("请先选择要移除的时段！");
    Worker().RemoveFromList(order.list[static_cast<std::size_t>(row)].key);
}

} // namespace quilora
