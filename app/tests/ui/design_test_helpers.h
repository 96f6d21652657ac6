#pragma once
// Finding what a view shows, for the design, emergency and lock tests: the visible texts of painted
// components and the pill buttons by their label.

#include <QAbstractButton>
#include <QStringList>
#include <QWidget>
#include <vector>

#include "ui/components/pill_button.h"
#include "ui/components/poster_word.h"
#include "ui/components/text_block.h"
#include "ui/components/text_line.h"

namespace kivo::ui::test {

// Shown below `root` (hidden pages waiting for deletion do not count).
inline bool shownIn(const QWidget* w, const QWidget* root) { return w == root || w->isVisibleTo(root); }

// Every text a TextLine, TextBlock or PosterWord below `root` shows.
inline QStringList shownTexts(const QWidget* root) {
    QStringList out;
    for (const auto* w : root->findChildren<TextLine*>()) {
        if (shownIn(w, root)) out << w->text();
    }
    for (const auto* w : root->findChildren<TextBlock*>()) {
        if (shownIn(w, root)) out << w->text();
    }
    for (const auto* w : root->findChildren<PosterWord*>()) {
        if (shownIn(w, root)) out << w->shownText();
    }
    return out;
}

// The first shown widget of type T below `root`, or null.
template <typename T>
T* shownChild(const QWidget* root) {
    for (auto* w : root->findChildren<T*>()) {
        if (shownIn(w, root)) return w;
    }
    return nullptr;
}

// The shown pill labelled `label`, or null.
inline PillButton* button(const QWidget* root, const QString& label) {
    for (auto* b : root->findChildren<PillButton*>()) {
        if (b->text() == label && shownIn(b, root)) return b;
    }
    return nullptr;
}

// The shown buttons that are not pills (the emergency screen's profile rows), in layout order.
inline std::vector<QAbstractButton*> profileRows(const QWidget* root) {
    std::vector<QAbstractButton*> rows;
    for (auto* b : root->findChildren<QAbstractButton*>()) {
        if (qobject_cast<PillButton*>(b) == nullptr && shownIn(b, root)) rows.push_back(b);
    }
    return rows;
}

}  // namespace kivo::ui::test
