#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/mail_message.h"
#include "net/notifier.h"
#include "net/notify_send.h"
#include "support/mail_decode.h"
#include "support/smtp_server.h"
#include "support/webhook_server.h"

namespace quilora {
namespace {

using namespace std::chrono_literals;
using test::SmtpServer;
using test::WebhookServer;

constexpr char kPassword[] = "S3cr3t-密码";

Notice SampleNotice() {
    return {"booked", "Quilora自动预约：预约成功 张三",
            "预约成功, 请进入网页查看！\n就诊人：张三\n时段：2026-12-14 下午 周兰超(住院医师)\n"
            "时间：2026-12-11 07:00:01"};
}

NotifySettings MailTo(const SmtpServer& smtp) {
    NotifySettings s = DefaultNotifySettings();
    s.smtpUrl = smtp.Url();
    s.mailFrom = "bot@example.com";
    s.mailTo = {"me@example.com", "her@example.org"};
    return s;
}

NotifySettings HookTo(const std::string& url, std::string body = {}) {
    NotifySettings s = DefaultNotifySettings();
    s.webhookUrl = url;
    s.webhookBody = std::move(body);
    return s;
}

// A port nobody listens on.
std::string ClosedUrl(const char* scheme) {
    SmtpServer gone;
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(gone.Port()) + "/hook";
}

const SendLimits kShort{300ms, 2};

TEST(MailMessage, SubjectRoundTripsThroughShortEncodedWords) {
    const std::string cases[] = {
        "ok",
        "Quilora自动预约：预约成功 张三",
        // long enough for several words, with 4-byte characters at the cuts
        std::string(40, 'a') + "😀😀😀" + "预约未成功：对不起，此预约已没有可选的预约号，未能预约。" +
            std::string(10, 'b'),
    };
    for (const std::string& subject : cases) {
        const std::string encoded = EncodedWordSubject(subject);
        EXPECT_EQ(test::DecodeWords(encoded), subject);
        std::size_t start = 0;
        while (start <= encoded.size()) {
            const auto end = encoded.find("\r\n ", start);
            const std::string word =
                encoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
            EXPECT_LE(word.size(), 75u) << word;
            EXPECT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
            // Each word decodes to whole characters: no continuation byte first.
            const std::string part = test::DecodeBase64(word.substr(10, word.size() - 12));
            ASSERT_FALSE(part.empty());
            EXPECT_NE(static_cast<unsigned char>(part[0]) & 0xC0, 0x80u) << subject;
            if (end == std::string::npos)
                break;
            start = end + 3;
        }
    }
}

TEST(MailMessage, Base64OfTheStandardVectors) {
    const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {"\xff\xfe", "//4="}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Base64(in), out) << in;
}

TEST(MailMessage, ComposedMailHasHeadersAndCrlfBody) {
    const auto when = std::chrono::system_clock::from_time_t(1796992855); // 2026-12-11 12:40:55 UTC
    const std::string mail = ComposeMail({"a@x.cn", {"b@y.cn", "c@z.cn"}, "标题", "第一行\n第二行"}, when);
    EXPECT_EQ(test::Header(mail, "Date"), "Fri, 11 Dec 2026 12:40:55 +0000");
    EXPECT_EQ(test::Header(mail, "From"), "a@x.cn");
    EXPECT_TRUE(test::Header(mail, "Message-ID").ends_with("@x.cn>")) << test::Header(mail, "Message-ID");
    EXPECT_EQ(test::Header(mail, "To"), "b@y.cn, c@z.cn");
    EXPECT_EQ(test::DecodeWords(test::Header(mail, "Subject")), "标题");
    EXPECT_EQ(test::Header(mail, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(test::Header(mail, "Content-Transfer-Encoding"), "base64");
    EXPECT_EQ(test::MailBody(mail), "第一行\r\n第二行");
    for (std::size_t at = mail.find('\n'); at != std::string::npos; at = mail.find('\n', at + 1))
        EXPECT_EQ(mail[at - 1], '\r') << "bare LF at " << at;
}

TEST(MailMessage, PlainAddresses) {
    const std::pair<const char*, bool> cases[] = {{"me@example.com", true},
                                                  {"a.b+c@mail.example.cn", true},
                                                  {"", false},
                                                  {"me", false},
                                                  {"@example.com", false},
                                                  {"me@", false},
                                                  {"a@b@c", false},
                                                  {"me@example.com>\r\nBcc: x", false},
                                                  {"Me <me@example.com>", false},
                                                  {"me@example.com,x@y", false},
                                                  {"me@exa mple.com", false}};
    for (const auto& [address, plain] : cases)
        EXPECT_EQ(IsPlainAddress(address), plain) << address;
}

TEST(WebhookBody, PlaceholdersAreFilledJsonEscaped) {
    const Notice hostile{"refused", "标题 \"引号\" \\ 反斜杠", "第一行\n第二行\t{title}\x01"};
    const struct {
        std::string tmpl;
        nlohmann::json expected;
    } cases[] = {
        {"", {{"title", hostile.title}, {"text", hostile.text}, {"event", "refused"}}},
        {R"({"msgtype":"text","text":{"content":"{title}: {text}"},"tag":"{event}"})",
         {{"msgtype", "text"},
          {"text", {{"content", hostile.title + ": " + hostile.text}}},
          {"tag", "refused"}}},
        {R"({"a":"{title}{title}","b":"{unknown}"})",
         {{"a", hostile.title + hostile.title}, {"b", "{unknown}"}}},
    };
    for (const auto& c : cases) {
        const std::string body = FillWebhookBody(c.tmpl, hostile);
        const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << body;
        EXPECT_EQ(parsed, c.expected) << body;
    }
    // Bytes that are not UTF-8 do not break the JSON.
    EXPECT_TRUE(nlohmann::json::accept(FillWebhookBody("", {"error", "bad \xff\xfe byte", ""})));
}

TEST(WebhookBody, HostOfAnAddressLeavesOutCredentialsPathAndQuery) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://hooks.example.com/services/T000/B000/XXXXSECRET", "hooks.example.com"},
        {"http://user:pa55@push.example.com:8080/send?key=SECRET", "push.example.com:8080"},
        {"smtps://bot%40example.com:pw@smtp.example.com:465", "smtp.example.com:465"},
        {"smtp://[::1]:25", "[::1]:25"},
        {"push.example.com/x", "push.example.com"},
    };
    for (const auto& [url, host] : cases)
        EXPECT_EQ(UrlHost(url), host) << url;
}

TEST(SendMail, DeliversOneUtf8MailToEveryRecipient) {
    SmtpServer smtp;
    NotifySettings s = MailTo(smtp);
    s.smtpUser = "bot@example.com";
    s.smtpPassword = kPassword;
    const ChannelResult r = SendMail(s, SampleNotice(), kShort);
    ASSERT_TRUE(r.ok) << r.Line();
    EXPECT_EQ(r.Line(), "邮件（127.0.0.1:" + std::to_string(smtp.Port()) +
                            " → me@example.com, her@example.org）：发送成功");

    const auto messages = smtp.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].from, "bot@example.com");
    EXPECT_EQ(messages[0].to, (std::vector<std::string>{"me@example.com", "her@example.org"}));
    EXPECT_EQ(test::DecodeWords(test::Header(messages[0].data, "Subject")), SampleNotice().title);
    EXPECT_FALSE(test::Header(messages[0].data, "Date").empty());
    EXPECT_EQ(test::MailBody(messages[0].data),
              "预约成功, 请进入网页查看！\r\n就诊人：张三\r\n时段：2026-12-14 下午 周兰超(住院医师)\r\n"
              "时间：2026-12-11 07:00:01");
    // The password went to the server it belongs to, and only there.
    EXPECT_EQ(smtp.Logins(), (std::vector<std::string>{std::string("bot@example.com") + '\0' + kPassword}));
    EXPECT_EQ(r.Line().find(kPassword), std::string::npos);
}

TEST(SendMail, FailuresAreOneLineAndRetriedOnlyWhenTheyMayPass) {
    struct Case {
        SmtpServer::Mode mode;
        std::string reason;
        int connections; // one retry after a failure that may pass
    };
    const Case cases[] = {
        {SmtpServer::Mode::RefuseRecipients, "服务器拒绝（550）", 1},
        {SmtpServer::Mode::Hang, "等待 1 秒仍无应答", 2},
    };
    for (const Case& c : cases) {
        SmtpServer smtp(c.mode);
        NotifySettings s = MailTo(smtp);
        s.smtpUser = "bot";
        s.smtpPassword = kPassword;
        const ChannelResult r = SendMail(s, SampleNotice(), kShort);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(smtp.Connections(), c.connections) << c.reason;
        EXPECT_TRUE(smtp.Messages().empty());
        EXPECT_EQ(NoticeLine(r).find(kPassword), std::string::npos);
        EXPECT_EQ(NoticeLine(r).rfind("通知发送失败：邮件（127.0.0.1:", 0), 0u) << NoticeLine(r);
    }
}

TEST(SendMail, SettingsThatCannotWorkAreRefusedBeforeAnyConnection) {
    SmtpServer smtp;
    const struct {
        std::function<void(NotifySettings&)> change;
        std::string reason;
    } cases[] = {
        {[](NotifySettings& s) { s.smtpUrl = "http://127.0.0.1:25"; },
         "发信服务器地址应以 smtp:// 或 smtps:// 开头"},
        {[](NotifySettings& s) { s.mailFrom = "bot@example.com>\r\nBcc: x@y"; }, "发件人地址 MailFrom 无效"},
        {[](NotifySettings& s) { s.mailTo = {}; }, "没有收件人 MailTo"},
        {[](NotifySettings& s) { s.mailTo.push_back("x@y>\r\nRCPT TO:<z@w"); },
         "收件人地址无效：x@y>\r\nRCPT TO:<z@w"},
    };
    for (const auto& c : cases) {
        NotifySettings s = MailTo(smtp);
        c.change(s);
        const ChannelResult r = SendMail(s, SampleNotice(), kShort);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, c.reason);
    }
    EXPECT_EQ(smtp.Connections(), 0);
    // A closed port: refused, said so.
    NotifySettings closed = MailTo(smtp);
    closed.smtpUrl = ClosedUrl("smtp");
    EXPECT_EQ(SendMail(closed, SampleNotice(), kShort).reason, "服务器拒绝连接");
}

TEST(SendMail, APasswordCrossesTheNetworkOnlyEncrypted) {
    const std::string outside = SmtpServer::OutsideAddress();
    if (outside.empty())
        GTEST_SKIP() << "no network address besides loopback";
    // The same server without STARTTLS, once reached over the network, once on loopback.
    SmtpServer smtp(SmtpServer::Mode::Accept, true);
    NotifySettings s = MailTo(smtp);
    s.smtpUser = "bot";
    s.smtpPassword = kPassword;
    s.smtpUrl = "smtp://" + outside + ":" + std::to_string(smtp.Port());
    const ChannelResult remote = SendMail(s, SampleNotice(), kShort);
    EXPECT_FALSE(remote.ok);
    EXPECT_EQ(remote.reason, "服务器不支持加密连接，密码未发送");
    EXPECT_TRUE(smtp.Logins().empty());
    EXPECT_TRUE(smtp.Messages().empty());
    // Without credentials there is nothing to protect: plain SMTP goes.
    s.smtpUser.clear();
    s.smtpPassword.clear();
    EXPECT_TRUE(SendMail(s, SampleNotice(), kShort).ok);
    // A relay on this machine takes the password without TLS.
    s.smtpUser = "bot";
    s.smtpPassword = kPassword;
    s.smtpUrl = smtp.Url();
    EXPECT_TRUE(SendMail(s, SampleNotice(), kShort).ok);
    EXPECT_EQ(smtp.Logins().size(), 1u);
}

TEST(SendWebhook, PostsJsonAndSaysWhatFailed) {
    WebhookServer hook;
    const ChannelResult ok = SendWebhook(HookTo(hook.Url("/send?token=SECRET")), SampleNotice(), kShort);
    ASSERT_TRUE(ok.ok) << ok.Line();
    EXPECT_EQ(ok.target, "127.0.0.1:" + std::to_string(hook.Port())); // no path, no token
    ASSERT_EQ(hook.Posts().size(), 1u);
    EXPECT_EQ(hook.Posts()[0].contentType, "application/json; charset=utf-8");
    const auto json = nlohmann::json::parse(hook.Posts()[0].body);
    EXPECT_EQ(json,
              (nlohmann::json{
                  {"title", SampleNotice().title}, {"text", SampleNotice().text}, {"event", "booked"}}));

    const struct {
        int status;
        std::string reason;
        std::size_t posts; // one retry when the server was in trouble
    } statuses[] = {{500, "服务器返回 500", 2},
                    {503, "服务器返回 503", 2},
                    {404, "服务器返回 404", 1},
                    {302, "服务器返回 302", 1}};
    for (const auto& c : statuses) {
        WebhookServer failing;
        failing.AnswerWith(c.status);
        const ChannelResult r = SendWebhook(HookTo(failing.Url()), SampleNotice(), kShort);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(failing.Posts().size(), c.posts) << c.status;
    }

    const struct {
        NotifySettings settings;
        std::string reason;
    } refused[] = {
        {HookTo("ftp://127.0.0.1/hook"), "推送地址应以 http:// 或 https:// 开头"},
        {HookTo("file:///etc/passwd"), "推送地址应以 http:// 或 https:// 开头"},
        {HookTo(hook.Url(), R"({"text":"{text}")"), "推送内容填入后不是有效的 JSON"},
        {HookTo(ClosedUrl("http")), "服务器拒绝连接"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(SendWebhook(c.settings, SampleNotice(), kShort).reason, c.reason);
    EXPECT_EQ(hook.Posts().size(), 1u);
}

// Collects the notifier's results, as the window and the tool do.
struct Results {
    std::mutex mutex;
    std::vector<std::string> lines;
    Notifier::ResultSink Sink() {
        return [this](const ChannelResult& r) {
            const std::lock_guard lock(mutex);
            lines.push_back(NoticeLine(r));
        };
    }
    std::vector<std::string> Lines() {
        const std::lock_guard lock(mutex);
        return lines;
    }
};

TEST(Notifier, PostReturnsBeforeAHungChannelAnswersAndLeavesAFailureLine) {
    SmtpServer hung(SmtpServer::Mode::Hang);
    WebhookServer hook;
    NotifySettings s = MailTo(hung);
    s.smtpUser = "bot";
    s.smtpPassword = kPassword;
    s.webhookUrl = hook.Url();
    Results results;
    {
        Notifier notifier(results.Sink(), kShort, 10s);
        notifier.Post(s, SampleNotice());
        // Posted, and back here while the mail server still says nothing.
        EXPECT_TRUE(results.Lines().empty());
        EXPECT_TRUE(hook.Posts().empty());
        ASSERT_TRUE(notifier.WaitIdle(20s));
    }
    const auto lines = results.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "通知发送失败：邮件（127.0.0.1:" + std::to_string(hung.Port()) +
                            " → me@example.com, her@example.org）：等待 1 秒仍无应答");
    EXPECT_EQ(lines[1].rfind("通知已发送：推送（127.0.0.1:", 0), 0u) << lines[1];
    EXPECT_EQ(hook.Posts().size(), 1u); // the webhook is not held up by the mail's failure
    for (const std::string& line : lines)
        EXPECT_EQ(line.find(kPassword), std::string::npos);
}

TEST(Notifier, SendsOnlyTheEventsNotifyOnNames) {
    WebhookServer hook;
    NotifySettings s = HookTo(hook.Url());
    s.notifyOn = {"booked", "error"};
    Results results;
    Notifier notifier(results.Sink(), kShort);
    for (const char* event : {"refused", "booked", "stopped", "error", "signin_failed"})
        notifier.Post(s, {event, "t", "x"});
    ASSERT_TRUE(notifier.WaitIdle(10s));
    std::vector<std::string> events;
    for (const auto& post : hook.Posts())
        events.push_back(nlohmann::json::parse(post.body).at("event"));
    EXPECT_EQ(events, (std::vector<std::string>{"booked", "error"}));
    // No channel at all: nothing to post, nothing reported.
    notifier.Post(DefaultNotifySettings(), {"booked", "t", "x"});
    ASSERT_TRUE(notifier.WaitIdle(10s));
    EXPECT_EQ(results.Lines().size(), 2u);
}

TEST(Notifier, ClosingCancelsASendStillWaiting) {
    SmtpServer hung(SmtpServer::Mode::Hang);
    Results results;
    {
        // The full ten seconds per attempt; the destructor gives it none.
        Notifier notifier(results.Sink(), SendLimits{}, 0ms);
        notifier.Post(MailTo(hung), SampleNotice());
        while (hung.Connections() == 0)
            std::this_thread::sleep_for(5ms);
    }
    const auto lines = results.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("已取消"), std::string::npos) << lines[0];
}

} // namespace
} // namespace quilora
