#include "booking.h"

#include <algorithm>

#include "common/errors.h"
#include "common/normalise.h"
#include "scan/patterns.h"
#include "scan/tregexpr.h"
#include "workflow/int32_text.h"
#include "workflow/registration_answer.h"

namespace quilora {

NumberList ReadNumberList(std::string_view answer, const std::function<void(std::string_view)>& onEntry) {
    NumberList list;
    ForEachMatch(pattern::kNumberEntry, answer, [&](const TRegExpr& re) {
        if (onEntry)
            onEntry(re.CaptureView(0));
        int number = 0, province = 0, hospital = 0;
        try {
            number = ParseInt32(re.CaptureView(1));
            province = ParseInt32(re.CaptureView(3));
            hospital = ParseInt32(re.CaptureView(4));
        } catch (const ConversionError&) {
            // One entry the portal garbled costs that entry, not the booking.
            if (onEntry)
                onEntry("此预约号超出范围，已跳过。");
            return;
        }
        list.entries.push_back(re.Capture(0));
        list.numbers.push_back(number);
        list.url = re.Capture(2);
        list.provinceId = province;
        list.hospitalId = hospital;
    });
    return list;
}

FormFields ReadRegistrationForm(std::string_view form) {
    FormFields f;
    TRegExpr re;
    re.SetInputString(form);
    // A single search from the start of the current form text; on a match the
    // shortening patterns make what follows the match the form text.
    const auto find = [&re](std::string_view expression, bool shorten, auto&& take) {
        re.SetExpression(expression);
        if (!re.Exec())
            return;
        take(re.CaptureView(1));
        if (shorten)
            re.SetInputString(std::string(re.InputString().substr(re.MatchEnd())));
    };
    find(pattern::kFormCertificateType, false, [&](std::string_view g) { f.zhengjiantype = ParseInt32(g); });
    find(pattern::kFormCertificateNo, false, [&](std::string_view g) { f.zhengjianid = g; });
    find(pattern::kFormSelectedOption, true, [&](std::string_view g) { f.year = g; });
    find(pattern::kFormMonth, true, [&](std::string_view g) { f.month = g; });
    find(pattern::kFormSelectedOption, true, [&](std::string_view g) { f.day = g; });
    find(pattern::kFormIdentityNo, false, [&](std::string_view g) { f.identityNo = g; });
    find(pattern::kFormOtherCard, false, [&](std::string_view g) { f.othercard = g; });
    return f;
}

RegistrationValues RegistrationFor(const NumberList& list, int number, int memberId, const FormFields& form) {
    RegistrationValues v;
    v.id = number;
    v.url = list.url;
    v.memberid = memberId;
    v.provinceid = list.provinceId;
    v.ghthospitalid = list.hospitalId;
    v.identityNo = form.identityNo;
    v.othercard = form.othercard;
    v.year = form.year;
    v.month = form.month;
    v.day = form.day;
    v.zhengjiantype = form.zhengjiantype;
    v.zhengjianid = form.zhengjianid;
    return v;
}

std::string UnansweredMessage(long status) {
    if (status <= 0)
        return std::string(kUnansweredMessage);
    return "预约请求已发出，但Quilora服务器返回错误 " + std::to_string(status) +
           "，请进入网页查看是否已预约成功。";
}

BookingResult RunBooking(const PortalHosts& hosts, const SlotRef& slot, const BookingIo& io) {
    BookingResult result;
    const auto deadline = io.clock->SteadyNow() + kBookingBudget;
    // Number lists and forms take nothing: any trouble is tried again.
    const auto read = [&](const PortalAddress& address, AnswerRule rule) {
        ++result.requests;
        return NormalisePage(std::move(io.fetch(address, rule).text));
    };
    std::vector<int> takenByOthers;
    for (;;) {
        if (io.prepareRegistration)
            io.prepareRegistration();
        const std::string numbers =
            read(NumberListAddress(hosts, slot, io.clock->Stamp()), AnswerRule::NoErrorStatus);
        io.log(kNumberListHeading);
        const NumberList list = ReadNumberList(numbers, io.log);
        std::vector<int> free;
        for (const int n : list.numbers)
            if (std::find(takenByOthers.begin(), takenByOthers.end(), n) == takenByOthers.end())
                free.push_back(n);
        if (free.empty()) {
            // Every number went to others, or the portal says so: nothing to book.
            const bool full =
                !takenByOthers.empty() || ReadRegistrationAnswer(numbers) == RegistrationAnswer::Full;
            result.outcome = full ? BookingOutcome::Full : BookingOutcome::NoNumber;
            result.message = full ? kFullMessage : kNoNumberFreeMessage;
            return result;
        }

        const int number = free[io.clock->Draw(free.size())];
        const std::string form =
            read(RegistrationFormAddress(hosts, number, io.memberId(), io.clock->Stamp()),
                 AnswerRule::NoErrorStatus);
        const FormFields fields = ReadRegistrationForm(form);

        const RegistrationValues values = RegistrationFor(list, number, io.memberId(), fields);
        if (io.stopRequested && io.stopRequested())
            throw FetchError("已停止，预约请求没有发出。", FetchFailure::Cancelled);
        try {
            // Resent by the fetcher only while it certainly was not taken in.
            ++result.registrations;
            result.answer =
                read(RegistrationAddress(hosts, values, io.clock->Stamp()), AnswerRule::Registration);
        } catch (const FetchError& e) {
            if (!e.MayHaveArrived()) {
                if (result.registrations > 1)
                    break; // an earlier number went to someone else; this one certainly got nowhere
                throw;
            }
            io.log(e.what());
            result.outcome = BookingOutcome::Unanswered;
            result.message = UnansweredMessage(e.Failure() == FetchFailure::ErrorStatus ? e.Status() : 0);
            return result;
        }
        switch (ReadRegistrationAnswer(result.answer)) {
        case RegistrationAnswer::Booked:
            result.outcome = BookingOutcome::Booked;
            result.message = kBookedMessage;
            return result;
        case RegistrationAnswer::AlreadyYours:
            result.outcome = BookingOutcome::Booked;
            result.alreadyYours = true;
            result.message = kAlreadyYoursMessage;
            return result;
        case RegistrationAnswer::Full:
            result.outcome = BookingOutcome::Full;
            result.message = result.answer;
            return result;
        case RegistrationAnswer::Refused:
            result.outcome = BookingOutcome::Refused;
            result.message = result.answer;
            return result;
        case RegistrationAnswer::Taken:
            break;
        }
        // The number went to someone else: another one, if time and tries are left.
        takenByOthers.push_back(number);
        io.log("此预约号已被他人预约，重新读取可选预约号。");
        if (result.registrations >= kMaxRegistrations || io.clock->SteadyNow() >= deadline)
            break;
    }
    result.outcome = BookingOutcome::Refused;
    result.message = result.answer;
    return result;
}

} // namespace quilora
