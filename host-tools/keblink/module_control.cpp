// Control messages for the module itself; see module_control.h.
#include "module_control.h"

#include <algorithm>

#include "message_limits.h"
#include "wire.h"

namespace keblink {

namespace {

// Undone by split() as long as no name is empty or holds a comma: "a" and "b" give "a,b", and an
// empty list gives "".
std::string joined(const std::vector<std::string> &names)
{
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        // Without a further comma find() gives npos, which min() turns into the text's end; at
        // then passes the end and the loop stops. So "a,,b" gives "a", "" and "b", while "" gives
        // no names.
        size_t comma = std::min(text.find(',', at), text.size());
        out.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

}  // namespace

// The request number is not written here: it must be put before these bytes, as
// decodeControlRequest reads it first.
std::string encodePowerRequest(uint64_t seed, const std::vector<std::string> &faults)
{
    WireWriter w;
    w.u64(seed);
    w.text(joined(faults));
    return w.out;
}

std::string encodeControlReply(uint32_t id, const BoardState &state, const std::string &why)
{
    WireWriter w;
    w.u32(id);
    w.u8(why.empty() ? 1 : 0);
    if (!why.empty()) {
        // The reason is cut where a UTF-8 character starts so that the
        // reply fits one message.
        size_t keep = std::min(why.size(), kMaxBody - w.out.size() - 4);
        while (keep < why.size() && keep > 0 && (static_cast<unsigned char>(why[keep]) & 0xC0) == 0x80) keep--;
        // w.out holds 5 bytes here (number and 0 byte), so at most 4096 - 5 - 4 = 4087 bytes of
        // the reason are kept.
        w.text(why.substr(0, keep));
        return w.out;
    }
    // The fields carry no tags, so their order must stay the same as in decodeControlReply.
    w.text(state.board);
    w.u64(state.seed);
    w.text(joined(state.faults));
    w.text(state.model);
    w.text(state.baseSerial);
    w.text(state.flasherSerial);
    w.f64(state.boardSeconds);
    return w.out;
}

// Fields are filled in before the final check, so use them only when this returns true.
bool decodeControlRequest(int32_t type, const std::string &body, ControlRequest *request, std::string *why)
{
    WireReader r(body);
    request->id = r.u32();
    if (type == kControlPower) {
        request->seed = r.u64();
        request->faults = split(r.text());
    } else if (type != kControlBoard && type != kControlCancel && type != kControlClientGone) {
        *why = "unknown control request " + std::to_string(type);
        return false;
    }
    if (!r.done()) *why = r.ok ? "a control request with bytes left over" : "a control request cut short";
    return r.done();
}

// A refusal is still a well-formed reply: it returns true with refused set, the reason in *why and
// the state left alone.
bool decodeControlReply(const std::string &body, ControlReply *reply, std::string *why)
{
    WireReader r(body);
    reply->id = r.u32();
    reply->refused = r.u8() == 0;
    if (reply->refused) {
        *why = r.text();
    } else {
        BoardState &s = reply->state;
        s.board = r.text();
        s.seed = r.u64();
        s.faults = split(r.text());
        s.model = r.text();
        s.baseSerial = r.text();
        s.flasherSerial = r.text();
        s.boardSeconds = r.f64();
    }
    // Checked last, so a damaged refusal has its partial reason replaced by this one.
    if (!r.done()) {
        *why = "a control reply that is cut short or too long";
        return false;
    }
    return true;
}

}  // namespace keblink
