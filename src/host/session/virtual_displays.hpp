#pragma once

// What a session asks of the virtual display manager: whether a virtual display is
// being provided, the published privacy state and display topology, the display names
// the display check needs and the extension state. This build has no indirect display
// driver, so the manager it uses reports every feature unavailable.

#include <cstdint>
#include <optional>
#include <string>

#include "base/watch.hpp"
#include "proto/host_msg.hpp"

namespace tovrick::host {

// None until the manager has published a state.
using PrivacyStateWatch = Watch<std::optional<proto::host_msg::Privacy>>;
// Counts the display plans the manager applied.
using DisplayTopology = Watch<std::uint64_t>;

struct DisplayNames {
    std::optional<std::string> excluded;  // a display that must not keep a view
    std::optional<std::string> virtual_display;  // the session's virtual display
};

class VirtualDisplays {
public:
    virtual ~VirtualDisplays() = default;
    // 0 while no virtual display is being provided.
    virtual std::uint8_t virtual_display_state() const = 0;
    virtual const PrivacyStateWatch& privacy_state() const = 0;
    virtual const DisplayTopology& topology() const = 0;
    // Blocking: read on a blocking worker with the display list.
    virtual DisplayNames display_names() const = 0;
    // Asked without waiting; `mirrored`: the virtual display was found at a primary
    // display's position.
    virtual proto::ExtensionState wait_for_independent_display(bool mirrored) = 0;
    // Registers or withdraws the session's request and re-plans the displays.
    virtual void set_privacy_mode(std::uint64_t session_id, bool on) = 0;
    virtual void set_extend_mode(std::uint64_t session_id, bool on) = 0;
};

class UnavailableVirtualDisplays final : public VirtualDisplays {
public:
    std::uint8_t virtual_display_state() const override { return 0; }
    const PrivacyStateWatch& privacy_state() const override { return privacy_; }
    const DisplayTopology& topology() const override { return topology_; }
    DisplayNames display_names() const override { return {}; }
    proto::ExtensionState wait_for_independent_display(bool) override {
        return proto::ExtensionStateValue::unavailable;
    }
    void set_privacy_mode(std::uint64_t, bool) override {}
    void set_extend_mode(std::uint64_t, bool) override {}

private:
    // Never change.
    PrivacyStateWatch privacy_{proto::host_msg::Privacy{proto::PrivacyStateValue::unavailable, std::nullopt}};
    DisplayTopology topology_{0};
};

}  // namespace tovrick::host
