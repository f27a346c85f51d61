#include "common/settings_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "common/errors.h"
#include "common/platform.h"
#include "common/settings.h"

namespace quilora {

namespace {

constexpr char kFolderName[] = "quilora";

// Whether a file can be made in the folder: the one sure test, as permission
// bits say nothing of Windows' ACLs or of root.
bool CanWriteIn(const QString& dir) {
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".quilora-probe-XXXXXX")));
    return probe.open();
}

// A program that a package put under /usr stays out of it, whoever runs it.
bool IsSystemFolder(const QString& dir) {
    return dir == QStringLiteral("/usr") || dir.startsWith(QStringLiteral("/usr/"));
}

// A connection string value in quotes it does not hold, so a ';' in a home
// folder's name cannot end it.
std::string Quoted(const std::string& value) {
    const char quote = value.find('"') == std::string::npos ? '"' : '\'';
    return quote + value + quote;
}

} // namespace

SettingsFolders DefaultSettingsFolders() {
    const auto under = [](QStandardPaths::StandardLocation where) {
        return QDir(QStandardPaths::writableLocation(where)).filePath(QString::fromLatin1(kFolderName));
    };
    return {QCoreApplication::applicationDirPath(), under(QStandardPaths::GenericConfigLocation),
            under(QStandardPaths::GenericDataLocation)};
}

std::string DemoSettingsText(const QString& dataDir) {
    const std::string catalogue = QDir(dataDir).filePath(QStringLiteral("catalogue.db")).toStdString();
    // The demo portal's account and ports, as scripts/run.sh sets them up.
    return "[Data]\n"
           "Connect=Provider=SQLite;Data Source=" +
           Quoted(catalogue) +
           "\n"
           "CardNo=6201000000000001\n"
           "Passwd=demo1234\n"
           "PortalUrl=http://127.0.0.1:18080\n"
           "ScriptUrl=http://127.0.0.1:8010\n";
}

QString SettingsDir(const SettingsFolders& folders) {
    if (!IsSystemFolder(folders.program) && CanWriteIn(folders.program))
        return folders.program;
    // Without a home folder Qt names no location, and "quilora" alone would land
    // in whatever folder the program was started from.
    if (QDir::isRelativePath(folders.userConfig) || QDir::isRelativePath(folders.userData))
        throw QuiloraError("No folder of the user's to keep Config.ini in");
    const QString ini = QDir(folders.userConfig).filePath(QString::fromLatin1(kSettingsFileName));
    if (QFileInfo::exists(ini))
        return folders.userConfig;
    if (!QDir().mkpath(folders.userConfig) || !QDir().mkpath(folders.userData))
        throw QuiloraError("Unable to create " + folders.userConfig.toStdString());
    if (!platform::ReplaceFilePrivately(platform::PathFromUtf8(ini.toStdString()),
                                        DemoSettingsText(folders.userData)))
        throw QuiloraError("Unable to write to " + ini.toStdString());
    return folders.userConfig;
}

std::string DefaultSettingsPath() {
    QString dir;
    try {
        dir = SettingsDir();
    } catch (const QuiloraError&) {
        dir = QCoreApplication::applicationDirPath();
    }
    return QDir(dir).filePath(QString::fromLatin1(kSettingsFileName)).toStdString();
}

} // namespace quilora
