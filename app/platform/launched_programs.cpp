/*
 * Keeps a short list of program files for each app id, in memory and in a JSON file. The
 * constructor loads the file once; after that the map in memory is what counts, and each change
 * through remember() writes all of it out again. save() builds the text on the calling thread and
 * leaves the disk work to a single writer thread, which never touches the map. With an empty file
 * name nothing is read or written.
 */
#include "platform/launched_programs.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <filesystem>

#include "platform/xdg_paths.h"

namespace kivo::app {
namespace {

// Far more than the list ever holds.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

// Stored as decimal text, because a JSON number held as a double is exact only up to 2^53, about
// 9.0e15, while present times in nanoseconds are around 1.7e18.
QJsonValue number(std::uint64_t value) { return QString::number(value); }
QJsonValue number(std::int64_t value) { return QString::number(value); }

template <typename T>
bool readNumber(const QJsonObject& o, const char* key, T& out) {
    bool ok = false;
    // A missing key or a value that is not a string gives empty text, which fails to parse, so ok
    // stays false.
    const QString text = o.value(QLatin1String(key)).toString();
    if constexpr (std::is_signed_v<T>)
        out = text.toLongLong(&ok);
    else
        out = text.toULongLong(&ok);
    return ok;
}

}  // namespace

LaunchedPrograms::LaunchedPrograms(std::string file) : file_(std::move(file)) {
    writer_.setMaxThreadCount(1);
    load();
}

// Saves still queued are carried out before the object goes.
LaunchedPrograms::~LaunchedPrograms() { waitForWrites(); }

// The reference is to the live list, so a later remember() for this id can change it. Unknown ids
// share one empty list.
const std::vector<ProgramFile>& LaunchedPrograms::programsOf(const std::string& id) const {
    static const std::vector<ProgramFile> none;
    auto it = programs_.find(id);
    return it == programs_.end() ? none : it->second;
}

// True only when the list changed. A path has one entry at most: a new identity for a known path
// replaces the old one in place.
bool LaunchedPrograms::remember(const std::string& id, const ProgramFile& program) {
    if (id.empty() || program.path.empty()) return false;
    auto it = programs_.find(id);
    if (it == programs_.end()) {
        // When the map is full a new id is refused, while ids already in it can still be updated.
        if (programs_.size() >= kMaxApps) return false;
        it = programs_.emplace(id, std::vector<ProgramFile>{}).first;
    }
    std::vector<ProgramFile>& list = it->second;
    for (ProgramFile& known : list) {
        if (known.path != program.path) continue;
        // Nothing new, so no write to the disk.
        if (known == program) return false;
        known = program;
        save();
        return true;
    }
    // The first entry is the path added longest ago; replacing an identity does not move it back
    // in the line.
    if (list.size() >= kMaxPerApp) list.erase(list.begin());
    list.push_back(program);
    save();
    return true;
}

void LaunchedPrograms::load() {
    if (file_.empty()) return;
    QFile f(QString::fromStdString(file_));
    // A missing, unreadable or oversized file leaves the list empty.
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileBytes) return;
    // Text that is not valid JSON gives an empty document, hence no apps.
    const QJsonDocument doc = QJsonDocument::fromJson(f.read(kMaxFileBytes));
    const QJsonObject apps = doc.object().value("apps").toObject();
    for (auto app = apps.begin(); app != apps.end() && programs_.size() < kMaxApps; ++app) {
        std::vector<ProgramFile> list;
        for (const QJsonValue& value : app.value().toArray()) {
            const QJsonObject o = value.toObject();
            ProgramFile p;
            p.path = o.value("path").toString().toStdString();
            // One bad field drops this entry alone; the app's other programs are still loaded.
            if (p.path.empty() || p.path.front() != '/' || !readNumber(o, "device", p.identity.device) ||
                !readNumber(o, "inode", p.identity.inode) || !readNumber(o, "size", p.identity.size) ||
                !readNumber(o, "modified", p.identity.modifiedNs) || !readNumber(o, "changed", p.identity.changedNs))
                continue;
            if (list.size() < kMaxPerApp) list.push_back(std::move(p));
        }
        // An app with no usable entry takes up none of the kMaxApps places.
        if (!list.empty()) programs_.emplace(app.key().toStdString(), std::move(list));
    }
}

void LaunchedPrograms::save() {
    if (file_.empty()) return;
    QJsonObject apps;
    for (const auto& [id, list] : programs_) {
        QJsonArray array;
        for (const ProgramFile& p : list)
            array.append(QJsonObject{{"path", QString::fromStdString(p.path)},
                                     {"device", number(p.identity.device)},
                                     {"inode", number(p.identity.inode)},
                                     {"size", number(p.identity.size)},
                                     {"modified", number(p.identity.modifiedNs)},
                                     {"changed", number(p.identity.changedNs)}});
        apps.insert(QString::fromStdString(id), array);
    }
    // Written on the writer's thread: a save waits for the disk, and this runs on the main thread.
    // One thread, so the writes land in the order they were made and the last one stays.
    writer_.start([file = file_, bytes = QJsonDocument(QJsonObject{{"apps", apps}}).toJson(QJsonDocument::Compact)] {
        // kivo's folder is the user's alone; what apps the user runs is nobody else's business.
        const std::filesystem::path path(file);
        // If the folder cannot be made private, nothing is written.
        if (!makePrivateDirectory(path.parent_path())) return;
        // QSaveFile writes to a temporary file and puts it in place at commit(), so an interrupted
        // save leaves the former list whole. A failed write() makes commit() fail too.
        QSaveFile out(QString::fromStdString(file));
        if (!out.open(QIODevice::WriteOnly)) return;
        out.write(bytes);
        out.commit();
    });
}

void LaunchedPrograms::waitForWrites() { writer_.waitForDone(); }

}  // namespace kivo::app
