#pragma once

#include <memory>

#include "link/paths/session_paths.hpp"
#include "link/session/session_writer.hpp"

namespace tovrick::link {

// The control-lane writer's copies, offered to whatever direct path the session's
// paths hold at the moment; with none installed they are dropped.
class PathsFrameMirror final : public FrameMirror {
public:
    explicit PathsFrameMirror(std::shared_ptr<SessionPaths> paths) : paths_(std::move(paths)) {}

    void mirror_frame(SharedFrame sealed) override { paths_->mirror_frame(sealed); }

private:
    std::shared_ptr<SessionPaths> paths_;
};

}  // namespace tovrick::link
