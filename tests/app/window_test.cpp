// The window on the offscreen platform: start-up, its failures, the sign-in
// page's behaviour, the address log and what assistive technology sees.
#include <QAbstractButton>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>

#include "app/application.h"
#include "app/radio_group.h"
#include "app/schedule_list.h"
#include "app_fixture.h"
#include "fits.h"
#include "net/fetcher.h"
#include "support/wine.h"

namespace quilora::testing {
namespace {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

class WindowTest : public WindowFixture {};

TEST_F(WindowTest, StartsOnTheSignInPageWithListsFilledAndTheMaintenanceTabHidden) {
    CreateCatalogue();
    WriteConfig(std::string(kSqlite) + "CardNo=88001234\nUserTypeArea=0x1F\nPasswd=se cret\n");
    auto w = Start();

    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text;
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Brenvik Quilora自动预约系统 - VER 2.2"));
    // The auto-booking list and the record come after the others: the page numbers stay.
    EXPECT_EQ(w->pcl->count(), 6);
    EXPECT_EQ(w->pcl->widget(4), w->tstWatch);
    EXPECT_EQ(w->pcl->widget(5), w->tstRecord);
    EXPECT_EQ(w->pcl->currentWidget(), w->tstLogin);
    EXPECT_FALSE(w->pcl->isTabVisible(2));
    EXPECT_EQ(w->pcl->widget(2), w->tstOrder);
    ASSERT_NE(w->worker, nullptr);
    ASSERT_NE(w->crawler, nullptr);
    EXPECT_FALSE(w->order.OrderBusy());
    EXPECT_FALSE(w->order.Ticking());

    EXPECT_EQ(w->lblUserName->text(), QStringLiteral("88001234"));
    EXPECT_EQ(w->edtUserID->text(), QStringLiteral("88001234"));
    EXPECT_EQ(w->cbxUserTypeArea->count(), 3);
    EXPECT_EQ(w->cbxUserTypeArea->currentText(), QStringLiteral("外地用户"));
    EXPECT_EQ(w->cbxUserTypeCard->count(), 3);
    EXPECT_EQ(w->cbxUserTypeCard->currentIndex(), 0);
    EXPECT_EQ(w->edtPasswd->text(), QStringLiteral("se cret"));

    // Minimised while armed, the window goes to the tray; maximised, the lists show more.
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(w->windowIcon().pixmap(32, 32).isNull()) << "the program's icon";

    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    EXPECT_EQ(w->focusWidget(), w->edtPasswd);
    EXPECT_EQ(w->edtPasswd->selectedText(), QStringLiteral("se cret"));
}

TEST_F(WindowTest, UnreachableDatabaseGivesOneBoxAndAWindowWithEmptyLists) {
    const std::string unreachable[] = {
        "Connect=Provider=SQLite;Data Source=no-such-folder/cat.db\n",
        "Connect=DSN=QuiloraNoSuchDataSource;UID=sa\n",
    };
    for (const std::string& connect : unreachable) {
        SCOPED_TRACE(connect);
        boxes.shown.clear();
        WriteConfig(connect + "CardNo=42\nPasswd=secret\n");
        auto w = Start();

        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "连接数据库失败！.");
        EXPECT_EQ(boxes.shown[0].caption, "Quilora自动预约系统");
        EXPECT_EQ(boxes.shown[0].flags, kMbIconError | kMbOk);
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Brenvik Quilora自动预约系统 - VER 2.2"));
        EXPECT_EQ(w->pcl->currentIndex(), 0);
        EXPECT_EQ(w->edtUserID->text(), QStringLiteral("42"));
        EXPECT_NE(w->worker, nullptr);
        EXPECT_EQ(w->cbxUserTypeArea->count(), 0);
        EXPECT_EQ(w->cbxUserTypeCard->count(), 0);
        EXPECT_EQ(w->cbxArea->count(), 0);
        EXPECT_TRUE(w->edtPasswd->text().isEmpty()); // nothing restored
    }
}

TEST_F(WindowTest, ALaterUseOpensTheConnectionThatFailedAtStartUp) {
    WriteConfig("Connect=Provider=SQLite;Data Source=later/cat.db\n");
    auto w = Start();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "连接数据库失败！.");

    // Still unreachable: the driver's own text this time.
    RunGuarded([&] { db::OpenQuery(w->qryTmp, "Select * From TUserTypeArea"); });
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].caption, "Quilora自动预约系统");
    EXPECT_EQ(boxes.shown[1].text.find("连接数据库失败"), std::string::npos) << boxes.shown[1].text;
    EXPECT_FALSE(boxes.shown[1].text.empty());

    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("later")));
    RunGuarded([&] { db::OpenQuery(w->qryTmp, "Select * From TUserTypeArea"); });
    EXPECT_EQ(boxes.shown.size(), 2u);
    EXPECT_TRUE(w->ADOC.IsOpen());
    EXPECT_EQ(w->qryTmp.RecordCount(), 2u); // a new file, with its seed rows
}

TEST_F(WindowTest, AFailingQueryEndsStartUpAtItsStepAndKeepsWhatWasFilled) {
    const std::string province =
        "Insert Into TCity (CityID, FatherID, CityName, LevelIndex) Values (1, 0, '北京', 0)";
    const std::string city =
        "Insert Into TCity (CityID, FatherID, CityName, LevelIndex) Values (11, 1, '东城', 1)";
    const struct {
        const char* what;
        std::vector<std::string> sql;
        const char* config;
        const char* inBox;
        int userTypes, userTypeSelected, cardTypes, areas;
        const char* passwd; // "" when the restore never ran
    } cases[] = {
        {"step 9, no table", {"Drop Table TUserTypeArea"}, "", "TUserTypeArea", 0, -1, 0, 0, ""},
        {"step 9, a tag that is no integer",
         {"Insert Into TUserTypeArea (UserTypeID, UserTypeName) Values ('abc', '坏')"},
         "",
         "'abc'",
         3,
         -1, // the fill ended before it selected anything
         0,
         0,
         ""},
        {"step 10", {"Drop Table TUserTypeCard"}, "", "TUserTypeCard", 3, 0, 0, 0, ""},
        {"step 11", {"Drop Table TCity"}, "", "TCity", 3, 0, 3, 0, ""},
        {"step 12, the cascade",
         {province, city, "Drop Table THospital"},
         "AreaID=11\nUserTypeArea=31\n",
         "THospital",
         3,
         1,
         3,
         2,
         "secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(dir.path()).remove(QStringLiteral("cat.db"));
        boxes.shown.clear();
        CreateCatalogue(c.sql);
        WriteConfig(std::string(kSqlite) + "Passwd=secret\n" + c.config);
        auto w = Start();

        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_NE(boxes.shown[0].text.find(c.inBox), std::string::npos) << boxes.shown[0].text;
        EXPECT_EQ(boxes.shown[0].caption, "Quilora自动预约系统");
        EXPECT_EQ(boxes.shown[0].flags, kMbIconError | kMbOk);
        EXPECT_EQ(w->cbxUserTypeArea->count(), c.userTypes);
        EXPECT_EQ(w->cbxUserTypeArea->currentIndex(), c.userTypeSelected);
        EXPECT_EQ(w->cbxUserTypeCard->count(), c.cardTypes);
        EXPECT_EQ(w->cbxArea->count(), c.areas);
        EXPECT_EQ(w->edtPasswd->text(), QString::fromUtf8(c.passwd));
        EXPECT_EQ(w->cbxHospital->count(), 0);
        EXPECT_EQ(w->pcl->currentIndex(), 0);
    }
}

TEST_F(WindowTest, EnterInThePasswordDoesWhatClickingTheLoginButtonDoes) {
    CreateCatalogue();
    // The sign-ins that the clicks run go to a closed port on this machine.
    WriteConfig(std::string(kSqlite) + "PortalUrl=http://127.0.0.1:9\n");
    auto w = Start();
    QSignalSpy clicked(w->btnLogin, &QPushButton::clicked);
    QSignalSpy returned(w->edtPasswd, &QLineEdit::returnPressed);

    // Each sign-in is refused at once; the button is back before the next key.
    const auto signInOver = [&] { return QTest::qWaitFor([&] { return !w->Waiting(); }, 10000); };
    QTest::keyClick(w->edtPasswd, Qt::Key_Return);
    ASSERT_TRUE(signInOver());
    QTest::keyClick(w->edtPasswd, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(signInOver());
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_EQ(returned.count(), 2); // the key still reaches the edit

    QTest::keyClicks(w->edtPasswd, "ab");
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_EQ(w->edtPasswd->text(), QStringLiteral("ab"));

    QTest::mouseClick(w->btnLogin, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 3);
}

TEST_F(WindowTest, ReturningToTheSignInPageSelectsAndFocusesThePassword) {
    CreateCatalogue();
    WriteConfig(std::string(kSqlite) + "Passwd=abc\n");
    auto w = Start();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));

    w->edtPasswd->deselect();
    w->ActivatePage(1);
    w->cbxArea->setFocus();
    EXPECT_FALSE(w->edtPasswd->hasSelectedText());

    w->ActivatePage(0);
    EXPECT_EQ(w->focusWidget(), w->edtPasswd);
    EXPECT_EQ(w->edtPasswd->selectedText(), QStringLiteral("abc"));

    // and by the tab itself
    w->ActivatePage(3);
    const QTabBar* tabs = w->pcl->tabBar();
    QTest::mouseClick(const_cast<QTabBar*>(tabs), Qt::LeftButton, {}, tabs->tabRect(0).center());
    EXPECT_EQ(w->pcl->currentIndex(), 0);
    EXPECT_EQ(w->focusWidget(), w->edtPasswd);
    EXPECT_EQ(w->edtPasswd->selectedText(), QStringLiteral("abc"));
}

TEST_F(WindowTest, EachLoggedAddressBecomesOneNewLastLineOfTheLog) {
    CreateCatalogue();
    WriteConfig(kSqlite);
    auto w = Start();
    w->LogUrl("http://127.0.0.1/first");
    w->LogUrl("http://127.0.0.1/Doctor.aspx?id=1&doctid=2&d=3");

    const QTextDocument* log = w->mmo->document();
    ASSERT_EQ(log->blockCount(), 2);
    EXPECT_EQ(log->firstBlock().text(), QStringLiteral("http://127.0.0.1/first"));
    EXPECT_EQ(log->lastBlock().text(), QStringLiteral("http://127.0.0.1/Doctor.aspx?id=1&doctid=2&d=3"));
}

TEST_F(WindowTest, MaintainerShortcutRevealsAndHidesTheMaintenancePage) {
    CreateCatalogue();
    WriteConfig(kSqlite);
    auto w = Start();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));

    QTest::keyClick(w.get(), Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(w->pcl->isTabVisible(2));
    EXPECT_EQ(w->pcl->currentWidget(), w->tstOrder);
    QTest::keyClick(w.get(), Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(w->pcl->isTabVisible(2));
    EXPECT_NE(w->pcl->currentWidget(), w->tstOrder);
}

TEST_F(WindowTest, WebsiteButtonOpensThePortalHomeAndHelpQuotesIt) {
    CreateCatalogue();
    WriteConfig(std::string(kSqlite) + "PortalUrl=http://127.0.0.1:18080/\n");
    auto w = Start();
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    QTest::mouseClick(w->btnGoWebsite, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl(QStringLiteral("http://127.0.0.1:18080/")));
    EXPECT_EQ(w->portal.scriptUrl, "http://www.quilora.com:8010");

    // The help tells the steps a new user takes and what the program needs, in plain words.
    const std::string help = w->mmoHelp->toPlainText().toStdString();
    for (const char* part :
         {"使用说明", "（http://127.0.0.1:18080/）", "“登入”", "“1、刷新预约状态”", "“2、立刻预约”",
          "“放号时间”", "“加入自动预约列表”", "“取消”", "“停止自动预约”", "电脑要一直开着", "本程序不能关闭",
          "结果不明时", "不知道是否约上", "“预约记录”", "“加入日历”", "“通知设置”"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    for (const char* gone : {"等到到", "测试成功后可取消", "抢不到？？？"})
        EXPECT_EQ(help.find(gone), std::string::npos) << gone;
    EXPECT_LE(w->mmoHelp->document()->blockCount(), 60) << "short";
    // and where this installation keeps its settings.
    const std::string settingsLine =
        "本机的设置文件：" + QDir::toNativeSeparators(w->SettingsPath()).toStdString();
    EXPECT_NE(help.find(settingsLine), std::string::npos) << help;
    EXPECT_TRUE(w->mmoHelp->isReadOnly());
}

TEST_F(WindowTest, ControlsCarryTheirNamesForAssistiveTechnology) {
    CreateCatalogue();
    WriteConfig(kSqlite);
    auto w = Start();
    const struct {
        const char* object;
        const char* accessible;
    } named[] = {
        {"cbxUserTypeArea", "用户类型"},
        {"edtPasswd", "用户密码"},
        {"cbxArea", "地区"},
        {"cbxHospital", "医院"},
        {"cbxClass", "科室"},
        {"cbxDoctor", "医生"},
        {"rgpUser", "请选择就诊人"},
        {"btnLogin", "登入"},
        {"btnGetUser", "刷新就诊人"},
        {"btnGoWebsite", "打开Quilora网站"},
        {"btnRefreshData", "1、刷新预约状态"},
        {"btnOrder", "2、立刻预约    "},
        {"btnGetData", "获取城市"},
        {"btnGetHospital", "获取医院"},
        {"btnKeshi", "获取科室"},
        {"btnGetDoctor", "获取医生"},
        {"btnTest", "查看请求时间戳"},
    };
    for (const auto& n : named) {
        SCOPED_TRACE(n.object);
        const auto* widget = w->findChild<QWidget*>(QString::fromLatin1(n.object));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->accessibleName(), QString::fromUtf8(n.accessible));
    }
    EXPECT_EQ(w->btnOrder->text(), QStringLiteral("2、立刻预约    "));
    for (const char* name : {"pcl", "tstLogin", "tstreserve", "tstOrder", "tstHelp", "gbxLogin",
                             "lblUserName", "edtUserID", "cbxUserTypeCard", "lvLog", "mmo", "mmoHelp"})
        EXPECT_NE(w->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(w->edtPasswd->echoMode(), QLineEdit::Password);
    QStyleOptionFrame frame;
    frame.initFrom(w->edtPasswd);
    EXPECT_EQ(w->edtPasswd->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &frame, w->edtPasswd),
              '*');
    EXPECT_EQ(w->cbxArea->maxVisibleItems(), 16);
    EXPECT_FALSE(w->cbxArea->isEditable());
    EXPECT_TRUE(w->edtUserID->isReadOnly());
    EXPECT_FALSE(w->edtUserID->isEnabled());
    EXPECT_EQ(w->edtPasswd->nextInFocusChain(), w->btnLogin);
}

// At the system's font, whatever its size, every page opens at least at the
// design size, and every text on it can be read whole.
TEST_F(WindowTest, EveryPageFitsItsTextsAtTheSystemsFont) {
    if (test::UnderWine())
        GTEST_SKIP() << "Qt's offscreen platform under Wine finds no CJK font";
    CreateCatalogue();
    WriteConfig(std::string(kSqlite) + "CardNo=88001234\nPasswd=abc\n");
    const QFont system = QApplication::font();
    QFont large = system;
    large.setPixelSize(20);
    for (const QFont& font : {system, large}) {
        SCOPED_TRACE(font.pixelSize());
        QApplication::setFont(font);
        auto w = Start();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        EXPECT_EQ(w->font(), font) << "the system's font, not one of the window's own";
        EXPECT_GE(w->centralWidget()->width(), 688);
        EXPECT_GE(w->centralWidget()->height(), 434);

        // What the workflow puts on the booking page renders as well.
        w->rgpUser->AddItem("张三", 1);
        w->rgpUser->AddItem("李四", 2);
        w->rgpUser->SetItemIndex(0);
        w->lvLog->AddRow(std::make_shared<ScheduleSlot>(),
                         {"2024-03-05", "上午", "专家诊", "星期二", "已预约 第12号（09:45）"});
        w->lvLog->AddRow(std::make_shared<ScheduleSlot>(), {"2024-03-06", "下午", "平诊", "星期三", "正常"});
        w->lvLog->SelectRow(1);

        // Every character of every caption is in the font that draws it (no boxes).
        QStringList texts;
        for (int i = 0; i < w->pcl->count(); ++i)
            texts << w->pcl->tabText(i);
        for (const auto* l : w->findChildren<QLabel*>())
            texts << l->text();
        for (const auto* b : w->findChildren<QAbstractButton*>())
            texts << b->text();
        for (const auto* g : w->findChildren<QGroupBox*>())
            texts << g->title();
        texts << w->mmoHelp->toPlainText();
        const QFontMetrics metrics(w->font());
        for (const QString& text : texts)
            for (const char32_t ch : text.toUcs4())
                EXPECT_TRUE(ch < 0x80 || metrics.inFontUcs4(ch)) << text.toStdString();

        const QString out = qEnvironmentVariable("QUILORA_RENDER_DIR");
        w->pcl->setTabVisible(2, true); // as a maintainer sees it
        EXPECT_EQ(test::CutTexts(w->pcl->tabBar()), std::vector<std::string>{});
        for (int i = 0; i < w->pcl->count(); ++i) {
            SCOPED_TRACE(w->pcl->tabText(i).toStdString());
            w->ActivatePage(i);
            EXPECT_EQ(test::CutTexts(w->pcl->widget(i)), std::vector<std::string>{});
            const QPixmap shot = w->grab();
            EXPECT_EQ(shot.size(), w->size());
            if (!out.isEmpty())
                shot.save(QDir(out).filePath(QStringLiteral("page%1-%2px.png").arg(i).arg(metrics.height())));
        }
    }
    QApplication::setFont(system);
}

} // namespace
} // namespace quilora::testing

#include "window_test.moc"
