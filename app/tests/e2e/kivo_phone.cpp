// kivo_phone: the phone of the end-to-end test, stepped by a script over standard input and output
// (see phone_client.h for the commands, command_lines.h for the protocol).
//
//   kivo_phone [--dir STORAGE] [--name DEVICE-NAME]
//
// Prints "ready device=<id>" once its core and browser run. Without --dir the core lives in a
// temporary folder removed at the end; the secrets live in memory either way, so one run is one phone.

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "command_lines.h"
#include "phone_client.h"
#include "user_message.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string dir;
    std::string name = "Telefon";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 < argc && option == "--dir") {
            dir = argv[++i];
        } else if (i + 1 < argc && option == "--name") {
            name = argv[++i];
        } else {
            std::fprintf(stderr, "usage: kivo_phone [--dir STORAGE] [--name DEVICE-NAME]\n");
            return 2;
        }
    }
    QTemporaryDir temporary;
    if (dir.empty()) {
        if (!temporary.isValid()) return 1;
        dir = temporary.filePath("core").toStdString();
    }

    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);  // the core reports a folder it cannot use

    std::unique_ptr<kivo::app::e2e::PhoneClient> phone;
    try {
        phone = std::make_unique<kivo::app::e2e::PhoneClient>(dir, name);
    } catch (...) {
        kivo::app::e2e::printLine("error start " + kivo::app::userMessage(std::current_exception()));
        return 1;
    }
    kivo::app::e2e::CommandLines commands(
        [&phone](const std::vector<std::string>& words, std::function<void()> done) { phone->run(words, std::move(done)); });
    kivo::app::e2e::printLine("ready device=" + phone->deviceId());
    const int status = app.exec();
    phone.reset();
    return status;
}
