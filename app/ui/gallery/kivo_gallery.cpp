// kivo_gallery <out-dir>: renders every registered screen state, light and dark, to PNG files for
// review: "<screen>-<state>-<light|dark>.png" at pixel ratio 1, then the same set at ratio 2 with
// "@2x" before ".png" (a second run of this program under QT_SCALE_FACTOR=2).
//
//   kivo_gallery <out-dir>             both ratios
//   kivo_gallery <out-dir> --ratio 1   one ratio only (also --ratio 2)
//   kivo_gallery <out-dir> --check     checks that every expected file of both ratios (or of the one
//                                      given with --ratio) exists and is not a single colour; exit
//                                      status 1 otherwise
//   kivo_gallery --list                the base names of all states
//
// Runs offscreen in Europe/Berlin with the C locale, so the pictures depend on nothing of the
// machine but its FreeType (they are for review, not for byte comparison).

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLayout>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

#include "gallery_registry.h"
#include "ui/theme/appearance.h"
#include "ui/theme/fonts.h"

namespace {

using kivo::ui::Appearance;
using kivo::ui::gallery::Fixture;
using kivo::ui::gallery::Registry;
using kivo::ui::gallery::State;

QString fileName(const State& s, Appearance appearance, int ratio) {
    return s.baseName() + (appearance == Appearance::dark ? QStringLiteral("-dark") : QStringLiteral("-light")) +
           (ratio == 2 ? QStringLiteral("@2x") : QString()) + QStringLiteral(".png");
}

QSize sizeFor(QWidget* w, const State& s) {
    if (s.size.isValid()) return s.size;
    if (w->layout() != nullptr) w->layout()->activate();
    const QSize hint = w->sizeHint().expandedTo(w->minimumSizeHint()).expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
    if (w->hasHeightForWidth()) return QSize(hint.width(), std::max(hint.height(), w->heightForWidth(hint.width())));
    return hint;
}

// Every pixel alike: the state did not build (or drew nothing).
bool singleColour(const QImage& image) {
    if (image.isNull()) return true;
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if (line[x] != first) return false;
        }
    }
    return true;
}

int render(const QDir& out, int ratio) {
    int failures = 0;
    for (const State& s : Registry::instance().states()) {
        auto fixture = std::make_unique<Fixture>();
        std::unique_ptr<QWidget> widget(s.build(*fixture));
        if (!widget) {
            std::fprintf(stderr, "kivo_gallery: %s built nothing\n", qPrintable(s.baseName()));
            ++failures;
            continue;
        }
        widget->setAttribute(Qt::WA_DontShowOnScreen, false);
        widget->resize(sizeFor(widget.get(), s));
        widget->show();
        Fixture::settle();
        if (s.prepare) {
            s.prepare(*fixture, widget.get());
            Fixture::settle();
        }
        if (!s.size.isValid()) {
            widget->resize(sizeFor(widget.get(), s));
            Fixture::settle();
        }
        for (Appearance appearance : {Appearance::light, Appearance::dark}) {
            kivo::ui::forceAppearance(widget.get(), appearance);
            Fixture::settle();
            const QImage image = widget->grab().toImage();
            const QString path = out.filePath(fileName(s, appearance, ratio));
            if (!image.save(path)) {
                std::fprintf(stderr, "kivo_gallery: cannot write %s\n", qPrintable(path));
                ++failures;
            }
        }
        widget->hide();
        widget.reset();
        Fixture::settle();
    }
    return failures;
}

int check(const QDir& out, int onlyRatio) {
    int failures = 0;
    for (const State& s : Registry::instance().states()) {
        for (int ratio : {1, 2}) {
            if (onlyRatio != 0 && ratio != onlyRatio) continue;
            for (Appearance appearance : {Appearance::light, Appearance::dark}) {
                const QString path = out.filePath(fileName(s, appearance, ratio));
                if (!QFileInfo::exists(path)) {
                    std::fprintf(stderr, "missing: %s\n", qPrintable(path));
                    ++failures;
                } else if (singleColour(QImage(path))) {
                    std::fprintf(stderr, "single colour: %s\n", qPrintable(path));
                    ++failures;
                }
            }
        }
    }
    std::printf("kivo_gallery: %zu states checked, %d problems\n", Registry::instance().states().size(), failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QString outDir;
    int ratio = 0;  // 0: both
    bool list = false;
    bool checkOnly = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--list")) list = true;
        else if (arg == QLatin1String("--check")) checkOnly = true;
        else if (arg == QLatin1String("--ratio") && i + 1 < argc) ratio = QString::fromLocal8Bit(argv[++i]).toInt();
        else if (outDir.isEmpty() && !arg.startsWith(QLatin1String("--"))) outDir = arg;
        else {
            std::fprintf(stderr, "usage: kivo_gallery <out-dir> [--ratio 1|2] [--check] | --list\n");
            return 2;
        }
    }
    if (!list && outDir.isEmpty()) {
        std::fprintf(stderr, "usage: kivo_gallery <out-dir> [--ratio 1|2] [--check] | --list\n");
        return 2;
    }
    if (ratio != 0 && ratio != 1 && ratio != 2) {
        std::fprintf(stderr, "kivo_gallery: --ratio takes 1 or 2\n");
        return 2;
    }

    // Private HOME and XDG folders (removed at the end): nothing of the user's session is read or
    // written by the models the states build.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "kivo_gallery: no temporary folder\n");
        return 1;
    }
    for (const auto& [name, sub] : {std::pair{"HOME", "/home"}, std::pair{"XDG_RUNTIME_DIR", "/run"},
                                    std::pair{"XDG_DATA_HOME", "/data"}, std::pair{"XDG_CONFIG_HOME", "/config"},
                                    std::pair{"XDG_CACHE_HOME", "/cache"}}) {
        const QByteArray dir = QFile::encodeName(home.path()) + sub;
        ::mkdir(dir.constData(), 0700);
        setenv(name, dir.constData(), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TZ", "Europe/Berlin", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    tzset();
    if (ratio == 2) setenv("QT_SCALE_FACTOR", "2", 1);
    else unsetenv("QT_SCALE_FACTOR");

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    if (list) {
        QTextStream outStream(stdout);
        for (const State& s : Registry::instance().states()) outStream << s.baseName() << '\n';
        return 0;
    }
    const QDir out(outDir);
    if (checkOnly) return check(out, ratio);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "kivo_gallery: cannot create %s\n", qPrintable(outDir));
        return 1;
    }
    if (!kivo::ui::registerFonts()) {
        std::fprintf(stderr, "kivo_gallery: the bundled fonts did not load\n");
        return 1;
    }

    int failures = render(out, ratio == 2 ? 2 : 1);
    if (ratio == 0) {
        // The second set in a fresh process: the scale factor must be set before the application.
        const int child = QProcess::execute(QCoreApplication::applicationFilePath(),
                                            {outDir, QStringLiteral("--ratio"), QStringLiteral("2")});
        if (child != 0) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
