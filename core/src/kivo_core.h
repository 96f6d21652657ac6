#pragma once
// The core object the app creates once and calls for everything the core does.

#include <memory>
#include <string>

#include "engine/engine.h"

namespace kivo {

class KivoCore {
public:
    // The core on `storage_dir` with the system clock and the no-op transport.
    static CoreResult<std::shared_ptr<KivoCore>> create(const std::string& storage_dir, const std::string& device_name,
                                                        Platform platform, std::shared_ptr<SecretStore> secrets);
    // The same with another clock or transport.
    static CoreResult<std::shared_ptr<KivoCore>> with_parts(const std::string& storage_dir, const std::string& device_name,
                                                            Platform platform, std::shared_ptr<SecretStore> secrets,
                                                            std::shared_ptr<Clock> clock,
                                                            std::shared_ptr<Transport> transport);

    Engine& engine() { return *engine_; }
    const std::shared_ptr<Engine>& engine_ptr() const { return engine_; }

    // None removes the observer.
    void set_observer(std::shared_ptr<CoreObserver> observer) { engine_->set_observer(std::move(observer)); }

    // Runs the pipeline with nothing to do: ends what is due. Returns the affected profile ids;
    // a failure is printed and gives an empty list.
    std::vector<std::string> expire_due();

private:
    explicit KivoCore(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
    std::shared_ptr<Engine> engine_;
};

}  // namespace kivo
