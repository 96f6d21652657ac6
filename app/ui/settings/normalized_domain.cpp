/*
 * Cuts typed text down to a bare host from the outside in, then leaves the verdict on what remains
 * to KivoHelperInfo::isValidHost().
 */
#include "ui/settings/normalized_domain.h"

#include "kivo_helper_info.h"

namespace kivo::ui {

namespace {

bool isValidHost(const QString& host) {
    const QByteArray utf8 = host.toUtf8();
    return KivoHelperInfo::isValidHost(std::string_view(utf8.constData(), size_t(utf8.size())));
}

}  // namespace

std::optional<QString> normalizedDomain(const QString& text) {
    // trimmed() removes exactly the characters QChar::isSpace() names: blanks and line breaks.
    QString s = text.trimmed().toLower();

    if (const qsizetype scheme = s.indexOf(QStringLiteral("://")); scheme >= 0) s = s.mid(scheme + 3);
    // The earliest of the three marks ends the host, whatever the loop order: in "a.de?x=/b" the
    // "/" at 7 is found first, then the "?" at 4 replaces it and "a.de" stays.
    qsizetype cut = -1;
    for (const QChar c : {QChar(u'/'), QChar(u'?'), QChar(u'#')}) {
        const qsizetype at = s.indexOf(c);
        if (at >= 0 && (cut < 0 || at < cut)) cut = at;
    }
    if (cut >= 0) s.truncate(cut);
    if (const qsizetype port = s.indexOf(u':'); port >= 0) s.truncate(port);
    if (s.startsWith(QStringLiteral("www."))) s.remove(0, 4);

    if (s.startsWith(QStringLiteral("*."))) {
        const QString rest = s.mid(2);
        if (!isValidHost(rest)) return std::nullopt;
        return QStringLiteral("*.") + rest;
    }
    if (!isValidHost(s)) return std::nullopt;
    return s;
}

}  // namespace kivo::ui
