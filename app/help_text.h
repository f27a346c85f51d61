#pragma once
// The help page: the steps a new user takes, what the program needs while it
// waits, what to do when the outcome is unknown, and where its settings,
// catalogue and record are kept (settingsPath: this Config.ini).
#include <QString>
#include <QStringList>
#include <string>

namespace quilora {

QStringList HelpLines(const std::string& homeAddress, const QString& settingsPath);

} // namespace quilora
