#pragma once
// kivo's texts (app/texts, the model's strings: UTF-8) as the Qt strings the views show.

#include <QString>
#include <string_view>

namespace kivo::ui {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace kivo::ui
