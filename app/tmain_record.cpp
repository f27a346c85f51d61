// The page "预约记录": every booking attempt newest first, or the booked
// visits still ahead ("即将就诊") soonest first; the selected attempt's
// answer in full below; a booked visit into the user's calendar.
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/application.h"
#include "app/dialogs.h"
#include "app/page_widgets.h"
#include "app/tmain.h"
#include "workflow/answer_text.h"
#include "workflow/calendar_file.h"
#include "workflow/schedule.h"
#include "workflow/visit.h"
#include "workflow/watch_list.h"

namespace quilora {

namespace {

const QStringList kAllColumns = {QStringLiteral("时间"),   QStringLiteral("方式"), QStringLiteral("结果"),
                                 QStringLiteral("就诊人"), QStringLiteral("医院"), QStringLiteral("医生"),
                                 QStringLiteral("日期"),   QStringLiteral("时段"), QStringLiteral("应答")};
const QStringList kUpcomingColumns = {QStringLiteral("日期"), QStringLiteral("时段"),
                                      QStringLiteral("就诊人"), QStringLiteral("医院"),
                                      QStringLiteral("医生")};

} // namespace

void TMain::BuildRecordPage() {
    tstRecord = new QWidget(pcl);
    tstRecord->setObjectName(QStringLiteral("tstRecord"));
    pcl->addTab(tstRecord, QStringLiteral("预约记录"));
    auto* recordPage = new QVBoxLayout(tstRecord);
    auto* views = new QHBoxLayout;
    rbRecordAll = new QRadioButton(QStringLiteral("全部记录"), tstRecord);
    rbRecordAll->setObjectName(QStringLiteral("rbRecordAll"));
    rbRecordUpcoming = new QRadioButton(QStringLiteral("即将就诊"), tstRecord);
    rbRecordUpcoming->setObjectName(QStringLiteral("rbRecordUpcoming"));
    rbRecordAll->setChecked(true);
    auto* group = new QButtonGroup(tstRecord);
    group->addButton(rbRecordAll);
    group->addButton(rbRecordUpcoming);
    btnCalendar = PageButton(QStringLiteral("加入日历"), "btnCalendar", tstRecord);
    btnCalendar->setToolTip(QStringLiteral("把选中的已预约就诊存为日历文件，"
                                           "可导入手机或电脑的日历，就诊前一天晚上提醒。"));
    btnCalendar->setEnabled(false);
    views->addWidget(rbRecordAll);
    views->addWidget(rbRecordUpcoming);
    views->addStretch(1);
    views->addWidget(btnCalendar);
    recordPage->addLayout(views);
    tblRecord = Table(kAllColumns, QStringLiteral("预约记录"), tstRecord);
    recordPage->addWidget(tblRecord, 3);
    mmoRecordAnswer = new QPlainTextEdit(tstRecord);
    mmoRecordAnswer->setObjectName(QStringLiteral("mmoRecordAnswer"));
    mmoRecordAnswer->setAccessibleName(QStringLiteral("应答全文"));
    mmoRecordAnswer->setReadOnly(true);
    recordPage->addWidget(mmoRecordAnswer, 1);

    askCalendarPath = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("加入日历"), suggested,
                                            QStringLiteral("日历文件 (*.ics)"));
    };
}

void TMain::ConnectRecordHandlers() {
    connect(tblRecord, &QTableWidget::itemSelectionChanged, this,
            [this] { RunGuarded([this] { tblRecordSelect(); }); });
    connect(rbRecordUpcoming, &QRadioButton::toggled, this, [this] { RunGuarded([this] { ShowRecord(); }); });
    connect(btnCalendar, &QPushButton::clicked, this, Guarded(this, &TMain::btnCalendarClick));
}

void TMain::ShowRecord() {
    const std::vector<RecordRow> rows = BookingRecord(ADOC).Newest();
    recordRows_.clear();
    tblRecord->clearSelection();
    if (rbRecordUpcoming->isChecked()) {
        SetTableColumns(tblRecord, kUpcomingColumns);
        const std::vector<Visit> visits = UpcomingVisits(rows, TodayText());
        tblRecord->setRowCount(static_cast<int>(visits.size()));
        for (std::size_t i = 0; i < visits.size(); ++i) {
            const Visit& v = visits[i];
            SetTableRow(tblRecord, static_cast<int>(i), {v.date, v.When(), v.patient, v.hospital, v.doctor});
            recordRows_.push_back(*std::find_if(rows.begin(), rows.end(),
                                                [&v](const RecordRow& r) { return r.id == v.recordId; }));
        }
    } else {
        SetTableColumns(tblRecord, kAllColumns);
        tblRecord->setRowCount(static_cast<int>(rows.size()));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const RecordRow& r = rows[i];
            // The answer as a sentence here; as it came below.
            SetTableRow(tblRecord, static_cast<int>(i),
                        {r.startedAt, r.origin, r.outcome, r.patientName, r.hospitalName, r.doctorName,
                         r.slotDate, HalfDayText(r.timeid), ReadableAnswer(r.answer)});
        }
        recordRows_ = rows;
    }
    mmoRecordAnswer->clear();
    btnCalendar->setEnabled(false);
}

void TMain::tblRecordSelect() {
    const int row = tblRecord->currentRow();
    const bool valid =
        row >= 0 && row < static_cast<int>(recordRows_.size()) && !tblRecord->selectedItems().isEmpty();
    btnCalendar->setEnabled(valid && IsBookedRow(recordRows_[static_cast<std::size_t>(row)]));
    if (valid)
        mmoRecordAnswer->setPlainText(
            QString::fromStdString(recordRows_[static_cast<std::size_t>(row)].answer));
}

void TMain::btnCalendarClick() {
    const int row = tblRecord->currentRow();
    if (row < 0 || row >= static_cast<int>(recordRows_.size()) ||
        !IsBookedRow(recordRows_[static_cast<std::size_t>(row)]))
        AbortWithHint("请先选择一条已预约的记录。");
    const Visit visit = VisitOf(recordRows_[static_cast<std::size_t>(row)]);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    const QString path =
        askCalendarPath(QDir(folder).filePath(QString::fromStdString(CalendarFileName(visit))));
    if (path.isEmpty())
        return;
    if (SaveCalendar(path))
        Say("已存为日历文件：" + QDir::toNativeSeparators(path).toStdString() + "，请用日历程序打开导入。");
}

bool TMain::SaveCalendar(const QString& path) {
    const int row = tblRecord->currentRow();
    if (row < 0 || row >= static_cast<int>(recordRows_.size()))
        return false;
    const RecordRow& r = recordRows_[static_cast<std::size_t>(row)];
    Visit visit = VisitOf(r);
    // The record keeps no department: the catalogue knows the doctor's.
    db::OpenQuery(qryTmp,
                  "Select c.ClassName From TDoctor d Join TClass c On c.ClassID = d.ClassID "
                  "Where d.DoctorID = ?",
                  {static_cast<long long>(r.doctorId)});
    if (!qryTmp.Eof())
        visit.department = qryTmp.FieldAsString("ClassName");
    const std::optional<std::string> file = CalendarFile(visit, std::chrono::system_clock::now());
    if (!file) {
        ShowHint("这条记录的就诊日期“" + visit.date + "”无法识别，不能加入日历。");
        return false;
    }
    // Written whole or not at all.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(file->data(), static_cast<qint64>(file->size())) != static_cast<qint64>(file->size()) ||
        !out.commit()) {
        ShowHint("日历文件无法保存：" + QDir::toNativeSeparators(path).toStdString());
        return false;
    }
    return true;
}

} // namespace quilora
