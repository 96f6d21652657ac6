/*
 * Builds the core object and holds the few methods that do more than forward to the engine. create
 * fills in the default clock and transport and goes through with_parts, so both ways in share the
 * same check and error path.
 */
#include "kivo_core.h"

#include "lan/pairing_qr.h"
#include "util/text.h"

namespace kivo {

CoreResult<std::shared_ptr<KivoCore>> KivoCore::create(const std::string& storage_dir, const std::string& device_name,
                                                       Platform platform, std::shared_ptr<SecretStore> secrets) {
    return with_parts(storage_dir, device_name, platform, std::move(secrets), std::make_shared<SystemClock>(),
                      std::make_shared<NoopTransport>());
}

CoreResult<std::shared_ptr<KivoCore>> KivoCore::with_parts(const std::string& storage_dir, const std::string& device_name,
                                                           Platform platform, std::shared_ptr<SecretStore> secrets,
                                                           std::shared_ptr<Clock> clock,
                                                           std::shared_ptr<Transport> transport) {
    // Trimming serves only this test: a path of blanks is refused, but any other path reaches the
    // engine with its spaces intact.
    if (trim_white_space(storage_dir).empty()) return err(CoreError::invalid_input("storage_dir must not be empty"));
    auto engine = Engine::create(storage_dir, device_name, platform, std::move(secrets), std::move(clock), std::move(transport));
    if (!engine) return err(engine.error());
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<KivoCore>(new KivoCore(std::move(engine).value()));
}

std::vector<std::string> KivoCore::expire_due() {
    // The change itself is empty; the affected ids come from what mutate does around it.
    auto r = engine_->mutate([](Engine&, Snapshot&) -> CoreResult<Unit> { return Unit{}; });
    if (!r) {
        diag("expire_due failed: " + r.error().text());
        return {};
    }
    return std::move(r->affected);
}

CoreResult<PairingTarget> KivoCore::parse_pairing_qr(const std::string& qr) {
    auto t = lan::parse_qr(qr);
    if (!t) return err(t.error());
    return PairingTarget{t->device_id, t->name, t->platform};
}

}  // namespace kivo
