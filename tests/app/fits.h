#pragma once
// Which texts of a page the user cannot read whole at the page's size: a
// label, button or tab narrower than its text, a table whose columns need a
// scroll bar, a column narrower than its header or a cell.
#include <QAbstractButton>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <string>
#include <vector>

namespace quilora::test {

inline std::vector<std::string> CutTexts(QWidget* page) {
    std::vector<std::string> cut;
    const auto visible = [page](const QWidget* w) { return w->isVisibleTo(page) && w->width() > 0; };
    for (const QLabel* l : page->findChildren<QLabel*>()) {
        if (!visible(l) || l->text().isEmpty())
            continue;
        const bool fits = l->wordWrap() ? l->heightForWidth(l->width()) <= l->height()
                                        : l->sizeHint().width() <= l->width();
        if (!fits)
            cut.push_back("label " + l->text().toStdString());
    }
    for (const QLineEdit* e : page->findChildren<QLineEdit*>()) {
        const QString shown = e->text().isEmpty() ? e->placeholderText() : e->text();
        const int frame = 2 * e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e) + 4;
        if (visible(e) && e->echoMode() == QLineEdit::Normal &&
            QFontMetrics(e->font()).horizontalAdvance(shown) + frame > e->width())
            cut.push_back("field " + shown.toStdString());
    }
    for (const QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (visible(b) && !b->text().isEmpty() && b->sizeHint().width() > b->width())
            cut.push_back("button " + b->text().toStdString());
    for (const QTabBar* t : page->findChildren<QTabBar*>())
        for (int i = 0; i < t->count(); ++i)
            if (t->isTabVisible(i) &&
                t->tabRect(i).width() < QFontMetrics(t->font()).horizontalAdvance(t->tabText(i)))
                cut.push_back("tab " + t->tabText(i).toStdString());
    // The caption within its section; each cell within its margins.
    const auto column = [&](const QAbstractItemView* view, const QHeaderView* header, int c,
                            const std::vector<QString>& texts) {
        const int margin = 2 * view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 2;
        const QFontMetrics fm(view->font());
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (fm.horizontalAdvance(texts[i]) + (i == 0 ? 0 : margin) > header->sectionSize(c))
                cut.push_back((i == 0 ? "caption " : "cell ") + texts[i].toStdString());
    };
    for (const QTableWidget* t : page->findChildren<QTableWidget*>()) {
        if (!visible(t))
            continue;
        if (t->horizontalHeader()->length() > t->viewport()->width())
            cut.push_back("table " + t->objectName().toStdString() + " needs a scroll bar");
        for (int c = 0; c < t->columnCount(); ++c) {
            // A column that takes what is left may cut its cells: each says all in its tooltip.
            const bool stretched = t->horizontalHeader()->sectionResizeMode(c) == QHeaderView::Stretch;
            std::vector<QString> texts{t->horizontalHeaderItem(c) ? t->horizontalHeaderItem(c)->text()
                                                                  : QString()};
            for (int r = 0; r < t->rowCount(); ++r)
                if (const QTableWidgetItem* item = t->item(r, c)) {
                    if (stretched && item->toolTip() != item->text())
                        cut.push_back("cell without its whole text " + item->text().toStdString());
                    else if (!stretched)
                        texts.push_back(item->text());
                }
            column(t, t->horizontalHeader(), c, texts);
        }
    }
    for (const QTreeWidget* t : page->findChildren<QTreeWidget*>()) {
        if (!visible(t))
            continue;
        if (t->header()->length() > t->viewport()->width())
            cut.push_back("list " + t->objectName().toStdString() + " needs a scroll bar");
        for (int c = 0; c < t->columnCount(); ++c) {
            std::vector<QString> texts{t->headerItem()->text(c)};
            for (int r = 0; r < t->topLevelItemCount(); ++r)
                texts.push_back(t->topLevelItem(r)->text(c));
            column(t, t->header(), c, texts);
        }
    }
    return cut;
}

} // namespace quilora::test
