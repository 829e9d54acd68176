#include "link/controller/local_clip_offer.hpp"

#include <chrono>
#include <optional>
#include <system_error>

namespace tovrick::link {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint64_t> mtime_ms(const fs::path& path) {
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    if (ms < 0) return std::nullopt;
    return static_cast<std::uint64_t>(ms);
}

std::optional<LocalFile> gather_one(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec) return std::nullopt;
    fs::path name = path.filename();
    if (name.empty()) name = path.parent_path().filename();
    if (name.empty()) return std::nullopt;

    LocalFile file{path, proto::FileEntry{{name.string()}, proto::FileKind{proto::FileKindValue::file}, 0, {}, {}}};
    switch (status.type()) {
    case fs::file_type::regular:
        file.entry.size = fs::file_size(path, ec);
        if (ec) return std::nullopt;
        break;
    case fs::file_type::directory:
        file.entry.kind = proto::FileKind{proto::FileKindValue::dir};
        break;
    case fs::file_type::symlink:
        file.entry.kind = proto::FileKind{proto::FileKindValue::link};
        file.entry.target = fs::read_symlink(path, ec).string();
        if (ec) return std::nullopt;
        break;
    default:  // devices, sockets, pipes: nothing a peer can fetch
        return std::nullopt;
    }
    // A link's own time can't be read portably: last_write_time follows it.
    if (status.type() != fs::file_type::symlink) file.entry.mtime = mtime_ms(path);
    return file;
}

}  // namespace

std::vector<LocalFile> gather_local_files(const clipboard_content::Files& files) {
    std::vector<LocalFile> out;
    for (const auto& path : files.paths)
        if (auto file = gather_one(path)) out.push_back(std::move(*file));
    return out;
}

}  // namespace tovrick::link
