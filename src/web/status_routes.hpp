#pragma once
// What the operator is shown of the link: /status for scripts, and the block
// that the settings page carries after its form.
#include "common/words.hpp"
#include "machine/state/link_status.hpp"
#include "store/settings.hpp"
#include "http/router.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ServerContext;

// The link's state in plain words, one sentence a line: whether it is
// connected to `saved` (the stored address, "host:port") and, if not, why and
// since when; the latest event and the latest failed call. Times in local time;
// a failure said by its kind, the system's text after it as detail.
std::vector<std::string> status_summary(const LinkStatus& status, std::string_view saved,
                                        Language language = Language::en);

// The link's state as one document, the same for /status and every state
// message of /live, which each add their own members: `version`, `machine`
// (the address the link uses, else `saved`), `saved_machine`, `state`,
// `since`, `last_failure`, `last_event`, `last_call_failure` (every failure
// with its kind's name) and the summary's lines.
void put_link_state(nlohmann::json& into, const LinkStatus& status, std::string_view saved, std::string_view version,
                    Language language);

// /status: the document, with the program's start, the time of the answer and
// `unreadable`: why the stored address is the one read last rather than the file's.
std::string status_json(const LinkStatus& status, std::string_view saved, std::string_view version,
                        WallClock::time_point started, WallClock::time_point now, Language language = Language::en,
                        const std::optional<UnreadableFile>& unreadable = std::nullopt);

// The sentence for a settings file that can't be read at the moment, or "".
std::string unreadable_line(const std::optional<UnreadableFile>& unreadable, Language language);

// The settings page's block: the summary, the version, and the tag of the
// dashboard's script that follows /status while the page is open; with
// `unreadable` (unreadable_line) in a line of its own, which the script leaves be.
std::string status_block_html(const std::vector<std::string>& summary, std::string_view version,
                              Language language = Language::en, std::string_view unreadable = {});

// `status` (GET), for mounting under "/status".
std::vector<Route> status_routes(ServerContext& context);
