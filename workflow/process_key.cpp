#include "workflow/process_key.h"

#include <QSysInfo>
#include <QUuid>

#include "common/platform.h"

namespace quilora {

namespace {

std::string HostName() {
    return QSysInfo::machineHostName().left(100).toStdString();
}

struct Parts {
    std::string host;
    long pid = 0;
};

// The host and pid of a key; nothing when it is no key of ours.
std::optional<Parts> PartsOf(const std::string& key) {
    const auto slash = key.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return std::nullopt;
    const auto hostEnd = key.rfind('/', slash - 1);
    if (hostEnd == std::string::npos)
        return std::nullopt;
    Parts p;
    p.host = key.substr(0, hostEnd);
    try {
        p.pid = std::stol(key.substr(hostEnd + 1, slash - hostEnd - 1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return p;
}

} // namespace

std::string NewProcessKey() {
    return HostName() + "/" + std::to_string(platform::CurrentProcessId()) + "/" +
           QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

bool ProcessGone(const std::string& key) {
    const std::optional<Parts> p = PartsOf(key);
    if (!p)
        return true;
    if (p->host != HostName())
        return false;
    if (p->pid <= 0 || p->pid == platform::CurrentProcessId())
        return true;
    return platform::ProcessHasEnded(p->pid);
}

bool OfThisProcess(const std::string& key) {
    const std::optional<Parts> p = PartsOf(key);
    return p && p->host == HostName() && p->pid == platform::CurrentProcessId();
}

std::string ProcessText(const std::string& key) {
    const std::optional<Parts> p = PartsOf(key);
    if (!p)
        return "另一个程序";
    return (p->host == HostName() ? std::string("本机") : "主机 " + p->host) + "的进程 " +
           std::to_string(p->pid);
}

} // namespace quilora
