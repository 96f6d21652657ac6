#pragma once
// The app chooser of the profiles tab ("Apps sperren"): the installed applications (desktop entries
// of type Application that are neither hidden nor NoDisplay), sorted by name, with their icons;
// several can be chosen; "Hinzufügen" confirms, "Abbrechen" cancels.

#include <QDialog>

#include "ui/settings/app_picker.h"

class QListWidget;

namespace kivo::ui {

class DesktopAppPicker final : public AppPicker {
public:
    explicit DesktopAppPicker(const app::DesktopEntryIndex& index) : index_(index) {}

    std::optional<std::vector<app::DesktopEntry>> choose(QWidget* parent) override;

    // The entries the dialog offers, in its order.
    static std::vector<app::DesktopEntry> offered(const app::DesktopEntryIndex& index);

private:
    const app::DesktopEntryIndex& index_;
};

// The dialog itself (also shown by the gallery).
class AppPickerDialog : public QDialog {
    Q_OBJECT
public:
    AppPickerDialog(const app::DesktopEntryIndex& index, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    // The selected entries, in the list's order.
    std::vector<app::DesktopEntry> chosen() const;

private:
    std::vector<app::DesktopEntry> entries_;
    QListWidget* list_;
};

}  // namespace kivo::ui
