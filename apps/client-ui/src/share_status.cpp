/*
 * Serializes a ShareStatus into the JSON object sent to the page. to_json always writes a "kind"
 * member naming the held alternative. Only Audio and Ended add members after it, in a fixed order,
 * and optional_string writes an absent text as JSON null.
 */
#include "client-ui/share_status.h"

#include "protocol/json_writer.h"

namespace client_ui {
namespace {

void optional_string(protocol::JsonWriter& out, const std::optional<std::string>& text) {
    if (text)
        out.string(*text);
    else
        out.null();
}

// Merges the lambdas below into one visitor, so std::visit calls the one whose parameter matches
// the held alternative. An alternative without a matching lambda fails to compile.
template <typename... F>
struct Overload : F... {
    using F::operator()...;
};

}  // namespace

std::string to_json(const ShareStatus& status) {
    protocol::JsonWriter out;
    out.begin_object();
    out.key("kind");
    std::visit(Overload{
                   [&](const ShareStatus::Pairing&) { out.string("pairing"); },
                   [&](const ShareStatus::Connecting&) { out.string("connecting"); },
                   [&](const ShareStatus::Sharing&) { out.string("sharing"); },
                   [&](const ShareStatus::Paused&) { out.string("paused"); },
                   [&](const ShareStatus::Audio& audio) {
                       out.string("audio");
                       out.key("available");
                       out.boolean(audio.available);
                       out.key("on");
                       out.boolean(audio.on);
                       out.key("device");
                       optional_string(out, audio.device);
                       out.key("waiting");
                       out.boolean(audio.waiting);
                   },
                   [&](const ShareStatus::Ended& ended) {
                       out.string("ended");
                       out.key("reason");
                       out.string(ended.reason);
                       out.key("error");
                       out.boolean(ended.error);
                       out.key("field");
                       optional_string(out, ended.field);
                       out.key("settings");
                       out.boolean(ended.settings);
                   },
               },
               status.kind);
    // For a Stop this gives
    // {"kind":"ended","reason":"stopped","error":false,"field":null,"settings":false}.
    out.end_object();
    return std::move(out).take();
}

}  // namespace client_ui
