// The window while auto-booking is armed: a tray icon whose menu shows the
// status and stops or quits, minimising to it, and a close that asks first
// and then waits for the outcome of a registration already sent.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/application.h"
#include "app/dialogs.h"
#include "app/tmain.h"

namespace quilora {

namespace {

// Windows shows no more of a tray tooltip than this.
constexpr qsizetype kTrayTipChars = 120;

bool TrayUsable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace

void TMain::BuildTray() {
    // The program's icon; a build that cannot draw it still shows one.
    QIcon icon = windowIcon();
    if (icon.pixmap(16, 16).isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    trayIcon = new QSystemTrayIcon(icon, this);
    // The outcome's desktop notification comes from this icon (DrawAttention finds it by name).
    trayIcon->setObjectName(QStringLiteral("trayIcon"));
    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    actTrayStatus = trayMenu->addAction(QString());
    actTrayStatus->setEnabled(false); // it tells, it does nothing
    trayMenu->addSeparator();
    QAction* show = trayMenu->addAction(QStringLiteral("显示窗口"));
    actTrayStop = trayMenu->addAction(QStringLiteral("停止自动预约"));
    actTrayQuit = trayMenu->addAction(QStringLiteral("退出"));
    trayIcon->setContextMenu(trayMenu);

    connect(show, &QAction::triggered, this, [this] { RestoreFromTray(); });
    connect(actTrayStop, &QAction::triggered, this, Guarded(this, &TMain::btnStopAutoClick));
    connect(actTrayQuit, &QAction::triggered, this, [this] { QuitFromTray(); });
    connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            RestoreFromTray();
    });
}

void TMain::ShowTray() {
    const QString whole = lblStatus->toolTip();
    actTrayStatus->setText(whole.section(QStringLiteral(" · "), 0, 0));
    actTrayStop->setEnabled(order.AutoBooking() && !order.StopPending());
    trayIcon->setToolTip(whole.isEmpty() ? windowTitle() : whole.left(kTrayTipChars));
    // Armed, or hidden in it: the icon is how the user gets the window back.
    trayIcon->setVisible(order.AutoBooking() || inTray_ || telling_);
}

void TMain::RestoreFromTray() {
    const bool wasInTray = inTray_;
    if (inTray_) {
        inTray_ = false;
        QGuiApplication::setQuitOnLastWindowClosed(true); // as it was before the tray
    }
    if (wasInTray || isMinimized()) {
        showNormal();
        raise();
        activateWindow();
    }
    ShowTray();
}

void TMain::QuitFromTray() {
    RestoreFromTray(); // the question, and the outcome's box, need the window
    close();
}

void TMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || !order.AutoBooking() || !TrayUsable())
        return;
    // Hidden, the window is no "last window" whose closing ends the program:
    // a box closed meanwhile must not.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    inTray_ = true;
    QTimer::singleShot(0, this, [this] {
        if (!inTray_)
            return; // restored meanwhile
        hide();
        ShowTray();
    });
}

void TMain::closeEvent(QCloseEvent* event) {
    if (!order.OrderBusy()) {
        trayIcon->hide();
        event->accept();
        return;
    }
    event->ignore();
    if (closeAfterOutcome_)
        return; // already stopping; the window goes once the outcome is told
    RestoreFromTray();
    // No focused on No: an Enter by habit keeps the booking.
    int answer = kIdNo;
    RunGuarded([&] {
        answer = AskConfirm(order.bookNow ? "正在预约，关闭后将停止。确定退出吗？"
                                          : "自动预约进行中，关闭后将停止。确定退出吗？",
                            false, 2);
    });
    if (answer != kIdYes)
        return;
    if (!order.OrderBusy()) { // it ended while the question was open
        trayIcon->hide();
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    // A registration already sent runs to its outcome, which is told before the window goes.
    closeAfterOutcome_ = true;
    if (worker)
        worker->Stop();
    ShowOrderState();
}

} // namespace quilora
