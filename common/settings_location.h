#pragma once
// Where Config.ini lives. Beside the program when that folder can be written
// (an unpacked zip, the per-user Windows install, a build folder); otherwise
// the user's own folders: Config.ini in the configuration folder, made on the
// first start with the demo settings, and a catalogue (with the booking record)
// in the data folder. A program under /usr, as the Debian package puts it,
// always takes the user's folders, also when root could write there.
#include <QString>
#include <string>

namespace quilora {

struct SettingsFolders {
    QString program;    // the folder of the running program
    QString userConfig; // Config.ini when the program's folder is not for it
    QString userData;   // the catalogue named by a Config.ini made there
};

// The running program's folders: QStandardPaths' generic configuration and
// data locations, each with "quilora" (one folder for the window and the tools).
SettingsFolders DefaultSettingsFolders();

// The folder of Config.ini. When that is the user's configuration folder and
// it holds no Config.ini yet, both folders and a private Config.ini with the
// demo settings are made there. Throws QuiloraError when they cannot be made.
QString SettingsDir(const SettingsFolders& folders = DefaultSettingsFolders());

// Config.ini's path for the tools' --config default: in SettingsDir(), or
// beside the program when the user's folders cannot be made (the tool then
// says the file is missing).
std::string DefaultSettingsPath();

// The text of such a first Config.ini: the SQLite catalogue in dataDir and the
// demo portal on this machine.
std::string DemoSettingsText(const QString& dataDir);

} // namespace quilora
