#pragma once
// The portal's answers as a person reads them. A registration answer comes as
// "1|预约成功|您已成功预约… 第2号（14:15），请按时到…" (code, marker, message)
// and a refusal of the sign-in as a script that raises an alert; the user
// should read the sentence, never the code, the markup or the script. The
// answer itself stays in the record as it came.
#include <optional>
#include <string>
#include <string_view>

#include "workflow/order_machine.h"

namespace quilora {

struct PortalAnswer {
    std::optional<int> code; // the number before the first "|", when there is one
    std::string marker;      // "预约成功", "重复预约"
    std::string text;        // the sentence: no code, no markup, blanks collapsed
    std::string number;      // "2" of "第2号"; empty when the answer names none
    std::string time;        // "14:15" of "第2号（14:15）"; empty when it names none

    // "第2号（14:15）", "第2号" or empty.
    std::string Ticket() const;
};

// The answer read; an answer that says nothing readable gives an empty text.
PortalAnswer ReadAnswer(std::string_view answer);
inline std::string ReadableAnswer(std::string_view answer) {
    return ReadAnswer(answer).text;
}

// What the outcome's box says, and the notification with it: the fixed
// success text followed by what the portal said (with the booked number and
// time); a refusal as the portal's sentence; otherwise the outcome's message.
std::string OutcomeMessage(const EngineOutcome& outcome);

} // namespace quilora
