#pragma once

// The vocabulary with which protocol records describe their fields.

#include "cbor_codec.hpp"

namespace tovrick::proto {

using cbor::Bytes;
using cbor::def;
using cbor::def_omit;
using cbor::OpenEnum;
using cbor::opt;
using cbor::req;
using cbor::skippable;
using cbor::skippable_list;
using cbor::U8List;

}  // namespace tovrick::proto
