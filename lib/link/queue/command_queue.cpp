#include "link/queue/command_queue.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/trace.hpp"
#include "link/clock/clock.hpp"

namespace tovrick::link {

namespace {

namespace ev = proto::input_event;
using proto::InputEvent;
using proto::controller_msg::Input;

constexpr std::string_view kTarget = "tovrick_link::queue";

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = std::int64_t{a} + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

bool is_neutral(const ev::Gamepad& g) {
    return g.buttons == 0 && g.left_trigger == 0 && g.right_trigger == 0 && g.left_x == 0 && g.left_y == 0 &&
           g.right_x == 0 && g.right_y == 0;
}

// The merge of `next` into `kept`, when the host would overwrite one with the other.
bool merge_into(InputEvent& kept, const InputEvent& next) {
    if (auto* a = std::get_if<ev::MouseMove>(&kept)) {
        if (const auto* b = std::get_if<ev::MouseMove>(&next)) return (*a = *b, true);
    } else if (auto* d = std::get_if<ev::MouseDelta>(&kept)) {
        if (const auto* e = std::get_if<ev::MouseDelta>(&next)) {
            d->dx = saturating_add(d->dx, e->dx);
            d->dy = saturating_add(d->dy, e->dy);
            return true;
        }
    } else if (auto* g = std::get_if<ev::Gamepad>(&kept)) {
        const auto* h = std::get_if<ev::Gamepad>(&next);
        if (h && h->pad == g->pad && h->buttons == g->buttons) return (*g = *h, true);
    }
    return false;
}

std::vector<InputEvent> merge_neighbours(std::vector<InputEvent> events) {
    std::vector<InputEvent> kept;
    kept.reserve(events.size());
    for (auto& event : events) {
        if (kept.empty() || !merge_into(kept.back(), event)) kept.push_back(std::move(event));
    }
    return kept;
}

std::size_t payload_length(const InputEvent& event) {
    if (const auto* key = std::get_if<ev::Key>(&event)) return key->code.size();
    if (const auto* text = std::get_if<ev::Text>(&event)) return text->text.size();
    return 0;
}

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary.
std::size_t piece_length(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut == 0 ? limit : cut;
}

struct Classified {
    CommandClass kind = CommandClass::Other;
    std::uint8_t pad = 0;
    std::uint16_t buttons = 0;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::uint64_t t = 0;
    std::uint8_t removed_pads = 0;
};

Classified classify(const proto::ControllerMsg& message) {
    const auto* input = std::get_if<Input>(&message);
    if (!input) return {};
    Classified c{CommandClass::Input};
    c.t = input->t;
    for (const auto& event : input->events) {
        if (const auto* removed = std::get_if<ev::GamepadRemoved>(&event); removed && removed->pad < kHeldPads) {
            c.removed_pads |= static_cast<std::uint8_t>(1u << removed->pad);
        }
    }
    if (input->events.size() != 1) return c;
    const auto& event = input->events.front();
    if (std::holds_alternative<ev::MouseMove>(event)) c.kind = CommandClass::MouseMove;
    if (const auto* d = std::get_if<ev::MouseDelta>(&event)) {
        c.kind = CommandClass::MouseDelta;
        c.dx = d->dx;
        c.dy = d->dy;
    }
    if (const auto* g = std::get_if<ev::Gamepad>(&event)) {
        c.kind = CommandClass::Gamepad;
        c.pad = g->pad;
        c.buttons = g->buttons;
    }
    return c;
}

bool mergeable(const QueueEntry& newest, const Classified& next) {
    if (next.kind != CommandClass::MouseMove && next.kind != CommandClass::MouseDelta &&
        next.kind != CommandClass::Gamepad)
        return false;
    if (newest.kind != next.kind) return false;
    return next.kind != CommandClass::Gamepad || (newest.pad == next.pad && newest.buttons == next.buttons);
}

bool over_bounds(const CommandQueueState& s, std::size_t frame_length) {
    const std::size_t n = s.entries.size();
    return n > kMaxQueuedCommands || (n > 0 && s.queued_bytes + frame_length > kCommandByteBudget);
}

void discard_everything(CommandQueueState& s) {
    s.entries.clear();
    s.settings.reset();
    s.queued_bytes = 0;
}

void update_held_input(CommandQueue& queue, const Input& input) {
    queue.with_held([&](HeldInput& held) {
        for (const auto& event : input.events) {
            if (const auto* removed = std::get_if<ev::GamepadRemoved>(&event); removed && removed->pad < kHeldPads) {
                held.pads[removed->pad].reset();
            } else if (const auto* pad = std::get_if<ev::Gamepad>(&event); pad && pad->pad < kHeldPads) {
                held.pads[pad->pad] = *pad;
            } else if (std::holds_alternative<ev::ReleaseAll>(event)) {
                for (std::size_t n = 0; n < kHeldPads; ++n) {
                    if (held.pads[n]) held.pads[n] = ev::Gamepad{.pad = static_cast<std::uint8_t>(n)};
                }
            }
        }
    });
}

// Queue lock held. Replaces every queued input by one message in front that releases
// keys and buttons, removes the pads whose removal was dropped and restores the pads
// the host holds. The number of input entries dropped.
std::uint64_t release_pressed_input(CommandQueue& queue, CommandQueueState& s) {
    std::uint64_t removed = 0;
    std::uint8_t removed_pads = 0;
    std::erase_if(s.entries, [&](const QueueEntry& e) {
        if (e.kind == CommandClass::Other) return false;
        s.queued_bytes -= e.frame->size();
        removed_pads |= e.removed_pads;
        ++removed;
        return true;
    });
    if (removed == 0) return 0;
    std::vector<InputEvent> events{ev::ReleaseAll{}};
    for (std::uint8_t pad = 0; pad < kHeldPads; ++pad) {
        if (removed_pads & (1u << pad)) events.emplace_back(ev::GamepadRemoved{pad});
    }
    queue.with_held([&](const HeldInput& held) {
        for (const auto& pad : held.pads) {
            if (pad) events.emplace_back(*pad);
        }
    });
    const std::uint64_t now = queue.now();
    auto frame = encode_lane_frame(Input{now, std::move(events)});
    if (!frame) {
        trace::error(kTarget, "Bug: releasing keys and at most every gamepad fits the control lane");
        return removed;
    }
    s.queued_bytes += (*frame)->size();
    s.entries.push_front(QueueEntry{.enqueued = now, .kind = CommandClass::Input, .t = now,
                                    .removed_pads = removed_pads, .frame = std::move(*frame)});
    return removed;
}

// Queue lock held.
CommandResult insert_command_frame(CommandQueue& queue, CommandQueueState& s, const proto::ControllerMsg& message,
                                   SharedFrame frame) {
    if (s.closed) return std::unexpected(Problem::of(ProblemKind::SessionEnded));
    if (std::holds_alternative<proto::controller_msg::Settings>(message)) {
        s.settings = std::move(frame);
        return {};
    }
    const Classified c = classify(message);
    QueueEntry entry{.enqueued = queue.now(), .kind = c.kind, .pad = c.pad, .buttons = c.buttons, .dx = c.dx,
                     .dy = c.dy, .t = c.t, .removed_pads = c.removed_pads, .frame = std::move(frame)};
    if (!s.entries.empty() && mergeable(s.entries.back(), c)) {
        const QueueEntry older = std::move(s.entries.back());
        s.entries.pop_back();
        s.queued_bytes -= older.frame->size();
        if (c.kind == CommandClass::MouseDelta) {
            entry.dx = saturating_add(older.dx, c.dx);
            entry.dy = saturating_add(older.dy, c.dy);
            auto merged = encode_lane_frame(mouse_delta_input(entry.dx, entry.dy, older.t));
            if (!merged) return std::unexpected(merged.error());
            entry.frame = std::move(*merged);
            entry.enqueued = older.enqueued;
            entry.t = older.t;
        }
    }
    if (over_bounds(s, entry.frame->size())) {
        const std::uint64_t dropped = release_pressed_input(queue, s);
        trace::warn(kTarget, "controller command queue full, dropped the queued input", {{"dropped", dropped}});
        if (over_bounds(s, entry.frame->size())) {
            s.overflowed = true;
            s.closed = true;
            discard_everything(s);
            return std::unexpected(Problem::failed("controller command queue overflow"));
        }
    }
    s.queued_bytes += entry.frame->size();
    s.entries.push_back(std::move(entry));
    if (const auto* input = std::get_if<Input>(&message)) update_held_input(queue, *input);
    return {};
}

// The running batch of a split input message.
struct InputBatch {
    std::vector<InputEvent> events;
    std::size_t cost = 0;
    std::uint64_t t = 0;
};

CommandResult flush_batch(CommandQueue& queue, InputBatch& batch) {
    auto queued = queue_command(queue, Input{batch.t, std::move(batch.events)});
    batch.events.clear();
    batch.cost = 0;
    return queued;
}

CommandResult batch_input_event(CommandQueue& queue, InputBatch& batch, InputEvent event) {
    const std::size_t length = payload_length(event);
    if (length > kInputTextLimit) return std::unexpected(Problem::failed("input event exceeds the control lane budget"));
    if (batch.cost + length + kInputEventCost > kInputBatchBudget) {
        if (auto flushed = flush_batch(queue, batch); !flushed) return flushed;
    }
    batch.events.push_back(std::move(event));
    batch.cost += length + kInputEventCost;
    return {};
}

CommandResult push_split_input(CommandQueue& queue, Input input) {
    InputBatch batch;
    batch.t = input.t;
    for (auto& event : input.events) {
        auto* text = std::get_if<ev::Text>(&event);
        if (!text || text->text.size() <= kInputTextLimit) {
            if (auto added = batch_input_event(queue, batch, std::move(event)); !added) return added;
            continue;
        }
        std::string_view rest = text->text;
        while (!rest.empty()) {
            const std::size_t n = piece_length(rest, kInputTextLimit);
            auto added = batch_input_event(queue, batch, ev::Text{std::string(rest.substr(0, n))});
            if (!added) return added;
            rest.remove_prefix(n);
        }
    }
    if (batch.events.empty()) return {};
    return flush_batch(queue, batch);
}

}  // namespace

CommandQueue::CommandQueue(boost::asio::any_io_executor executor, MicrosClock clock)
    : clock_(clock ? std::move(clock) : MicrosClock([] { return SteadyClock{}.micros(); })), wake_(executor) {}

boost::asio::awaitable<std::optional<SharedFrame>> CommandQueue::take() {
    while (true) {
        TakenCommand taken = take_command_frame(*this);
        if (taken.frame) co_return std::move(taken.frame);
        if (taken.closed) co_return std::nullopt;
        co_await wake_.wait();
    }
}

std::expected<SharedFrame, Problem> encode_lane_frame(const proto::ControllerMsg& message) {
    if (proto::controller_msg_is_bulk(message)) {
        return std::unexpected(Problem::failed("controller message exceeds its lane budget"));
    }
    auto frame = proto::encode_controller_frame(message);
    if (frame.size() > kLaneCommandLimit) {
        return std::unexpected(Problem::failed("controller message exceeds its lane budget"));
    }
    return std::make_shared<const proto::Bytes>(std::move(frame));
}

CommandResult queue_command(CommandQueue& queue, const proto::ControllerMsg& message) {
    auto frame = encode_lane_frame(message);
    if (!frame) return std::unexpected(frame.error());
    auto inserted = queue.with_lock(
        [&](CommandQueueState& s) { return insert_command_frame(queue, s, message, std::move(*frame)); });
    queue.wake();
    return inserted;
}

CommandResult push_command(CommandQueue& queue, proto::ControllerMsg message) {
    auto* input = std::get_if<Input>(&message);
    if (!input) return queue_command(queue, message);
    input->events = merge_neighbours(std::move(input->events));
    if (input->events.empty()) return {};
    std::size_t cost = 0;
    for (const auto& event : input->events) cost += kInputEventCost + payload_length(event);
    if (cost <= kInputBatchBudget) return queue_command(queue, message);
    return push_split_input(queue, std::move(*input));
}

TakenCommand take_command_frame(CommandQueue& queue) {
    return queue.with_lock([&](CommandQueueState& s) -> TakenCommand {
        if (s.closed) return {nullptr, true};
        const auto oldest = std::ranges::find_if(s.entries, [](const QueueEntry& e) { return e.kind != CommandClass::Other; });
        if (oldest != s.entries.end() && queue.now() - oldest->enqueued > kStaleInputMicros) {
            const std::uint64_t dropped = release_pressed_input(queue, s);
            trace::warn(kTarget, "dropped stale input queued for more than 2s", {{"dropped", dropped}});
        }
        if (s.settings) return {std::exchange(s.settings, nullptr), false};
        if (s.entries.empty()) return {};
        QueueEntry front = std::move(s.entries.front());
        s.entries.pop_front();
        s.queued_bytes -= front.frame->size();
        return {std::move(front.frame), false};
    });
}

void refresh_held_gamepads(CommandQueue& queue) {
    queue.with_lock([&](CommandQueueState& s) {
        std::vector<ev::Gamepad> states;
        queue.with_held([&](const HeldInput& held) {
            for (const auto& pad : held.pads) {
                if (pad && !is_neutral(*pad)) states.push_back(*pad);
            }
        });
        for (const auto& state : states) {
            const proto::ControllerMsg message = Input{queue.now(), {state}};
            auto frame = encode_lane_frame(message);
            if (!frame || !insert_command_frame(queue, s, message, std::move(*frame))) break;
        }
    });
    queue.wake();
}

proto::ControllerMsg mouse_delta_input(std::int32_t dx, std::int32_t dy, std::uint64_t t) {
    return Input{t, {ev::MouseDelta{dx, dy}}};
}

void close_session_queue(CommandQueue& queue) {
    CommandQueueState discarded;
    queue.with_lock([&](CommandQueueState& s) {
        s.closed = true;
        std::swap(discarded.entries, s.entries);
        std::swap(discarded.settings, s.settings);
        s.queued_bytes = 0;
    });
    queue.wake();
    // `discarded` releases the frames here, outside the lock.
}

}  // namespace tovrick::link
