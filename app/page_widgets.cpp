#include "app/page_widgets.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

namespace quilora {

QTableWidget* Table(const QStringList& columns, const QString& name, QWidget* parent) {
    auto* t = new QTableWidget(parent);
    t->setObjectName(name);
    t->setAccessibleName(name);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->setVisible(false);
    t->setWordWrap(false);
    SetTableColumns(t, columns);
    return t;
}

void SetTableColumns(QTableWidget* t, const QStringList& columns) {
    t->setColumnCount(static_cast<int>(columns.size()));
    t->setHorizontalHeaderLabels(columns);
    // Each column as wide as its longest text; the last (a state, an answer)
    // takes what is left, its whole text in the tooltip.
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->horizontalHeader()->setSectionResizeMode(t->columnCount() - 1, QHeaderView::Stretch);
}

QPushButton* PageButton(const QString& caption, const char* name, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(caption);
    b->setAutoDefault(true);
    return b;
}

void SetTableRow(QTableWidget* t, int row, const std::vector<std::string>& cells) {
    for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
        const QString text = QString::fromStdString(cells[static_cast<std::size_t>(c)]);
        auto* item = new QTableWidgetItem(text); // owned by the table
        item->setToolTip(text);                  // the whole text where a narrow window cuts it
        t->setItem(row, c, item);
    }
}

} // namespace quilora
