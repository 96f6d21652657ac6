#pragma once
// One-word text forms of the core's records for the test programs' line protocol: no spaces, so a
// shell script can split a result line into key=value words.

#include <string>
#include <vector>

#include "records.h"

namespace kivo::app::e2e {

// "paired:<id>", "synced:<id>:changed|unchanged", "failed:<reason>" (the detail goes separately).
std::string outcomeWord(const LanOutcome& outcome);
// The free-text detail of a failed outcome, empty otherwise.
std::string outcomeDetail(const LanOutcome& outcome);
// "activated:<profile>", "deactivated:<profile>", "rejected:<reason>".
std::string scanWord(const ScanOutcome& outcome);
// "active=0|1 full=0|1 profiles=a,b apps=x,y domains=... hosts=..." ("-" for an empty list).
std::string blockWords(const DesktopBlock& block);
// Items joined by ",", "-" for none.
std::string joined(const std::vector<std::string>& items);
// The words of a comma list ("-" and "" give none).
std::vector<std::string> splitList(const std::string& text);

}  // namespace kivo::app::e2e
