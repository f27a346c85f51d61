#pragma once
// The lines of the help page: how to use the program, and where its
// settings, catalogue and record are kept (settingsPath: this Config.ini).
#include <QString>
#include <QStringList>
#include <string>

namespace quilora {

QStringList HelpLines(const std::string& homeAddress, const QString& settingsPath);

} // namespace quilora
