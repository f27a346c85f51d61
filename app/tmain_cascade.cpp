// The selection cascade of the booking page: area -> hospital -> department -> doctor.
// The lists' `activated` signal (a choice by mouse or keyboard) runs these
// handlers; selecting from code runs none. The schedule shown is always of
// the doctor the lists name, and an area without hospitals says where they are.
#include <QComboBox>
#include <QLabel>

#include "app/combo_sink.h"
#include "app/schedule_list.h"
#include "app/tmain.h"
#include "catalogue/cascade.h"
#include "common/settings.h"

namespace quilora {

namespace {

// The most districts a hint names.
constexpr int kHintedDistricts = 8;

// The entries of the province an area entry belongs to: its heading and its cities.
struct Province {
    int heading = -1;
    std::vector<int> cities;
};

Province ProvinceOf(const QComboBox& area, int index) {
    Province p;
    for (int i = index; i >= 0; --i)
        if (ItemTag(area, i) == 0) {
            p.heading = i;
            break;
        }
    for (int i = p.heading + 1; i < area.count() && ItemTag(area, i) != 0; ++i)
        p.cities.push_back(i);
    return p;
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string Districts(const QComboBox& area, const std::vector<int>& cities, int except) {
    std::string names;
    int named = 0;
    for (const int i : cities) {
        if (i == except)
            continue;
        if (named == kHintedDistricts) {
            names += "……";
            break;
        }
        names += (named++ ? "、" : "") + Trimmed(ItemText(area, i));
    }
    return names;
}

} // namespace

void TMain::BuildAreaList() {
    ComboBoxSink area(*cbxArea);
    catalogue::FillAreaList(qryTmp, qryLoc, area);
}

void TMain::RestoreCascade() {
    const RestoredChoices saved = ReadChoices(ProfileFile(SettingsPath().toStdString()));
    // Each list is looked up as the step before left it; the first entry with the tag wins.
    const auto restore = [&](QComboBox& box, int tag, void (TMain::*change)()) {
        const int index = FindTag(box, tag);
        if (index < 0)
            return;
        SelectItem(box, index);
        if (change)
            (this->*change)();
    };
    restore(*cbxArea, saved.areaId, &TMain::cbxAreaChange);
    restore(*cbxHospital, saved.hospitalId, &TMain::cbxHospitalChange);
    restore(*cbxClass, saved.classId, &TMain::cbxClassChange);
    restore(*cbxDoctor, saved.doctorId, nullptr);
    ShowAreaHint();
}

void TMain::cbxAreaChange() {
    if (!HasSelection(*cbxArea))
        return;
    ComboBoxSink hospitals(*cbxHospital);
    if (catalogue::RefillHospitals(qryTmp, SelectedTag(*cbxArea), hospitals))
        cbxHospitalChange();
    KeepScheduleOfChosenDoctor();
    ShowAreaHint();
}

void TMain::cbxHospitalChange() {
    if (!HasSelection(*cbxHospital))
        return;
    ComboBoxSink departments(*cbxClass);
    if (catalogue::RefillDepartments(qryTmp, SelectedTag(*cbxHospital), departments))
        cbxClassChange();
    KeepScheduleOfChosenDoctor();
}

void TMain::cbxClassChange() {
    if (!HasSelection(*cbxClass))
        return;
    ComboBoxSink doctors(*cbxDoctor);
    catalogue::RefillDoctors(qryTmp, SelectedTag(*cbxClass), doctors);
    KeepScheduleOfChosenDoctor();
}

void TMain::cbxDoctorChange() {
    KeepScheduleOfChosenDoctor();
}

void TMain::KeepScheduleOfChosenDoctor() {
    if (lvLog->RowCount() == 0)
        return;
    // The rows are of one doctor of one hospital: 2、立刻预约 must never book
    // another doctor's slot than the one the lists show.
    const std::shared_ptr<const ScheduleSlot> shown = lvLog->SlotAt(0);
    const bool same = HasSelection(*cbxArea) && SelectedTag(*cbxArea) != 0 && HasSelection(*cbxHospital) &&
                      HasSelection(*cbxDoctor) && SelectedTag(*cbxHospital) == shown->hospitalId &&
                      SelectedTag(*cbxDoctor) == shown->doctorId;
    if (!same)
        lvLog->Clear();
}

void TMain::ShowAreaHint() {
    std::string hint;
    if (HasSelection(*cbxArea) && (SelectedTag(*cbxArea) == 0 || cbxHospital->count() == 0)) {
        const int index = cbxArea->currentIndex();
        const Province province = ProvinceOf(*cbxArea, index);
        const std::string name = Trimmed(ItemText(*cbxArea, index));
        const std::string districts = Districts(*cbxArea, province.cities, index);
        if (SelectedTag(*cbxArea) == 0)
            hint = "“" + name + "”下面没有医院，请在“地区”中选择它的区县" +
                   (districts.empty() ? "。" : "：" + districts);
        else
            hint = "“" + name + "”没有医院，请在“地区”中选择其他区县" +
                   (districts.empty() ? "。" : "：" + districts);
    }
    lblAreaHint->setText(QString::fromStdString(hint));
    lblAreaHint->setVisible(!hint.empty());
}

} // namespace quilora
