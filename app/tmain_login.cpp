// Sign-in and the account's patients.
#include <QLineEdit>

#include "app/dialogs.h"
#include "app/radio_group.h"
#include "app/tmain.h"
#include "workflow/answer_text.h"

namespace quilora {

void TMain::btnLoginClick() {
    SaveSettings();
    // Nothing the portal could take goes out: it would only refuse it.
    if (edtUserID->text().isEmpty())
        AbortWithHint("本机没有设置用户卡号，无法登录。");
    if (edtPasswd->text().isEmpty()) {
        edtPasswd->setFocus(Qt::OtherFocusReason);
        AbortWithHint("请输入密码");
    }
    signingInAs_ = edtUserID->text().toStdString();
    StartWait(JobKind::SignIn, Worker().SignIn(signingInAs_, edtPasswd->text().toStdString()));
}

void TMain::SignInDone(const JobOutcome& out) {
    if (!out.signedIn) {
        // Why, when the portal said so ("卡号或密码错误，请重新输入！").
        const std::string why = ReadableAnswer(out.answer);
        const std::string text = why.empty() ? std::string("登录失败") : "登录失败：" + why;
        if (resumeWatch_)
            Say(text + " 请输入正确的密码后点“登入”，自动预约列表将在登录后继续。");
        ActivatePage(0);
        ShowHint(text);
        return;
    }
    ActivatePage(1);
    loginCardNo = signingInAs_;
    LoadPatients();
    ResumeWatchAfterSignIn();
}

void TMain::LoadPatients(bool mayFetch) {
    rgpUser->Clear();
    for (const PatientEntry& p : CachedPatients(qryTmp, loginCardNo))
        rgpUser->AddItem(p.name, p.cardNo);
    if (rgpUser->Count() > 0)
        rgpUser->SetItemIndex(0);
    else if (mayFetch)
        btnGetUserClick();
}

void TMain::btnGetUserClick() {
    if (loginCardNo.empty())
        return;
    StartWait(JobKind::Patients, Worker().FetchPatients());
}

void TMain::PatientsDone(const JobOutcome& out) {
    // The cache is replaced only once the page is in: a fetch that gives up keeps it.
    ReplaceCachedPatients(ADOC, cmd, loginCardNo, out.patients);
    // Never fetches again: an account without patients would otherwise fetch without end.
    LoadPatients(false);
}

} // namespace quilora
