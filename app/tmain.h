#pragma once
// The main window. It owns the widgets, the catalogue connection and the
// portal worker (its own thread, with the booking engine); its handlers stay
// thin: check, ask the user, send one command or job to the worker or call the
// engines of catalogue/, and render what comes back. Of an order it keeps
// only the engine's last snapshot. Each subsystem's handlers have a file of
// their own here (tmain_*.cpp).
#include <QMainWindow>
#include <QString>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/database.h"
#include "net/fetcher.h"
#include "net/portal_address.h"
#include "workflow/booking_record.h"
#include "workflow/engine_snapshot.h"
#include "workflow/portal_worker.h"
#include "workflow/schedule_slot.h"
#include "workflow/watch_list.h"

class QTabWidget;
class QWidget;
class QGroupBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QPlainTextEdit;
class QTimer;
class QProgressBar;
class QCheckBox;
class QTableWidget;
class QRadioButton;
class QSystemTrayIcon;
class QMenu;
class QAction;

namespace quilora {
namespace catalogue {
class CrawlWorker;
}

class RadioGroup;
class ScheduleList;
class WindowNotify;
struct ChannelResult;

class TMain : public QMainWindow, public LogTarget {
    Q_OBJECT
public:
    // settingsDir: folder of Config.ini; the executable's folder when empty.
    explicit TMain(const QString& settingsDir = QString(), QWidget* parent = nullptr);
    ~TMain() override;

    // LogTarget: the crawler's address lines (synchronous, same thread).
    void LogUrl(std::string_view line) override;
    void BeginWait() override;
    void EndWait() override;

    // A line in the log memo.
    void Log(std::string_view line);

    QString SettingsPath() const; // full path of Config.ini
    void ActivatePage(int index); // 0 sign-in, 1 booking, 2 maintenance, 3 help

    // ---- widgets (named as on screen; owned by Qt parents) ----
    QTabWidget* pcl = nullptr;
    QWidget* tstLogin = nullptr;
    QWidget* tstreserve = nullptr;
    QWidget* tstOrder = nullptr;
    QWidget* tstHelp = nullptr;
    QGroupBox* gbxLogin = nullptr;
    QComboBox* cbxUserTypeArea = nullptr;
    QComboBox* cbxUserTypeCard = nullptr; // entries carry an identifier text (TStringObject)
    QLabel* lblUserName = nullptr;
    QLineEdit* edtUserID = nullptr;
    QLineEdit* edtPasswd = nullptr;
    QPushButton* btnLogin = nullptr;
    RadioGroup* rgpUser = nullptr;
    QPushButton* btnGetUser = nullptr;
    QComboBox* cbxArea = nullptr;
    QComboBox* cbxHospital = nullptr;
    QComboBox* cbxClass = nullptr;
    QComboBox* cbxDoctor = nullptr;
    QLabel* lblAreaHint = nullptr; // the chosen area has no hospitals: its districts
    QPushButton* btnGoWebsite = nullptr;
    QPushButton* btnRefreshData = nullptr;
    QPushButton* btnOrder = nullptr;
    QLineEdit* edtReleaseTime = nullptr; // "放号时间": optional, HH:MM[:SS] on the portal's clock
    ScheduleList* lvLog = nullptr;
    QPushButton* btnGetData = nullptr;
    QPushButton* btnGetHospital = nullptr;
    QPushButton* btnKeshi = nullptr;
    QPushButton* btnGetDoctor = nullptr;
    QPushButton* btnTest = nullptr;
    QPlainTextEdit* mmo = nullptr;
    QPlainTextEdit* mmoHelp = nullptr;
    QLabel* lblStatus = nullptr;           // the auto-booking status, at the foot of every page
    QPushButton* btnStopAuto = nullptr;    // "停止自动预约", shown while auto-booking is armed
    QLabel* lblWait = nullptr;             // "正在登录… 3 秒" while a job the user started waits
    QPushButton* btnCancel = nullptr;      // "取消": abandons that wait
    QTimer* tmrWait = nullptr;             // counts the seconds waited
    QProgressBar* crawlProgress = nullptr; // a crawl's pages
    QPushButton* btnStopCrawl = nullptr;
    QPushButton* btnAddWatch = nullptr;        // "加入自动预约列表", beside the order button
    QWidget* tstWatch = nullptr;               // the page "自动预约列表"
    QTableWidget* tblWatch = nullptr;          // the list, named "自动预约列表"
    QPushButton* btnStartWatch = nullptr;      // "开始自动预约"
    QPushButton* btnStopWatch = nullptr;       // "停止自动预约"
    QPushButton* btnRemoveWatch = nullptr;     // "移除"
    QCheckBox* chkStopOthers = nullptr;        // "预约成功后停止其余", on by default
    QWidget* tstRecord = nullptr;              // the page "预约记录"
    QTableWidget* tblRecord = nullptr;         // the record, newest first, named "预约记录"
    QPlainTextEdit* mmoRecordAnswer = nullptr; // the selected attempt's answer in full, as it came
    QRadioButton* rbRecordAll = nullptr;       // "全部记录"
    QRadioButton* rbRecordUpcoming = nullptr;  // "即将就诊": booked visits still ahead, soonest first
    QPushButton* btnCalendar = nullptr;        // "加入日历": the selected booked visit as an .ics file
    // Asks where to save the calendar file (suggested: a path); empty: not saved. A file dialog.
    std::function<QString(const QString& suggested)> askCalendarPath;

    // ---- the tray, while auto-booking is armed ----
    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* trayMenu = nullptr;
    QAction* actTrayStatus = nullptr; // the status, not a command
    QAction* actTrayStop = nullptr;   // "停止自动预约"
    QAction* actTrayQuit = nullptr;   // "退出"

    // ---- non-visual components ----
    db::Connection ADOC;
    db::Query qryTmp{ADOC};
    db::Query qryLoc{ADOC};
    db::Command cmd{ADOC};
    PortalHosts portal;
    // The crawler of the maintenance page, on crawlThread; deleted there when
    // that ends; null when start-up failed first.
    catalogue::CrawlWorker* crawler = nullptr;
    catalogue::CrawlWorker& Crawler();
    // The booking engine (the portal session, the order, the list, the record)
    // and its ticks, on portalThread.
    // Deleted on its own thread when that ends; null when start-up failed first.
    PortalWorker* worker = nullptr;
    PortalWorker& Worker();
    // The worker's client (its limits may be set while nothing waits).
    HttpClient& PortalHttp() { return Worker().Http(); }

    // ---- window state ----
    // The order as the engine last published it: orderBusy, the stop pending,
    // the watched slots, the list, the status and the last outcome.
    EngineSnapshot order;
    std::string loginCardNo;
    // A job the user started is under way (its controls are disabled).
    bool Waiting() const { return waitJob_ != 0; }
    // A crawl of the maintenance page is under way.
    bool Crawling() const { return crawling_; }

    // ---- app/: start-up, settings, small handlers ----
    void FormCreate();
    void SaveSettings();
    void RestoreSettings();
    void tstLoginShow();
    void btnGoWebsiteClick();

    // ---- catalogue/: selection cascade and crawler ----
    void BuildAreaList();
    void RestoreCascade();
    void cbxAreaChange();
    void cbxHospitalChange();
    void cbxClassChange();
    void cbxDoctorChange();
    void btnGetDataClick();
    void btnGetHospitalClick();
    void btnKeshiClick();
    void btnGetDoctorClick();
    void btnTestClick();
    void btnStopCrawlClick();

    // ---- workflow/: sign-in, patients, schedule, booking, order ----
    void btnLoginClick();
    void LoadPatients(bool mayFetch = true);
    void btnGetUserClick();
    void btnRefreshDataClick();
    void BookSlot(const ScheduleSlot& slot);
    void btnOrderClick();
    void btnStopAutoClick();
    void btnCancelClick();

    // ---- the auto-booking list and the booking record (tmain_watchlist.cpp) ----
    void btnAddWatchClick();
    void btnStartWatchClick();
    void btnStopWatchClick();
    void btnRemoveWatchClick();
    void tblRecordSelect();
    void btnCalendarClick();
    // The selected booked visit's calendar file written to this path; false
    // with a hint when it cannot be.
    bool SaveCalendar(const QString& path);
    void ShowWatchList();
    void ShowRecord();
    // The release time typed beside the order button (HH:MM[:SS] of the portal's
    // clock); empty when the field is; a hint that ends the order when it is no time.
    std::string ReleaseTime();

    // ---- notifications of outcomes (tmain_notify.cpp) ----
    QPushButton* btnNotify = nullptr;      // "通知设置" on the sign-in page
    QPushButton* btnNotifyOrder = nullptr; // and on the maintenance page
    WindowNotify* notify = nullptr;        // owned by the window
    void BuildNotify();
    void btnNotifyClick();
    // A channel's result: a line in the log; a failure in the status line too, never a box.
    void NotifyShown(const ChannelResult& result);

    // A line in the status for what the user just did (no box); it stays
    // until the order says something new.
    void Say(const std::string& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // While auto-booking is armed or a registration is out, closing asks first;
    // after Yes it stops and closes once the outcome is told.
    void closeEvent(QCloseEvent* event) override;
    // Minimised while armed: to the tray.
    void changeEvent(QEvent* event) override;

private:
    void BuildWidgets();
    void SetTabOrders();
    void BuildTray();
    void ShowTray();
    void RestoreFromTray();
    void QuitFromTray();
    // Enter in a field that is no button presses the page's default.
    bool PressDefault(QObject* watched, QEvent* event);
    // The schedule's rows go when they are no longer of the chosen doctor.
    void KeepScheduleOfChosenDoctor();
    void ShowAreaHint();
    void MarkBookedRow(const EngineOutcome& outcome);
    void BuildWatchPages();
    void BuildRecordPage();
    void ConnectRecordHandlers();
    void ConnectWatchHandlers();
    // Once the engine has read the list at start-up: an armed list is asked about.
    void AskToResumeWatch();
    void StartWatchList(bool armFirst);
    void ResumeWatchAfterSignIn();
    // The list is watched by this window's engine now.
    bool ListWatched() const;
    void ConnectHandlers();
    void StartWorker();
    void StartCrawler(const std::string& connectionString);
    void Crawl(int kind);
    void ShowCrawl(int kind, qulonglong done, qulonglong total, qulonglong rows);
    void CrawlFinished(int kind, bool stopped, const QString& error);

    // ---- the worker's answers ----
    void Published(const EngineSnapshot& snapshot);
    void TellOutcome(const EngineOutcome& outcome);
    void JobDone(const JobOutcome& out);
    void SignInDone(const JobOutcome& out);
    void PatientsDone(const JobOutcome& out);
    void ScheduleDone(const JobOutcome& out);
    void ShowOrderState();
    void PushPatient();

    void Arm(const ScheduleSlot& slot, std::string releaseAt);

    // ---- the wait of a job the user started ----
    void StartWait(JobKind kind, std::uint64_t job);
    void FinishWait();
    void ShowWait();

    QThread portalThread_;
    QThread crawlThread_;
    bool crawling_ = false;
    std::uint64_t waitJob_ = 0; // the job waited for; 0: none
    JobKind waitKind_ = JobKind::SignIn;
    std::chrono::steady_clock::time_point waitStart_{};
    bool registrationSent_ = false;
    std::string signingInAs_; // the card number of the sign-in under way
    QString settingsDir_;
    std::uint64_t toldOutcome_ = 0;     // the last outcome shown
    bool listAsked_ = false;            // the question about an armed list, once a start
    bool resumeWatch_ = false;          // Yes to it: watch the list once signed in
    std::vector<RecordRow> recordRows_; // the record as shown, in order
    bool closeAfterOutcome_ = false;    // Yes to the close question: close once idle
    bool inTray_ = false;               // minimised to the tray
    bool telling_ = false;              // an outcome's box is open (its notification is the tray's)
    std::string notice_;                // Say's line
    std::uint64_t noticeAfter_ = 0;     // the outcome seq it was said after
    bool resumeRefused_ = false;        // the start-up's sign-in for the list was refused
};

} // namespace quilora
