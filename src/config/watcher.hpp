#pragma once

#include <filesystem>
#include <memory>

#include "config/config_context.hpp"

namespace tovrick::config {

// Starts the thread "tovrick-config" that keeps the last saved text in step with the
// file and rebuilds the file when it is deleted; it ends once settings are frozen.
void spawn_config_watcher();

// The watcher thread's body.
void watch_config(const std::shared_ptr<Context>& context, const std::filesystem::path& path);

}  // namespace tovrick::config
