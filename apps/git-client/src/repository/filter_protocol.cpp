/*
 * Runs the client side of a conversation with a filter process: `start` launches the child and
 * completes the handshake, which records the capabilities the filter accepted, and `filter` then
 * does one request and reply per file. Both directions are framed as packets with a hex length in
 * front, and a flush packet closes each list or content stream. Replies are read strictly in
 * sequence from the child's buffer, so a packet left unread would be taken for part of the next
 * reply. Broken framing, unexpected answers and a child that stops talking come back as failed
 * results, while a filter's refusal of one file is an ordinary reply with another outcome.
 */
#include "repository/filter_protocol.hpp"

#include <optional>

namespace gc {

namespace pkt_line {

// The length counts its own four digits: "abc" becomes "0007abc". A full payload of 65516 bytes
// gives "fff0", so the prefix stays four digits wide.
void append_data(std::string& out, std::string_view data) {
    out += fmt::format("{:04x}", data.size() + 4);
    out += data;
}

// Length zero is distinct from an empty data packet, which is "0004".
void append_flush(std::string& out) { out += "0000"; }

}  // namespace pkt_line

namespace {

// Sends what has piled up in `pending` once it is this large, so content goes out in pieces
// without a second whole copy of it in packets.
constexpr std::size_t SEND_BATCH = 1 << 20;

// A packet read from the filter: its payload, or nothing for a flush packet.
using Packet = std::optional<std::string>;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Peeks at the prefix and consumes nothing until the whole packet is buffered. For "0007abc" it
// waits for 7 bytes, copies the 3 after the prefix, then takes all 7.
Result<Packet> read_packet(FilterChild& child) {
    if (!TRY(child.fill(4))) return fail("it ended its output");
    std::size_t length = 0;
    for (char c : child.buffered().substr(0, 4)) {
        int digit = hex_digit(c);
        if (digit < 0) return fail(fmt::format("bad packet length {:?}", std::string(child.buffered().substr(0, 4))));
        length = length * 16 + static_cast<std::size_t>(digit);
    }
    if (length == 0) {
        child.take(4);
        return Packet();
    }
    // Lengths 1 to 3 cannot cover the prefix itself, and would make `length - 4` below wrap
    // around. Length 4 passes and yields an empty payload, which is still a packet and not a
    // flush.
    if (length < 4 || length > pkt_line::MAX_DATA + 4) return fail(fmt::format("bad packet length {}", length));
    if (!TRY(child.fill(length))) return fail("it ended its output inside a packet");
    Packet packet(std::string(child.buffered().substr(4, length - 4)));
    child.take(length);
    return packet;
}

// A text packet's line, without the newline git's writers end it with.
std::string_view line_of(const std::string& packet) {
    // The view points into `packet`, so the packet must outlive it.
    std::string_view line(packet);
    if (line.ends_with('\n')) line.remove_suffix(1);
    return line;
}

// `expected` only words the error for a flush packet; comparing the line is left to the caller.
Result<std::string> read_line(FilterChild& child, std::string_view expected) {
    Packet packet = TRY(read_packet(child));
    if (!packet) return fail(fmt::format("expected {:?}, got a flush packet", std::string(expected)));
    return std::string(line_of(*packet));
}

Status send(FilterChild& child, std::string& pending) {
    FilterChild::Sent sent = TRY(child.send(pending));
    // Emptying the buffer lets callers go on appending to the same string for their next batch.
    pending.clear();
    if (sent == FilterChild::Sent::ReaderGone) return fail("it closed its input");
    return ok();
}

// A status list up to its flush packet; the last "status=" wins, and `status` keeps its value
// when the list names none, as git reads it.
Status read_status(FilterChild& child, std::string& status) {
    for (;;) {
        Packet packet = TRY(read_packet(child));
        if (!packet) return ok();
        std::string_view line = line_of(*packet);
        if (line.starts_with("status=")) status = std::string(line.substr(7));
    }
}

Result<FilterReply::Outcome> outcome_of(const std::string& status) {
    if (status == "success") return FilterReply::Outcome::Success;
    if (status == "error") return FilterReply::Outcome::Error;
    if (status == "abort") return FilterReply::Outcome::Abort;
    return fail(fmt::format("unexpected status {:?}", status));
}

}  // namespace

Result<std::unique_ptr<LongRunningFilter>> LongRunningFilter::start(const FilterLaunch& launch,
                                                                    std::chrono::milliseconds silence_limit) {
    std::unique_ptr<FilterChild> child = TRY(FilterChild::start(launch, silence_limit));
    std::unique_ptr<LongRunningFilter> filter(new LongRunningFilter(std::move(child)));
    if (auto done = filter->handshake(); !done) {
        // Collected before the return destroys `filter`, and with it the child that holds the
        // diagnostics.
        std::string said = filter->diagnostics();
        Error error = add_context(std::move(done).error(), "handshake failed");
        if (!said.empty()) error.chain.push_back(said);
        return std::unexpected(std::move(error));
    }
    return filter;
}

Status LongRunningFilter::handshake() {
    std::string out;
    pkt_line::append_data(out, "git-filter-client\n");
    pkt_line::append_data(out, "version=2\n");
    pkt_line::append_flush(out);
    TRY(send(*child_, out));
    const std::string welcome = TRY(read_line(*child_, "git-filter-server"));
    if (welcome != "git-filter-server") return fail(fmt::format("unexpected welcome {:?}", welcome));
    const std::string version = TRY(read_line(*child_, "version=2"));
    if (version != "version=2") return fail(fmt::format("unsupported {:?}; only version=2 is spoken", version));
    // The version list must end in a flush packet here; if another line were left unread, the
    // capability loop would take it for its own.
    if (Packet extra = TRY(read_packet(*child_)); extra) {
        return fail(fmt::format("unexpected {:?} after the version", std::string(line_of(*extra))));
    }

    pkt_line::append_data(out, "capability=clean\n");
    pkt_line::append_data(out, "capability=smudge\n");
    pkt_line::append_flush(out);
    TRY(send(*child_, out));
    for (;;) {
        Packet packet = TRY(read_packet(*child_));
        if (!packet) return ok();
        std::string_view line = line_of(*packet);
        // Other lines are skipped. A filter that names no capability still completes the
        // handshake, with both flags left false.
        if (!line.starts_with("capability=")) continue;
        std::string_view name = line.substr(11);
        if (name == "clean") {
            clean_ = true;
        } else if (name == "smudge") {
            smudge_ = true;
        } else {
            return fail(fmt::format("it asks for capability {:?}, which was not offered", std::string(name)));
        }
    }
}

bool LongRunningFilter::supports(FilterCommand command) const {
    return command == FilterCommand::Clean ? clean_ : smudge_;
}

// The conditional yields the member itself, not a copy, so the assignment clears the chosen flag.
void LongRunningFilter::drop(FilterCommand command) { (command == FilterCommand::Clean ? clean_ : smudge_) = false; }

// Does not consult `supports`; that check is the caller's. A failed result means the exchange
// itself broke, whereas Error and Abort arrive as outcomes in a valid reply.
Result<FilterReply> LongRunningFilter::filter(FilterCommand command, std::string_view path, std::string_view blob,
                                              std::string_view content) {
    std::string out;
    pkt_line::append_data(out, command == FilterCommand::Clean ? "command=clean\n" : "command=smudge\n");
    pkt_line::append_data(out, fmt::format("pathname={}\n", path));
    if (!blob.empty()) pkt_line::append_data(out, fmt::format("blob={}\n", blob));
    pkt_line::append_flush(out);
    // 100000 bytes go out as packets of 65516 and 34484. Empty content sends no data packet, just
    // the flush below.
    for (std::size_t at = 0; at < content.size(); at += pkt_line::MAX_DATA) {
        pkt_line::append_data(out, content.substr(at, pkt_line::MAX_DATA));
        // Sixteen full packets make 1048320 bytes, just under the limit of 1048576, so after the
        // first batch a send happens at every seventeenth.
        if (out.size() >= SEND_BATCH) TRY(send(*child_, out));
    }
    pkt_line::append_flush(out);
    TRY(send(*child_, out));

    std::string status;
    TRY(read_status(*child_, status));
    FilterReply reply;
    reply.outcome = TRY(outcome_of(status));
    // Without success the reply ends at this status list; waiting for content or a second status
    // would stall on packets that are not coming.
    if (reply.outcome != FilterReply::Outcome::Success) return reply;
    for (;;) {
        Packet packet = TRY(read_packet(*child_));
        if (!packet) break;
        reply.content += *packet;
    }
    // `status` still holds "success" here, so an empty final list confirms it, while a late
    // "error" or "abort" replaces it.
    TRY(read_status(*child_, status));
    reply.outcome = TRY(outcome_of(status));
    // Content that arrived before a late failure may be incomplete, so it is not handed on.
    if (reply.outcome != FilterReply::Outcome::Success) reply.content.clear();
    return reply;
}

}  // namespace gc
