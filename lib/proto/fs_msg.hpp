/*
 * Defines the messages of the file manager as plain records, gathered into one variant for each
 * direction. Each record describes itself to the codec through a wire number, a type name and a
 * fields() list, so there is no encoding code here. Simple requests carry a req_id that the
 * response repeats, while downloads and uploads are tied together by a transfer_id across many
 * messages. Wire numbers are unique within a variant but are reused between requests and
 * responses, so bytes must be decoded as the variant of the right direction.
 */
#pragma once

// The remote file manager: requests from the controller, responses from the host.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "record_fields.hpp"

namespace tovrick::proto {

// The position of an enumerator is its number on the wire (file 0, dir 1, drive 2), so new kinds
// go at the end. The count given to OpenEnum and the name table below must grow with it.
enum class FsEntryKindValue : std::uint8_t { file, dir, drive };
using FsEntryKind = OpenEnum<FsEntryKindValue, 3>;
// Listed in enumerator order. With too few names the array would still compile and leave empty
// ones at the end.
inline constexpr std::array<std::string_view, 3> kFsEntryKindNames{"file", "dir", "drive"};

// Numbered by position from notFound = 0 to unsupported = 8; inserting a code in the middle would
// change the meaning of those after it for an older peer.
enum class FsErrorCodeValue : std::uint8_t {
    notFound, denied, alreadyExists, invalidPath, notEmpty, busy, cancelled, io, unsupported
};
using FsErrorCode = OpenEnum<FsErrorCodeValue, 9>;
// Must follow the enumerator order: index 5 is "busy", just as busy has the value 5.
inline constexpr std::array<std::string_view, 9> kFsErrorCodeNames{
    "notFound", "denied", "alreadyExists", "invalidPath", "notEmpty", "busy", "cancelled", "io", "unsupported"};

// One item of a listing, used by both the Roots and the Listed responses.
struct FsEntry {
    std::string name;
    std::string path;
    FsEntryKind kind;
    std::uint64_t size = 0;
    // Empty means that no time is given, which differs from 0, the epoch itself.
    std::optional<std::uint64_t> modified;  // seconds since the Unix epoch
    static constexpr std::string_view type_name = "FsEntry";
    static auto fields() {
        // The names here are separate strings, so renaming a C++ member leaves them as they are;
        // changing a string or the order changes what the codec is told.
        return std::tuple{req(&FsEntry::name, "name"), req(&FsEntry::path, "path"), req(&FsEntry::kind, "kind"),
                          req(&FsEntry::size, "size"), opt(&FsEntry::modified, "modified")};
    }
    bool operator==(const FsEntry&) const = default;
};

namespace fs_request {
// Numbering starts at 1 in both variants of this file, unlike the datagrams, which start at 0.
// Being the first alternative, this is also what a default-constructed FsRequest holds.
struct Roots {
    std::uint32_t req_id = 0;
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view type_name = "Roots";
    static auto fields() { return std::tuple{req(&Roots::req_id, "req_id")}; }
    bool operator==(const Roots&) const = default;
};
// Shares wire number 2 with the Listed response, which returns the entries.
struct List {
    std::uint32_t req_id = 0;
    std::string path;
    static constexpr std::int64_t wire = 2;
    static constexpr std::string_view type_name = "List";
    static auto fields() { return std::tuple{req(&List::req_id, "req_id"), req(&List::path, "path")}; }
    bool operator==(const List&) const = default;
};
struct Mkdir {
    std::uint32_t req_id = 0;
    std::string path;
    static constexpr std::int64_t wire = 3;
    static constexpr std::string_view type_name = "Mkdir";
    static auto fields() { return std::tuple{req(&Mkdir::req_id, "req_id"), req(&Mkdir::path, "path")}; }
    bool operator==(const Mkdir&) const = default;
};
// Both paths are required, and from comes before to in the member order as well as in fields(). As
// both are strings, swapping them in a positional initializer would compile unnoticed.
struct Rename {
    std::uint32_t req_id = 0;
    std::string from;
    std::string to;
    static constexpr std::int64_t wire = 4;
    static constexpr std::string_view type_name = "Rename";
    static auto fields() {
        return std::tuple{req(&Rename::req_id, "req_id"), req(&Rename::from, "from"), req(&Rename::to, "to")};
    }
    bool operator==(const Rename&) const = default;
};
struct Delete {
    std::uint32_t req_id = 0;
    std::string path;
    // Starts false, so deleting a whole tree has to be asked for explicitly.
    bool recursive = false;
    static constexpr std::int64_t wire = 5;
    static constexpr std::string_view type_name = "Delete";
    static auto fields() {
        return std::tuple{req(&Delete::req_id, "req_id"), req(&Delete::path, "path"), def(&Delete::recursive, "recursive")};
    }
    bool operator==(const Delete&) const = default;
};
// From here on requests carry a transfer_id instead of a req_id; an Error response has a separate
// field for each.
struct DownloadStart {
    std::uint32_t transfer_id = 0;
    std::string path;
    // Zero by default, which asks for the file from its start.
    std::uint64_t offset = 0;
    static constexpr std::int64_t wire = 6;
    static constexpr std::string_view type_name = "DownloadStart";
    static auto fields() {
        return std::tuple{req(&DownloadStart::transfer_id, "transfer_id"), req(&DownloadStart::path, "path"),
                          def(&DownloadStart::offset, "offset")};
    }
    bool operator==(const DownloadStart&) const = default;
};
// Both fields are required: an offset has a meaning only together with the transfer it belongs to.
struct DownloadAck {
    std::uint32_t transfer_id = 0;
    std::uint64_t offset = 0;
    static constexpr std::int64_t wire = 7;
    static constexpr std::string_view type_name = "DownloadAck";
    static auto fields() {
        return std::tuple{req(&DownloadAck::transfer_id, "transfer_id"), req(&DownloadAck::offset, "offset")};
    }
    bool operator==(const DownloadAck&) const = default;
};
struct UploadStart {
    std::uint32_t transfer_id = 0;
    std::string path;
    // Required, so the sender has to state the size before the first chunk.
    std::uint64_t size = 0;
    // Starts false, so replacing an existing file needs a deliberate choice by the sender.
    bool overwrite = false;
    static constexpr std::int64_t wire = 8;
    static constexpr std::string_view type_name = "UploadStart";
    static auto fields() {
        return std::tuple{req(&UploadStart::transfer_id, "transfer_id"), req(&UploadStart::path, "path"),
                          req(&UploadStart::size, "size"), def(&UploadStart::overwrite, "overwrite")};
    }
    bool operator==(const UploadStart&) const = default;
};
// Each chunk names its transfer and its offset, so chunks of several transfers can be told apart
// on one stream. The layout matches DownloadChunk, but the wire number is 9 here and 6 there.
struct UploadChunk {
    std::uint32_t transfer_id = 0;
    std::uint64_t offset = 0;
    Bytes data;
    // A required field, so the end is marked explicitly and not inferred from an empty or short
    // data block.
    bool eof = false;
    static constexpr std::int64_t wire = 9;
    static constexpr std::string_view type_name = "UploadChunk";
    static auto fields() {
        return std::tuple{req(&UploadChunk::transfer_id, "transfer_id"), req(&UploadChunk::offset, "offset"),
                          req(&UploadChunk::data, "data"), req(&UploadChunk::eof, "eof")};
    }
    bool operator==(const UploadChunk&) const = default;
};
// Names only a transfer; requests with a req_id cannot be addressed by it.
struct Cancel {
    std::uint32_t transfer_id = 0;
    static constexpr std::int64_t wire = 10;
    static constexpr std::string_view type_name = "Cancel";
    static auto fields() { return std::tuple{req(&Cancel::transfer_id, "transfer_id")}; }
    bool operator==(const Cancel&) const = default;
};
}  // namespace fs_request

using FsRequest = std::variant<fs_request::Roots, fs_request::List, fs_request::Mkdir, fs_request::Rename,
                               fs_request::Delete, fs_request::DownloadStart, fs_request::DownloadAck,
                               fs_request::UploadStart, fs_request::UploadChunk, fs_request::Cancel>;

namespace fs_response {
// Same name and wire number as the request, but a different type; the namespace has to be spelled
// out where both are in view.
struct Roots {
    std::uint32_t req_id = 0;
    std::vector<FsEntry> entries;
    // Optional, so a reader has to cope with a host that gives no home path.
    std::optional<std::string> home;
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view type_name = "Roots";
    static auto fields() {
        return std::tuple{req(&Roots::req_id, "req_id"), req(&Roots::entries, "entries"), opt(&Roots::home, "home")};
    }
    bool operator==(const Roots&) const = default;
};
struct Listed {
    std::uint32_t req_id = 0;
    std::string path;
    // Optional, since a path such as a root may have no parent to go up to.
    std::optional<std::string> parent;
    std::vector<FsEntry> entries;
    // When true, entries is only part of the directory, so a missing name does not prove that the
    // file is absent.
    bool truncated = false;
    static constexpr std::int64_t wire = 2;
    static constexpr std::string_view type_name = "Listed";
    static auto fields() {
        return std::tuple{req(&Listed::req_id, "req_id"), req(&Listed::path, "path"), opt(&Listed::parent, "parent"),
                          req(&Listed::entries, "entries"), def(&Listed::truncated, "truncated")};
    }
    bool operator==(const Listed&) const = default;
};
// Carries nothing but the req_id, so the caller has to remember which request had that number.
struct Ok {
    std::uint32_t req_id = 0;
    static constexpr std::int64_t wire = 3;
    static constexpr std::string_view type_name = "Ok";
    static auto fields() { return std::tuple{req(&Ok::req_id, "req_id")}; }
    bool operator==(const Ok&) const = default;
};
// Answers a request (req_id) or ends a transfer (transfer_id).
struct Error {
    // Both ids are optional and the type does not enforce that exactly one is set, so a reader has
    // to check each before using it.
    std::optional<std::uint32_t> req_id;
    std::optional<std::uint32_t> transfer_id;
    // An open enum: a code from a newer peer may lie outside the nine known names, so test for
    // that before indexing kFsErrorCodeNames.
    FsErrorCode code;
    std::string message;
    static constexpr std::int64_t wire = 4;
    static constexpr std::string_view type_name = "Error";
    static auto fields() {
        return std::tuple{opt(&Error::req_id, "req_id"), opt(&Error::transfer_id, "transfer_id"),
                          req(&Error::code, "code"), req(&Error::message, "message")};
    }
    bool operator==(const Error&) const = default;
};
// Gives the name and size separately from the data, so the chunks need not repeat them.
struct DownloadMeta {
    std::uint32_t transfer_id = 0;
    std::string name;
    std::uint64_t size = 0;
    static constexpr std::int64_t wire = 5;
    static constexpr std::string_view type_name = "DownloadMeta";
    static auto fields() {
        return std::tuple{req(&DownloadMeta::transfer_id, "transfer_id"), req(&DownloadMeta::name, "name"),
                          req(&DownloadMeta::size, "size")};
    }
    bool operator==(const DownloadMeta&) const = default;
};
// offset is 64 bits wide, like size in DownloadMeta, so both cover the same range.
struct DownloadChunk {
    std::uint32_t transfer_id = 0;
    std::uint64_t offset = 0;
    Bytes data;
    bool eof = false;
    static constexpr std::int64_t wire = 6;
    static constexpr std::string_view type_name = "DownloadChunk";
    static auto fields() {
        return std::tuple{req(&DownloadChunk::transfer_id, "transfer_id"), req(&DownloadChunk::offset, "offset"),
                          req(&DownloadChunk::data, "data"), req(&DownloadChunk::eof, "eof")};
    }
    bool operator==(const DownloadChunk&) const = default;
};
struct UploadAck {
    std::uint32_t transfer_id = 0;
    std::uint64_t offset = 0;
    // Separates the final acknowledgement from those in between, which carry only the progress in
    // offset.
    bool done = false;
    static constexpr std::int64_t wire = 7;
    static constexpr std::string_view type_name = "UploadAck";
    static auto fields() {
        return std::tuple{req(&UploadAck::transfer_id, "transfer_id"), req(&UploadAck::offset, "offset"),
                          req(&UploadAck::done, "done")};
    }
    bool operator==(const UploadAck&) const = default;
};
}  // namespace fs_response

using FsResponse = std::variant<fs_response::Roots, fs_response::Listed, fs_response::Ok, fs_response::Error,
                                fs_response::DownloadMeta, fs_response::DownloadChunk, fs_response::UploadAck>;

}  // namespace tovrick::proto

// Written at global scope with full names because the template lives in the nested cbor namespace;
// inline lets several source files include this header.
template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::FsRequest> = "FsRequest";
template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::FsResponse> = "FsResponse";
