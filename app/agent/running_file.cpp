// "running.json": the profiles the app was enforcing. It exists only while a block is active, so a
// file found at start means the previous run ended during a block (killed, crashed) and every
// profile that is still active was bypassed meanwhile. Best effort throughout: nothing here is shown
// to the user or stops the start.

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <set>
#include <system_error>

#include "agent/app_model.h"

namespace kivo::app {

namespace {

QString qtPath(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

// The ids of a JSON array of texts; none for anything else.
std::optional<std::vector<std::string>> decodeIds(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    std::vector<std::string> ids;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isString()) return std::nullopt;
        ids.push_back(v.toString().toStdString());
    }
    return ids;
}

}  // namespace

std::filesystem::path AppModel::runningFilePath() const { return storageDirectory().parent_path() / "running.json"; }

void AppModel::saveRunning(const std::vector<std::string>& profileIds) {
    const std::filesystem::path path = runningFilePath();
    if (profileIds.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return;
    }
    QJsonArray ids;
    for (const std::string& id : profileIds) ids.append(QString::fromStdString(id));
    // Written beside the target and renamed over it, so a crash never leaves half a file.
    QSaveFile file(qtPath(path));
    if (!file.open(QIODevice::WriteOnly)) return;
    // The user's alone, like the folder it lies in.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(ids).toJson(QJsonDocument::Compact));
    file.commit();
}

void AppModel::deleteRunningFile() {
    const std::filesystem::path path = runningFilePath();
    std::error_code error;
    if (!std::filesystem::remove(path, error)) {
        if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
        throw std::filesystem::filesystem_error("cannot remove the running-profiles file", path, error);
    }
}

void AppModel::restoreRunning() {
    if (!core_) return;
    const std::filesystem::path path = runningFilePath();
    QFile file(qtPath(path));
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray data = file.readAll();
    file.close();
    // A file that is not a list of ids stays; the first apply replaces or removes it.
    const auto ids = decodeIds(data);
    if (!ids) return;

    std::set<std::string> stillActive;
    for (const ActiveProfile& a : core_->activeProfiles()) stillActive.insert(a.profileId);
    for (const std::string& id : *ids)
        if (stillActive.count(id) > 0) core_->reportBypass(id);

    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace kivo::app
