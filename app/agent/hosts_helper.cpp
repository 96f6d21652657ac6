#include "agent/hosts_helper.h"

#include <QPointer>
#include <algorithm>

#include "kivo_helper_info.h"
#include "texts/strings_de.h"

namespace kivo::app {
namespace {

void run(const HostsHelper::Done& done) {
    if (done) done();
}

}  // namespace

HostsHelper::HostsHelper(ServiceRegistry& registry, HelperTransport& transport, QObject* parent)
    : QObject(parent), registry_(registry), transport_(transport), notifier_(this, [this] { emit changed(); }) {}

bool HostsHelper::hasWriteError() const { return !desired_.empty() && (!applied_ || *applied_ != desired_); }

void HostsHelper::refreshStatus(Done then) {
    QPointer<HostsHelper> self(this);
    registry_.status([self, then = std::move(then)](ServiceStatus status) {
        if (!self) return;
        self->notifier_.assign(self->status_, status);
        run(then);
    });
}

void HostsHelper::registerHelper(Done done) {
    QPointer<HostsHelper> self(this);
    registry_.registerService([self, done = std::move(done)](std::optional<std::string> error) {
        if (!self) return;
        self->notifier_.assign(self->lastError_, std::move(error));
        self->refreshStatus([self, done] {
            // A masked unit (requiresApproval) needs an administrator; the settings say how.
            if (self->status_ == ServiceStatus::enabled) {
                QMetaObject::invokeMethod(
                    self, [self] { self->apply(); }, Qt::QueuedConnection);
            }
            run(done);
        });
    });
}

void HostsHelper::setHosts(const std::vector<std::string>& hosts) {
    // Names are not lower-cased here: one with upper-case letters never reaches the daemon.
    std::vector<std::string> wanted;
    for (const std::string& host : hosts)
        if (KivoHelperInfo::isValidHost(host)) wanted.push_back(host);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

    if (wanted == desired_ && applied_ && *applied_ == wanted) return;
    notifier_.assign(desired_, std::move(wanted));
    QMetaObject::invokeMethod(
        this, [this] { apply(); }, Qt::QueuedConnection);
}

void HostsHelper::reapplyIfNeeded() {
    QPointer<HostsHelper> self(this);
    refreshStatus([self] {
        if (self->status_ != ServiceStatus::enabled) return;
        if (self->applied_ && *self->applied_ == self->desired_) return;
        QMetaObject::invokeMethod(
            self, [self] { self->apply(); }, Qt::QueuedConnection);
    });
}

void HostsHelper::apply(Done done) {
    QPointer<HostsHelper> self(this);
    refreshStatus([self, done = std::move(done)] {
        if (self->status_ != ServiceStatus::enabled) {
            if (!self->desired_.empty()) self->notifier_.assign(self->lastError_, std::string(texts::helperNotSetUp));
            run(done);
            return;
        }
        // The running loop sends the new list after its current request.
        if (self->applying_) {
            run(done);
            return;
        }
        self->notifier_.assign(self->applying_, true);
        if (done) self->loopWaiters_.push_back(done);
        self->loop();
    });
}

void HostsHelper::loop() {
    QPointer<HostsHelper> self(this);
    std::vector<std::string> target = desired_;
    transport_.call(target, [self, target](std::optional<std::string> error) {
        if (!self) return;
        if (error) {
            // No retry here: reapplyIfNeeded() sends the list again within 10 s.
            self->notifier_.assign(self->lastError_, std::move(error));
            self->notifier_.assign(self->applied_, std::nullopt);
            self->finishLoop();
            return;
        }
        self->notifier_.assign(self->applied_, target);
        self->notifier_.assign(self->lastError_, std::nullopt);
        if (self->desired_ == target) {
            self->askVersionThenFinish();
        } else {
            self->loop();
        }
    });
}

void HostsHelper::askVersionThenFinish() {
    if (helperVersion_) {
        finishLoop();
        return;
    }
    QPointer<HostsHelper> self(this);
    transport_.version([self](std::optional<std::string> version) {
        if (!self) return;
        // Nothing on failure, so the next loop asks again.
        self->notifier_.assign(self->helperVersion_, std::move(version));
        self->finishLoop();
    });
}

void HostsHelper::finishLoop() {
    notifier_.assign(applying_, false);
    std::vector<Done> waiters = std::move(loopWaiters_);
    loopWaiters_.clear();
    for (const Done& waiter : waiters) run(waiter);
}

void HostsHelper::uninstall(Done done) { uninstallStep(std::make_shared<int>(0), std::move(done)); }

void HostsHelper::uninstallStep(std::shared_ptr<int> sends, Done done) {
    // The empty list must reach the daemon before it is unregistered: a request sent after that
    // fails, and the websites would stay blocked with no helper left to clear them. So: wait for a
    // running loop, clear, and only then unregister.
    QPointer<HostsHelper> self(this);
    auto next = [self, sends, done] {
        if (self) self->uninstallStep(sends, done);
    };
    if (applying_) {
        loopWaiters_.push_back(next);
        return;
    }
    const bool cleared = applied_ && applied_->empty();
    // apply() re-reads the status and sends only to an enabled daemon; a second send only when the
    // first did not confirm the empty list.
    if (*sends == 0 || (*sends == 1 && !cleared && status_ == ServiceStatus::enabled)) {
        ++*sends;
        notifier_.assign(desired_, std::vector<std::string>{});
        apply(next);
        return;
    }
    unregisterNow(std::move(done));
}

void HostsHelper::unregisterNow(Done done) {
    QPointer<HostsHelper> self(this);
    registry_.unregisterService([self, done = std::move(done)](std::optional<std::string> error) {
        if (!self) return;
        if (error) self->notifier_.assign(self->lastError_, std::move(error));
        self->notifier_.assign(self->applied_, std::nullopt);
        self->refreshStatus(done);
    });
}

void HostsHelper::reregister(Done done) {
    // The installer replaced the units; registering again would ask for the administrator password
    // at every update. Applying again is what an update needs.
    QPointer<HostsHelper> self(this);
    refreshStatus([self, done = std::move(done)] {
        if (self->status_ != ServiceStatus::enabled) {
            run(done);
            return;
        }
        self->notifier_.assign(self->applied_, std::nullopt);
        self->apply(done);
    });
}

}  // namespace kivo::app
