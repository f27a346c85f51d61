#pragma once
// Who wrote a row: "host/pid/uuid", so that a later start can tell a row of a
// process that died from one of a process still at work, on this machine.
#include <string>

namespace quilora {

// A key of this process, new at each call.
std::string NewProcessKey();
// Whether the key's process is gone: one of this machine that no longer runs,
// or this very process (asked before it has begun anything). A key of another
// machine is never known to be gone.
bool ProcessGone(const std::string& key);
// Whether the key was made by this very process.
bool OfThisProcess(const std::string& key);
// "主机 host 的进程 pid", for telling the user who holds something.
std::string ProcessText(const std::string& key);

} // namespace quilora
