// Hostile bytes fed to LAN sessions in every role: a responder (sync and pairing, with an open
// offer), a sync initiator after its hello, and a phone's pairing session after its request. The
// input is cut into chunks as its first byte says. No input may crash, throw, or end a session
// other than with exactly one outcome.
//
// The store is fixed: device 00000000-0000-4000-8000-00000000d35c of an account whose key is 32
// bytes of 0x11, knowing peer 00000000-0000-4000-8000-0000000000e1 (signing seed 32 bytes of 0x33),
// so that seeds can carry a hello with the right account tag and reach the handshake's later steps.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "clock/clock.h"
#include "crypto/encoding.h"
#include "crypto/sign_key.h"
#include "kivo_core.h"
#include "lan/session.h"
#include "model/doc_json.h"

namespace {

using namespace kivo;

constexpr const char* kSelf = "00000000-0000-4000-8000-00000000d35c";
constexpr const char* kPeer = "00000000-0000-4000-8000-0000000000e1";
constexpr const char* kAccount = "6f9619ff-8b86-4d11-b42d-00c04fc964ff";

class FixedSecrets : public SecretStore {
public:
    std::optional<std::vector<uint8_t>> load(const std::string& key) override {
        auto it = items.find(key);
        return it == items.end() ? std::nullopt : std::optional(it->second);
    }
    void save(const std::string& key, const std::vector<uint8_t>& value) override { items[key] = value; }
    std::map<std::string, std::vector<uint8_t>> items;
};

std::string pub_of(uint8_t fill) {
    return crypto::SignKey::from_seed(std::vector<uint8_t>(32, fill)).value().public_b64();
}

struct World {
    std::string dir;
    std::shared_ptr<KivoCore> core;
    std::string phone_qr;  // a desktop's offer as a phone scans it

    ~World() {
        core.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    World() {
        const std::filesystem::path base =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string tmpl = (base / "kivo-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) abort();
        dir = tmpl;
        auto store = storage::Store::open(tmpl).value();
        model::LocalDoc local = model::LocalDoc::make(kSelf);
        local.account_id = kAccount;
        model::ConfigDoc config;
        config.devices.push_back(model::DeviceRec{kPeer, "Peer", "ios", pub_of(0x33), 1, false});
        config.devices.push_back(model::DeviceRec{kSelf, "Fuzz", "linux", pub_of(0x22), 1, false});
        if (!store.write("local.json", local).ok() || !store.write("config.json", config).ok()) abort();

        auto secrets = std::make_shared<FixedSecrets>();
        secrets->items[Engine::kAccountKeyItem] = std::vector<uint8_t>(32, 0x11);
        secrets->items[Engine::kSignKeyItem] = std::vector<uint8_t>(32, 0x22);
        core = KivoCore::with_parts(tmpl, "Fuzz", Platform::Linux, secrets,
                                    std::make_shared<FixedClock>(1'700'000'000, 0), std::make_shared<NoopTransport>())
                   .value();
        const std::string key = crypto::b64(std::vector<uint8_t>(32, 9));
        phone_qr = "kivo-join:1?d=00000000-0000-4000-8000-0000000000de&p=" + pub_of(0x44) + "&x=" + key +
                   "&c=123456&n=Desk&o=macos";
    }
};

World& world() {
    static World w;
    return w;
}

// Feeds the stream to one session and checks the outcome rules.
void feed(lan::LanSession& s, bool started_finished, ByteView stream, size_t chunk) {
    bool finished = started_finished;
    for (size_t i = 0; i < stream.size(); i += chunk) {
        LanStep step = s.receive(stream.subspan(i, std::min(chunk, stream.size() - i)));
        if (finished && (step.outcome || !step.finished || !step.outgoing.empty())) __builtin_trap();
        if (step.outcome && !step.finished) __builtin_trap();
        if (step.finished && !finished && !step.outcome) __builtin_trap();
        finished = finished || step.finished;
    }
    const auto closed = s.connection_closed("");
    if (closed.has_value() == finished) __builtin_trap();
    if (closed && closed->reason != LanFailure::Closed) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    World& w = world();
    Engine& e = w.core->engine();
    const size_t chunk = data[0] == 0 ? size : data[0];
    const ByteView stream(data + 1, size - 1);

    e.cancel_pairing();
    if (!e.pairing_offer().ok()) __builtin_trap();
    auto responder = lan::LanSession::accept(w.core->engine_ptr());
    if (!responder->start().outgoing.empty()) __builtin_trap();
    feed(*responder, false, stream, chunk);

    auto initiator = lan::LanSession::connect(w.core->engine_ptr(), kPeer);
    if (!initiator.ok()) __builtin_trap();
    LanStep hello = (*initiator)->start();
    if (hello.finished || hello.outgoing.empty()) __builtin_trap();
    feed(**initiator, false, stream, chunk);

    auto phone = lan::LanSession::pairing_connect(w.core->engine_ptr(), w.phone_qr);
    if (!phone.ok()) __builtin_trap();
    LanStep request = (*phone)->start();
    if (request.finished || request.outgoing.empty()) __builtin_trap();
    feed(**phone, false, stream, chunk);
    return 0;
}
