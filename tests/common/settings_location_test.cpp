// Where Config.ini lives: beside the program when that folder can be written,
// else in the user's folders, made there with the demo settings.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <string>

#include "common/database.h"
#include "common/errors.h"
#include "common/profile.h"
#include "common/settings.h"
#include "common/settings_location.h"
#include "support/owner_only.h"
#include "support/read_only.h"

namespace quilora {
namespace {

class SettingsLocation : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString Sub(const char* name) const { return QDir(root.path()).filePath(QString::fromUtf8(name)); }
    SettingsFolders Folders(const QString& program) const {
        return {program, Sub("home/.config/quilora"), Sub("home/.local/share/quilora")};
    }
    QString MadeProgramFolder() const {
        const QString program = Sub("Quilora");
        EXPECT_TRUE(QDir().mkpath(program));
        return program;
    }
};

TEST_F(SettingsLocation, AWritableProgramFolderKeepsConfigBesideTheProgram) {
    const SettingsFolders f = Folders(MadeProgramFolder());
    EXPECT_EQ(SettingsDir(f), f.program);
    EXPECT_FALSE(QFileInfo::exists(f.userConfig)) << "nothing made in the user's folders";
    EXPECT_EQ(QDir(f.program).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList())
        << "the probe leaves nothing behind";
}

TEST_F(SettingsLocation, AReadOnlyProgramFolderGetsTheDemoSettingsInTheUsersFolders) {
    const SettingsFolders f = Folders(MadeProgramFolder());
    const test::ReadOnly readOnly(f.program.toStdString());
    ASSERT_TRUE(readOnly.Holds());

    ASSERT_EQ(SettingsDir(f), f.userConfig);
    const std::string ini = QDir(f.userConfig).filePath(QStringLiteral("Config.ini")).toStdString();
    const ProfileFile profile(ini);
    const std::string catalogue = QDir(f.userData).filePath(QStringLiteral("catalogue.db")).toStdString();
    EXPECT_EQ(ReadConnect(profile), "Provider=SQLite;Data Source=\"" + catalogue + "\"");
    EXPECT_EQ(ReadCardNo(profile), "6201000000000001");
    EXPECT_EQ(ReadPortalHosts(profile).portalUrl, "http://127.0.0.1:18080");
    EXPECT_TRUE(QFileInfo(f.userData).isDir());
    test::ExpectOwnerOnly(ini); // it will hold the password

    // The next start takes the file as the user left it.
    profile.WriteString("Data", "CardNo", "6201000000000009");
    EXPECT_EQ(SettingsDir(f), f.userConfig);
    EXPECT_EQ(ReadCardNo(profile), "6201000000000009");
}

// Debian's package puts the programs in /usr/bin, which root could write.
TEST_F(SettingsLocation, AProgramUnderUsrNeverKeepsItsSettingsThere) {
    const SettingsFolders f = Folders(QStringLiteral("/usr/bin"));
    EXPECT_EQ(SettingsDir(f), f.userConfig);
    EXPECT_TRUE(QFileInfo::exists(QDir(f.userConfig).filePath(QStringLiteral("Config.ini"))));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/usr/bin/Config.ini")));
}

TEST_F(SettingsLocation, UserFoldersThatCannotBeMadeOrAreNoneAreAnError) {
    const SettingsFolders f = Folders(QStringLiteral("/usr/bin"));
    QFile blocker(Sub("home"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folders would go
    blocker.close();
    EXPECT_THROW(SettingsDir(f), QuiloraError);
    // No home folder: Qt names no location, and nothing may land in the working folder.
    EXPECT_THROW(
        SettingsDir({QStringLiteral("/usr/bin"), QStringLiteral("quilora"), QStringLiteral("quilora")}),
        QuiloraError);
}

// A user's data folder whose name would end the connection string early.
TEST_F(SettingsLocation, TheCatalogueIsFoundWhateverTheDataFolderIsCalled) {
    for (const char* folder : {"/home/a;b/data", "/home/say \"hi\"; x", "/home/张三/.local/share/quilora"}) {
        SCOPED_TRACE(folder);
        const QString ini = Sub("Config.ini");
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(DemoSettingsText(QString::fromUtf8(folder)).c_str());
        file.close();
        const auto translated =
            db::TranslateConnectionString(ReadConnect(ProfileFile(ini.toStdString())), "/elsewhere");
        EXPECT_EQ(translated.databaseName.toStdString(), std::string(folder) + "/catalogue.db");
    }
}

} // namespace
} // namespace quilora
