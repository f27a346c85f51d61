#include "workflow/watch_list.h"

#include <QUuid>
#include <algorithm>
#include <chrono>
#include <ctime>

#include "common/gbk.h"
#include "common/normalise.h"
#include "common/stamp.h"
#include "workflow/order_policy.h"
#include "workflow/release_schedule.h"
#include "workflow/release_time_text.h"

namespace quilora {

namespace {

constexpr std::size_t kLastAnswerBytes = 200;

std::string Text(SlotState s) {
    return std::string(WatchStateText(s));
}

} // namespace

std::string DayText(std::chrono::system_clock::time_point at) {
    const std::tm local = LocalCalendar(std::chrono::system_clock::to_time_t(at));
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

std::string TodayText() {
    return DayText(std::chrono::system_clock::now());
}

bool DatePassed(const WatchedSlot& s, std::string_view today) {
    // Both are YYYY-MM-DD: the text order is the date order.
    return !s.slot.date.empty() && s.slot.date < today;
}

std::string WatchStatusText(const WatchedSlot& s) {
    if (s.state == SlotState::Unconfirmed)
        return "未能确认，请进入网页查看";
    if (s.state != SlotState::Waiting || s.polls == 0)
        return Text(s.state);
    std::string text = "已查询 " + std::to_string(s.polls) + " 次";
    if (!s.lastAnswer.empty())
        text += " · 最近应答：" + ReplaceAll(s.lastAnswer, " ms", " 毫秒");
    return text;
}

std::optional<std::string> RefuseToAdd(const std::vector<WatchedSlot>& list, const WatchedSlot& c,
                                       std::string_view today) {
    const OrderDecision decision = DecideOrder(c.slot.state);
    if (decision.action == OrderAction::Refuse || decision.action == OrderAction::Nothing)
        return decision.refusal;
    if (DatePassed(c, today))
        return "此时段的日期 " + c.slot.date + " 已过，不能加入自动预约列表。";
    if (!c.releaseAt.empty() && !ReleaseMoment(c.releaseAt, std::chrono::system_clock::now()))
        return ReleaseTimeRefusal(c.releaseAt);
    for (const WatchedSlot& w : list)
        if (w.slot.sn == c.slot.sn && w.slot.doctorId == c.slot.doctorId)
            return "此时段已在自动预约列表中。";
    if (list.size() >= kMaxWatchListSlots)
        return "自动预约列表最多 " + std::to_string(kMaxWatchListSlots) + " 个时段，请先移除一个。";
    return std::nullopt;
}

WatchList::WatchList(db::Connection& connection, std::string loginId)
    : c_(connection), loginId_(std::move(loginId)) {}

void WatchList::Load(std::string_view today) {
    db::Query q(c_);
    db::OpenQuery(q, "Select * From TWatchSlot Where LoginID = ? Order By ListOrder", {loginId_});
    slots_.clear();
    for (; !q.Eof(); q.Next()) {
        WatchedSlot w;
        w.key = q.FieldAsString("WatchKey");
        w.patient = PatientEntry{q.FieldAsString("PatientName"), q.FieldAsInteger("PatientCardNo")};
        w.slot.hospitalId = q.FieldAsInteger("HospitalID");
        w.slot.hospitalName = q.FieldAsString("HospitalName");
        w.slot.doctorId = q.FieldAsInteger("DoctorID");
        w.slot.doctorName = q.FieldAsString("DoctorName");
        w.slot.sn = q.FieldAsInteger("SN");
        w.slot.date = q.FieldAsString("SlotDate");
        w.slot.timeid = q.FieldAsInteger("TimeID");
        w.slot.type = q.FieldAsInteger("TypeID");
        w.slot.weekid = q.FieldAsInteger("WeekID");
        w.slot.url = q.FieldAsString("Url");
        w.slot.state = q.FieldAsInteger("SlotState");
        w.releaseAt = q.FieldAsString("ReleaseAt");
        w.armed = q.FieldAsInteger("Armed") != 0;
        w.state = WatchStateOf(q.FieldAsString("WatchState"));
        w.polls = q.FieldAsInteger("Polls");
        w.lastAnswer = q.FieldAsString("LastAnswer");
        slots_.push_back(std::move(w));
    }
    for (WatchedSlot& w : slots_)
        if (DatePassed(w, today) && (w.armed || w.state == SlotState::Waiting)) {
            db::Command(c_).Execute(
                "Update TWatchSlot Set Armed = 0, WatchState = ? Where LoginID = ? And WatchKey = ?",
                {Text(SlotState::Expired), loginId_, w.key});
            w.armed = false;
            w.state = SlotState::Expired;
        }
}

const WatchedSlot* WatchList::Find(std::string_view key) const {
    const auto it =
        std::find_if(slots_.begin(), slots_.end(), [key](const WatchedSlot& w) { return w.key == key; });
    return it == slots_.end() ? nullptr : &*it;
}

std::optional<std::string> WatchList::Add(WatchedSlot w, std::string_view today) {
    if (auto refusal = RefuseToAdd(slots_, w, today))
        return refusal;
    const PatientEntry patient = w.patient.value_or(PatientEntry{});
    w.key = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    w.armed = false;
    w.state = SlotState::Waiting;
    w.polls = 0;
    w.lastAnswer.clear();
    db::Query q(c_);
    db::OpenQuery(q, "Select Max(ListOrder) As Last From TWatchSlot Where LoginID = ?", {loginId_});
    const long long order = q.Eof() || q.FieldAsString("Last").empty() ? 0 : q.FieldAsInteger("Last") + 1;
    db::Command(c_).Execute(
        "Insert into TWatchSlot (LoginID, WatchKey, ListOrder, PatientCardNo, PatientName, HospitalID, "
        "HospitalName, DoctorID, DoctorName, SN, SlotDate, TimeID, TypeID, WeekID, Url, SlotState, "
        "ReleaseAt, Armed, WatchState, Polls, LastAnswer) "
        "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {loginId_,
         w.key,
         order,
         patient.cardNo,
         StoredText(patient.name, 100),
         w.slot.hospitalId,
         StoredText(w.slot.hospitalName, 200),
         w.slot.doctorId,
         StoredText(w.slot.doctorName, 100),
         w.slot.sn,
         StoredText(w.slot.date, 10),
         w.slot.timeid,
         w.slot.type,
         w.slot.weekid,
         StoredText(w.slot.url, 300),
         w.slot.state,
         StoredText(w.releaseAt, 8),
         0LL,
         Text(w.state),
         0LL,
         std::string()});
    w.patient = patient;
    slots_.push_back(std::move(w));
    return std::nullopt;
}

void WatchList::Remove(std::string_view key) {
    db::Command(c_).Execute("Delete From TWatchSlot Where LoginID = ? And WatchKey = ?",
                            {loginId_, std::string(key)});
    slots_.erase(
        std::remove_if(slots_.begin(), slots_.end(), [key](const WatchedSlot& w) { return w.key == key; }),
        slots_.end());
}

void WatchList::SetArmed(bool armed, std::string_view today) {
    if (!armed) {
        db::Command(c_).Execute("Update TWatchSlot Set Armed = 0 Where LoginID = ?", {loginId_});
    } else {
        Load(today); // as it stands now: another program may have ended a slot since
        // The state is asked again in the statement itself, so a slot that ends
        // in another program this instant is not armed again.
        for (const WatchedSlot& w : slots_)
            if (MayArmAgain(w.state))
                db::Command(c_).Execute("Update TWatchSlot Set Armed = 1, WatchState = ? "
                                        "Where LoginID = ? And WatchKey = ? And WatchState In (?, ?)",
                                        {Text(SlotState::Waiting), loginId_, w.key, Text(SlotState::Waiting),
                                         Text(SlotState::Stopped)});
    }
    Load(today);
}

std::vector<WatchedSlot> WatchList::Armed() const {
    std::vector<WatchedSlot> armed;
    for (const WatchedSlot& w : slots_)
        if (w.armed)
            armed.push_back(w);
    return armed;
}

int WatchList::SettleInterrupted() {
    return db::Command(c_).Execute(
        "Update TWatchSlot Set Armed = 0, WatchState = ? Where LoginID = ? And WatchState = ?",
        {Text(SlotState::Unconfirmed), loginId_, Text(SlotState::Booking)});
}

bool WatchList::Save(const WatchedSlot& w) {
    const std::string lastAnswer = StoredText(w.lastAnswer, kLastAnswerBytes);
    const int changed =
        db::Command(c_).Execute("Update TWatchSlot Set Armed = ?, WatchState = ?, Polls = ?, LastAnswer = ? "
                                "Where LoginID = ? And WatchKey = ? And Armed = 1",
                                {w.armed ? 1LL : 0LL, Text(w.state), w.polls, lastAnswer, loginId_, w.key});
    const auto it =
        std::find_if(slots_.begin(), slots_.end(), [&](const WatchedSlot& s) { return s.key == w.key; });
    if (changed == 0) {
        if (it != slots_.end())
            it->armed = false;
        return false;
    }
    if (it != slots_.end()) {
        it->armed = w.armed;
        it->state = w.state;
        it->polls = w.polls;
        it->lastAnswer = lastAnswer;
    }
    return true;
}

} // namespace quilora
