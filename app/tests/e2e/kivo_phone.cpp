// kivo_phone: the phone of the end-to-end test, stepped by a script over standard input and output
// (see phone_client.h for the commands, command_lines.h for the protocol).
//
//   kivo_phone [--dir STORAGE] [--name DEVICE-NAME]
//
// Prints "ready device=<id>" once its core and browser run. Without --dir the core lives in a
// temporary folder removed at the end; the secrets live in memory either way, so one run is one phone.

#include <string>

#include "command_lines.h"
#include "phone_client.h"
#include "user_message.h"

int main(int argc, char** argv) {
    return kivo::app::e2e::runLineProgram<kivo::app::e2e::PhoneClient>(argc, argv, "kivo_phone", "Telefon");
}
