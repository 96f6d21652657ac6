#pragma once
// Row widgets keyed by id in a column, following a list that changes: the row of an id that stays
// is updated in place (so its widgets and their state survive), a new id gets a new row, the row of
// an id that is gone is deleted, and the column shows the rows in the list's order. A repeated id
// keeps its first row only.

#include <QVBoxLayout>
#include <QWidget>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kivo::ui {

// `rows` holds the rows shown so far by id; `make(item)` builds the row of a new id and
// `row->update(item)` refreshes one that stays. Items need an `id`.
template <typename Row, typename Item, typename Make>
void syncKeyedRows(QVBoxLayout* column, std::map<std::string, QWidget*>& rows, const std::vector<Item>& items,
                   Make make) {
    std::map<std::string, QWidget*> next;
    for (const Item& item : items) {
        if (next.count(item.id) != 0) continue;
        Row* row = nullptr;
        if (auto it = rows.find(item.id); it != rows.end()) {
            row = static_cast<Row*>(it->second);
            rows.erase(it);
            row->update(item);
        } else {
            row = make(item);
        }
        column->removeWidget(row);
        column->insertWidget(static_cast<int>(next.size()), row);
        next[item.id] = row;
    }
    for (auto& [id, row] : rows) delete row;
    rows = std::move(next);
}

}  // namespace kivo::ui
