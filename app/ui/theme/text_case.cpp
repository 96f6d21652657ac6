/*
 * Walks the text by grapheme cluster and gathers those that begin with a letter or number into a
 * pending word. Another kind of cluster first flushes that word through the brand check, then is
 * copied as it stands. A final flush covers text that ends inside a word.
 */
#include "ui/theme/text_case.h"

#include <QTextBoundaryFinder>

namespace kivo::ui {

namespace {

bool startsWord(QStringView cluster) {
    if (cluster.isEmpty()) return false;
    const char32_t first = cluster.size() >= 2 && QChar::isHighSurrogate(cluster[0].unicode()) &&
                                   QChar::isLowSurrogate(cluster[1].unicode())
                               ? QChar::surrogateToUcs4(cluster[0], cluster[1])
                               : cluster[0].unicode();
    return QChar::isLetterOrNumber(first);
}

QString written(const QString& word) {
    const QString lower = word.toLower();
    // The whole word must match, so "Kivo-App" gives "kivo-APP" but "kivos" gives "KIVOS".
    if (lower == QLatin1String("kivo") || lower == QLatin1String("vop") || lower == QLatin1String("vops")) return lower;
    return word.toUpper();
}

}  // namespace

QString brandAwareUppercased(const QString& text) {
    QString out;
    out.reserve(text.size());
    QString word;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype next = finder.toNextBoundary();
        // The finder returns -1 when it has no further boundary; taking the rest of the text
        // guarantees that the loop advances and ends.
        if (next < 0 || next <= start) next = text.size();
        const QStringView cluster = QStringView(text).mid(start, next - start);
        if (startsWord(cluster)) {
            word += cluster;
        } else {
            out += written(word);
            word.clear();
            out += cluster;
        }
        start = next;
    }
    out += written(word);
    return out;
}

}  // namespace kivo::ui
