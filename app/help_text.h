#pragma once
// The help page: the steps a new user takes, what the program needs while it
// waits, and what to do when the outcome is unknown.
#include <QStringList>
#include <string>

namespace quilora {

QStringList HelpLines(const std::string& homeAddress);

} // namespace quilora
