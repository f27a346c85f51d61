#include "workflow/watch_lease.h"

#include "common/errors.h"
#include "workflow/process_key.h"

namespace quilora {

WatchLease::WatchLease(db::Connection& connection, std::string loginId, Clock& clock)
    : c_(connection), loginId_(std::move(loginId)), clock_(clock), key_(NewProcessKey()) {}

long long WatchLease::Now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.WallNow().time_since_epoch()).count();
}

std::optional<std::string> WatchLease::Take() {
    db::Query q(c_);
    db::OpenQuery(q, "Select Holder, Beat From TWatchLease Where LoginID = ?", {loginId_});
    const long long now = Now();
    if (q.Eof()) {
        try {
            db::Command(c_).Execute("Insert into TWatchLease (LoginID, Holder, Beat) values(?, ?, ?)",
                                    {loginId_, key_, now});
        } catch (const DatabaseError&) {
            // Another process took it in the same instant: ask again what holds now.
            db::OpenQuery(q, "Select Holder, Beat From TWatchLease Where LoginID = ?", {loginId_});
            if (q.Eof())
                throw;
            return std::string(kLeaseHeldMessage) + "（" + ProcessText(q.FieldAsString("Holder")) + "）";
        }
    } else {
        const std::string holder = q.FieldAsString("Holder");
        const long long beat = std::stoll("0" + q.FieldAsString("Beat"));
        // Another engine of this very process is alive; a holder of this
        // machine whose process ended, or any that stopped beating, is gone.
        const bool gone = holder == key_ || (!OfThisProcess(holder) && ProcessGone(holder)) ||
                          now - beat > kStale.count() || beat > now + 60;
        if (!gone)
            return std::string(kLeaseHeldMessage) + "（" + ProcessText(holder) + "）";
        // Taken over only from the holder read just now: of two processes
        // taking it from a dead one, one wins.
        if (db::Command(c_).Execute(
                "Update TWatchLease Set Holder = ?, Beat = ? Where LoginID = ? And Holder = ?",
                {key_, now, loginId_, holder}) == 0)
            return std::string(kLeaseHeldMessage);
    }
    held_ = true;
    lastBeat_ = clock_.SteadyNow();
    return std::nullopt;
}

void WatchLease::Beat() {
    if (!held_ || (lastBeat_ && clock_.SteadyNow() - *lastBeat_ < kBeat))
        return;
    lastBeat_ = clock_.SteadyNow();
    db::Command(c_).Execute("Update TWatchLease Set Beat = ? Where LoginID = ? And Holder = ?",
                            {Now(), loginId_, key_});
}

void WatchLease::Release() {
    if (!held_)
        return;
    held_ = false;
    db::Command(c_).Execute("Delete From TWatchLease Where LoginID = ? And Holder = ?", {loginId_, key_});
}

bool WatchLease::HeldElsewhere() {
    db::Query q(c_);
    db::OpenQuery(q, "Select Holder, Beat From TWatchLease Where LoginID = ?", {loginId_});
    if (q.Eof())
        return false;
    const std::string holder = q.FieldAsString("Holder");
    const long long beat = std::stoll("0" + q.FieldAsString("Beat"));
    return holder != key_ && (OfThisProcess(holder) || !ProcessGone(holder)) &&
           Now() - beat <= kStale.count();
}

} // namespace quilora
