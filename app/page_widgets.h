#pragma once
// The tables and buttons of the list and record pages.
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QPushButton;
class QTableWidget;
class QWidget;

namespace quilora {

// A read-only table of whole rows, each column as wide as its texts.
QTableWidget* Table(const QStringList& columns, const QString& name, QWidget* parent);
// Enter presses it when it has the focus.
QPushButton* PageButton(const QString& caption, const char* name, QWidget* parent);
// The columns by their captions, each sized as Table sizes them.
void SetTableColumns(QTableWidget* table, const QStringList& columns);
// The row's cells, each with its whole text as its tooltip.
void SetTableRow(QTableWidget* table, int row, const std::vector<std::string>& cells);

} // namespace quilora
