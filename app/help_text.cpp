#include "app/help_text.h"

#include <QDir>

namespace quilora {

QStringList HelpLines(const std::string& homeAddress, const QString& settingsPath) {
    return {
        QStringLiteral("使用说明"),
        QString(),
        QStringLiteral("本程序在Quilora预约挂号网站（") + QString::fromStdString(homeAddress) +
            QStringLiteral("）上替你预约，也能等到放号时自动预约。"),
        QString(),
        QStringLiteral("第一次使用"),
        QStringLiteral("1、先在Quilora网站上填好就诊人的资料（姓名、证件号码等）。"),
        QStringLiteral(
            "2、在“登录”页输入密码，点“登入”。第一次会自动取回卡内的就诊人，以后可点“刷新就诊人”。"),
        QString(),
        QStringLiteral("预约一个号"),
        QStringLiteral("3、在“预约挂号”页选好就诊人，再依次选地区（区县）、医院、科室和医生。"),
        QStringLiteral("4、点“1、刷新预约状态”，下面列出这位医生的全部时段。"),
        QStringLiteral("5、选中一个时段，点“2、立刻预约”，看清确认框里的日期和上午、下午后再确认："),
        QStringLiteral("   · 状态为“正常”的，马上预约；"),
        QStringLiteral("   · 状态为“未放号”的，会问你是否自动预约：程序每 0.8 秒查一次，一放号就预约。"),
        QStringLiteral(
            "     知道放号时间的，先在“放号时间”里填上（例如 8:00），程序会在放号那一刻去查，之前少查。"),
        QStringLiteral("6、结果会弹窗告诉你；约上时写明预约号和就诊时间，也记在“预约记录”里。"),
        QString(),
        QStringLiteral("同时等几个号"),
        QStringLiteral("选中时段后点“加入自动预约列表”（最多 5 个），再到“自动预约列表”页点“开始自动预约”。"),
        QStringLiteral("约上一个后，其余的默认停止（可去掉“预约成功后停止其余”）。"),
        QString(),
        QStringLiteral("停止和取消"),
        QStringLiteral("· 等网站回应时，窗口下方有“取消”，点了就不再等。"),
        QStringLiteral("· 自动预约时，窗口下方和“自动预约列表”页有“停止自动预约”。"),
        QStringLiteral("· 预约请求一旦发出就不能撤回，程序会等到网站的回应再告诉你结果。"),
        QString(),
        QStringLiteral("自动预约时请注意"),
        QStringLiteral("· 电脑要一直开着、连着网，本程序不能关闭；电脑睡眠或关机时不会预约。"),
        QStringLiteral("· 窗口可以最小化，程序会留在屏幕右下角的图标里，有结果时弹出提示。"),
        QStringLiteral("· 自动预约时关闭窗口，程序会先问你；确定后停止自动预约再退出。"),
        QString(),
        QStringLiteral("结果不明时"),
        QStringLiteral("提示“预约请求已发出，但没有收到Quilora服务器的应答”时，说明不知道是否约上。"),
        QStringLiteral("请登录Quilora网站查看你的预约，不要马上再约同一个时段，以免约重。"),
        QString(),
        QStringLiteral("预约记录和日历"),
        QStringLiteral("“预约记录”页列出每一次预约和网站的回应；选“即将就诊”只看还没到日子的号。"),
        QStringLiteral(
            "选中一条已预约的记录，点“加入日历”，存下的文件可导入手机或电脑的日历，前一天晚上提醒你。"),
        QString(),
        QStringLiteral("结果通知"),
        QStringLiteral("在“登录”页点“通知设置”，可让程序在有结果时发邮件或推送消息到手机。"),
        QString(),
        QStringLiteral("想先熟悉操作，只刷新预约状态就可以，不必真的预约一个号。"),
        QString(),
        QStringLiteral("设置和记录放在哪里"),
        QStringLiteral(
            "设置文件在程序所在的文件夹中；那里不能写入时（例如装在系统文件夹中），它在你的用户文件夹里，"),
        QStringLiteral("第一次启动时自动建立；医院目录和预约记录也放在你的用户文件夹里。"),
        QStringLiteral("本机的设置文件：") + QDir::toNativeSeparators(settingsPath),
        QString(),
        QStringLiteral("祝你健康！"),
    };
}

} // namespace quilora
