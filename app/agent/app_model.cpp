#include "agent/app_model.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <mutex>
#include <system_error>

#include "agent/app_blocker.h"
#include "agent/helper_request.h"
#include "agent/hosts_helper.h"
#include "agent/lock_controller.h"
#include "agent/login_item.h"
#include "core_adapter.h"
#include "keychain_secret_store.h"
#include "lan/lan_sync.h"
#include "lan/lan_thread.h"
#include "platform/clock.h"
#include "platform/desktop_entries.h"
#include "platform/host_name.h"
#include "platform/install_location.h"
#include "platform/main_thread.h"
#include "platform/package_database.h"
#include "platform/proc_process_table.h"
#include "platform/qt_screen_source.h"
#include "platform/systemd_service_registry.h"
#include "platform/xdg_paths.h"
#include "strings_de.h"
#include "user_message.h"

namespace kivo::app {

namespace {

constexpr const char* kKeychainService = "kivo.core";
constexpr int64_t kHousekeepingEveryTicks = 5;

AppModel::CoreParts makeProductionCore(const std::filesystem::path& storageDir, const std::string& deviceName) {
    auto adapter = std::make_shared<CoreAdapter>(storageDir, deviceName,
                                                 std::make_shared<KeychainSecretStore>(kKeychainService),
                                                 Platform::linux);
    return AppModel::CoreParts{adapter, adapter->lan()};
}

}  // namespace

// The platform pieces behind the production enforcers; they must live as long as the enforcers.
struct AppModel::OwnedPlatform {
    std::unique_ptr<DesktopEntryIndex> entries;
    std::unique_ptr<ProcProcessTable> processes;
    std::unique_ptr<SystemdServiceRegistry> registry;
    std::unique_ptr<SocketHelperTransport> transport;
};

// The observer's handler runs on whatever thread the core reports from. It reaches the model only
// through this link, which the model cuts before it goes away, so a late report cannot post to a
// destroyed model.
struct AppModel::ObserverLink {
    std::mutex mutex;
    AppModel* model = nullptr;

    void post() {
        std::lock_guard lock(mutex);
        if (model == nullptr) return;
        // Queued with the model as context: runs on the main thread after the current work, and is
        // dropped if the model is destroyed first.
        QMetaObject::invokeMethod(
            model,
            [m = model] {
                requireMainThread();
                m->refresh();
            },
            Qt::QueuedConnection);
    }
};

AppModel::Parts::Parts() = default;
AppModel::Parts::Parts(Parts&&) noexcept = default;
AppModel::Parts& AppModel::Parts::operator=(Parts&&) noexcept = default;
AppModel::Parts::~Parts() = default;

AppModel& AppModel::shared() {
    // Thread-safe one-time creation; the model lives until the process ends.
    static AppModel* const instance = new AppModel(Parts{});
    return *instance;
}

AppModel::AppModel(Parts parts, QObject* parent)
    : QObject(parent),
      clock_(parts.clock ? *parts.clock : Clock::system()),
      scheduler_(parts.scheduler ? *parts.scheduler : Scheduler::system()),
      makeCore_(parts.makeCore ? std::move(parts.makeCore) : CoreFactory(makeProductionCore)),
      deviceName_(parts.deviceName ? std::move(parts.deviceName) : std::function<std::string()>(app::deviceName)),
      dataDir_(parts.dataDir.empty() ? kivoDataDirectory() : std::move(parts.dataDir)),
      settingsFile_(std::move(parts.settingsFile)),
      makeLanNetwork_(parts.makeLanNetwork ? std::move(parts.makeLanNetwork)
                                           : LanNetworkFactory([] { return std::make_unique<LanThread>(); })),
      makeLock_(parts.makeLock ? std::move(parts.makeLock) : LockFactory([](AppModel& model) {
          // The screen source is a child of the model, so it outlives the controller the model owns.
          auto* screens = new QtScreenSource(&model);
          return std::make_unique<LockController>(model, model.lockContentFactory(), *screens);
      })),
      installation_(std::move(parts.installation)),
      tickInterval_(parts.tickInterval),
      noticeDuration_(parts.noticeDuration),
      notifier_(this, [this] { emit changed(); }),
      owned_(std::make_unique<OwnedPlatform>()),
      observer_(std::make_shared<CoreObserverBox>()),
      observerLink_(std::make_shared<ObserverLink>()) {
    if (!installation_.isInstalled) installation_.isInstalled = InstallLocation::isInstalled;
    if (!installation_.identity) installation_.identity = InstallLocation::identity;
    if (!installation_.launchedAsAgent) installation_.launchedAsAgent = LoginItem::launchedAsAgent;

    // The constants: the given enforcers, else the production ones over the real system.
    entries_ = parts.desktopEntries;
    if (!parts.blocker || entries_ == nullptr) {
        owned_->entries = parts.blocker ? std::make_unique<DesktopEntryIndex>(DesktopEntryIndex::fromEntries({}))
                                        : std::make_unique<DesktopEntryIndex>();
        if (entries_ == nullptr) entries_ = owned_->entries.get();
    }
    if (parts.blocker) {
        blocker_ = std::move(parts.blocker);
    } else {
        owned_->processes = std::make_unique<ProcProcessTable>();
        // dpkg's database where there is one (an empty one elsewhere says nothing), and the programs
        // seen in the apps' own launches, kept beside the core's folder.
        ProgramSources sources{std::make_shared<DpkgPackageDatabase>(),
                               (dataDir_ / "launched-programs.json").string(), nullptr};
        blocker_ = std::make_unique<AppBlocker>(*owned_->processes, *entries_, scheduler_, std::move(sources));
    }
    if (parts.helper) {
        helper_ = std::move(parts.helper);
    } else {
        owned_->registry = std::make_unique<SystemdServiceRegistry>();
        owned_->transport = std::make_unique<SocketHelperTransport>(scheduler_);
        helper_ = std::make_unique<HostsHelper>(*owned_->registry, *owned_->transport);
    }
    loginItem_ = parts.loginItem ? std::move(parts.loginItem) : std::make_unique<LoginItem>(scheduler_);

    // One subscription serves a view: the model's changed() follows the observable collaborators too.
    connect(helper_.get(), &HostsHelper::changed, this, [this] { notifier_.mark(); });
    connect(loginItem_.get(), &LoginItem::changed, this, [this] { notifier_.mark(); });

    std::lock_guard lock(observerLink_->mutex);
    observerLink_->model = this;
}

AppModel::~AppModel() {
    {
        std::lock_guard lock(observerLink_->mutex);
        observerLink_->model = nullptr;
    }
    if (core_) core_->setObserver(nullptr);
    tickCall_.cancel();
    noticeTask_.cancel();
    // The service and the controller go first: both hold references into the model's parts.
    lan_.reset();
    lanNetwork_.reset();
    lock_.reset();
}

std::filesystem::path AppModel::storageDirectory() const {
    // Only this user may enter kivo's folder and the core's: profiles, devices and history are
    // nobody else's. A folder that cannot be made fails the core's creation instead.
    const std::filesystem::path dir = dataDir_ / "core";
    makePrivateDirectory(dataDir_);
    makePrivateDirectory(dir);
    return dir;
}

void AppModel::setLockContentFactory(LockContentFactory factory) { lockContentFactory_ = std::move(factory); }

void AppModel::setSystemIsShuttingDown(bool shuttingDown) { notifier_.assign(systemIsShuttingDown_, shuttingDown); }

// ---- Start ----

void AppModel::start() {
    requireMainThread();
    // The model starts once; a failed start stays failed (the error is in the menu until quit).
    if (core_ || startError_) return;

    const std::filesystem::path dir = storageDirectory();
    // The settings' folder is as private as the data (QSettings would make it open to everyone).
    makePrivateDirectory(settingsFile_.isEmpty() ? kivoConfigDirectory()
                                                 : std::filesystem::path(QFile::encodeName(settingsFile_).toStdString()).parent_path());
    const std::string name = deviceName_();

    CoreParts parts;
    try {
        parts = makeCore_(dir, name);
    } catch (...) {
        notifier_.assign(startError_, std::optional<std::string>(userMessage(std::current_exception())));
        return;
    }
    core_ = std::move(parts.core);
    lanCore_ = std::move(parts.lanCore);
    notifier_.mark();

    observer_->handler = [link = observerLink_] { link->post(); };
    core_->setObserver(observer_);

    const std::string selfId = core_->config().selfDeviceId;

    lanNetwork_ = makeLanNetwork_();
    lan_ = std::make_unique<LanSync>(lanCore_, LanSync::Role::desktop, selfId, *lanNetwork_, clock_, scheduler_);
    QPointer<AppModel> self(this);
    lan_->onOutcome = [self](const LanOutcome& outcome) {
        if (self) self->handleLanOutcome(outcome);
    };
    connect(lan_.get(), &LanSync::changed, this, [this] { notifier_.mark(); });
    notifier_.mark();
    lan_->start();

    lock_ = makeLock_(*this);
    notifier_.mark();

    blocker_->onBlocked = [self](const std::string& appName, const std::string&) {
        if (self) self->showNotice(texts::appBlockedNotice(appName));
    };

    helper_->refreshStatus();
    loginItem_->refresh();

    checkForUpdate();
    restoreRunning();
    refresh();

    scheduleTick();
    notifier_.assign(timerRunning_, true);
}

void AppModel::scheduleTick() {
    // Re-armed before the tick runs, so the tick's own cost does not stretch the period.
    tickCall_ = scheduler_.after(tickInterval_, this, [this] {
        requireMainThread();
        scheduleTick();
        tick();
    });
}

// ---- Refresh, tick, apply ----

void AppModel::refresh() {
    if (!core_) return;
    notifier_.assign(config_, std::optional<Config>(core_->config()));
    notifier_.assign(hasAccount_, core_->hasAccount());
    notifier_.assign(active_, core_->activeProfiles());

    std::set<std::string> running;
    if (config_) {
        for (const Profile& p : config_->profiles)
            if (core_->isProfileLocked(p.id)) running.insert(p.id);
    }
    notifier_.assign(runningProfileIds_, std::move(running));

    if (lan_) lan_->coreChanged();
    apply(lanCore_->desktopBlock());
}

void AppModel::tick() {
    if (!core_) return;
    // The count is bookkeeping, not view state: a quiet tick redraws nothing.
    ++ticks_;

    if (!core_->expireDue().empty()) {
        // Something ended: a full refresh, and the housekeeping waits for the next fifth tick.
        refresh();
        return;
    }

    DesktopBlock now = lanCore_->desktopBlock();
    if (!(now == block_)) {
        notifier_.assign(active_, core_->activeProfiles());
        apply(now);
    }

    if (ticks_ % kHousekeepingEveryTicks == 0) {
        helper_->reapplyIfNeeded();
        loginItem_->refresh();
    }
}

void AppModel::apply(const DesktopBlock& block) {
    const bool wasActive = block_.active;
    notifier_.assign(block_, block);

    if (lock_) {
        if (block.active && block.fullScreen) {
            if (!lock_->isShown()) lock_->show();
        } else if (lock_->isShown()) {
            lock_->hide();
        }
    }
    static const std::vector<std::string> kNone;
    blocker_->update(block.active ? block.apps : kNone);
    helper_->setHosts(block.active ? block.hosts : kNone);
    saveRunning(block.active ? block.profileIds : kNone);

    if (block_.active != wasActive) emit blockActiveChanged(block_.active);
}

}  // namespace kivo::app
