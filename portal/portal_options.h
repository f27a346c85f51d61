#pragma once
// Everything a demo portal is built from; the command line fills the same struct.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "portal/accounts.h"
#include "portal/calendar.h"
#include "portal/catalogue.h"
#include "portal/faults.h"

namespace quilora::portal {

// A fault of the registration requests, as an overloaded portal gives them:
// before the number is taken (nothing booked) or after it (booked, but the
// answer is lost).
struct RegisterFault {
    // Mixed: 500, drop or empty, drawn for each registration.
    enum class Kind { None, Error500, Busy503, Drop, Empty, Slow, Mixed };
    Kind kind = Kind::None;
    bool afterTaking = true;
    int count = 0;     // the first COUNT registrations; 0: every one
    int slowMs = 3000; // how long a slow registration keeps its answer
    double rate = 1;   // the share of those registrations that get it (seeded)
};

// A redirect the portal answers instead of a page: to `target` (empty: the
// same address again, a loop); after the registration took the number, when
// afterTaking.
struct Redirect {
    std::string target;
    bool afterTaking = false;
};

// "PATH[:TARGET][:after]". nullopt when the text is none of these.
std::optional<std::pair<std::string, Redirect>> ParseRedirect(const std::string& text);

// What the Date header of every answer says.
enum class DateMode {
    Normal,    // the portal clock
    Frozen,    // the moment the portal started, for ever
    HalfSpeed, // a clock running at half speed from the start
    FarFuture, // 31 Dec 9999
    Epoch,     // 1 Jan 1970
};

// "500:after", "drop:before:2", ... (KIND 500, 503, drop, empty or slow; WHEN
// before or after; COUNT optional). nullopt when the text is none of these.
std::optional<RegisterFault> ParseRegisterFault(const std::string& text);

struct PortalOptions {
    int port = 18080;       // main host; 0 picks a free port
    int scriptPort = 8010;  // script host; 0 picks a free port
    std::uint64_t seed = 1; // catalogue and faults
    Scale scale = Scale::Demo;
    std::optional<Date> firstDay;  // first day with slots; today when unset
    std::string accountsFile;      // besides the demo account
    std::vector<Account> accounts; // more accounts, for in-process use
    std::string charset = "gbk";   // of answers and query values: gbk or utf-8
    // A not-yet-released slot opens after this many polls of its number list
    // (0: not by polls), or at releaseAt (on the portal clock), whichever comes first.
    int releaseAfterPolls = 5;
    std::optional<std::chrono::system_clock::time_point> releaseAt;
    // The first this many number-list answers of a slot after its release are
    // HTTP 503 "Server Too Busy", as a real release rush gets.
    int busyAfterRelease = 0;
    // The Nth number-list request (any state) finds every session forgotten, as
    // after a portal restart; once only. 0: never.
    int forgetSessionsAfterPolls = 0;
    // How far the portal clock runs ahead of this machine's (behind when
    // negative): releases, the Date header and the request log go by it.
    std::chrono::milliseconds clockOffset{0};
    // A network's round trip, which loopback hides: every request reaches the
    // portal half of it after it was sent (on the portal clock: releases, the
    // Date header, the log), every answer comes back a whole one later, and the
    // first request on a new connection waits for the handshake, one more.
    int rttMs = 0;
    // A contested release: a slot that opens offers this many numbers (0: as
    // the catalogue has it), and this many other clients each take one of the
    // numbers still free this long after the first number list of the slot
    // that shows them (taken as the next registration or number list arrives);
    // with no delay, just before the first registration is handled.
    int releaseNumbers = 0;
    int rivals = 0;
    int rivalDelayMs = 0;
    FaultOptions faults;
    RegisterFault registerFault;
    // Paths (lower case) answered with a redirect.
    std::map<std::string, Redirect> redirects;
    // Paths (lower case) whose first COUNT answers say the requests come too
    // often ("访问过于频繁"), as a portal limiting its rate does.
    std::map<std::string, int> tooFrequent;
    // Paths (lower case) answered with this status and an error page, always.
    std::map<std::string, int> errorPaths;
    DateMode dateMode = DateMode::Normal;
    std::string logFile;
    int threads = 16; // per host
    // In-process use only: called with each request's path once it is logged,
    // on the server's thread, before the answer; a test may hold an answer back.
    std::function<void(const std::string& path)> beforeAnswer;
};

} // namespace quilora::portal
