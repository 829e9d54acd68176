/*
 * Pins the CBOR form of host messages, and how their decoder treats input that is newer, surplus
 * or malformed. The golden tests pair hex with a value and check both directions; where writing
 * gives other bytes than were read, a third argument holds them. Error tests run tables of bad
 * input through decoders and compare the full error text, with index and byte position. The set
 * tests take whole messages through framing, variant peek and decoding, and check lane and send
 * class.
 */
#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "proto/host_msg.hpp"
#include "proto/session_skip.hpp"
#include "proto/value_names.hpp"
#include "wire_test_support.hpp"

namespace tovrick::proto {
namespace {

using namespace testing_wire;

// A message is a two-item array of variant number and payload array. In the first row 82 opens the
// pair, 10 is variant 16, 83 opens three fields, and 18 c8 is 200, which needs a second byte
// because a CBOR head holds values only up to 23.
TEST(HostMsgGolden, MessageExamples) {
    expect_reads<HostMsg>("82 10 83 01 18 c8 00", host_msg::Rumble{1, 200, 0});
    expect_reads<HostMsg>("82 14 81 f5", host_msg::MediaPath{true});
    expect_reads<HostMsg>("82 09 81 01", host_msg::Bye{ByeReason(ByeReasonValue::CodeChanged)});
    expect_reads<HostMsg>("82 05 80", host_msg::Notice{});
    expect_reads<HostMsg>("82 0c 81 02", host_msg::Mic{MicState(MicStateValue::ready), std::nullopt});
    expect_reads<HostMsg>("82 0c 82 18 2a 61 78", host_msg::Mic{MicState::from_wire(42), "x"});
    // Two fields are enough to read; the third, an empty list, is written even so, hence 83 on the
    // way out.
    expect_reads<HostMsg>("82 04 82 80 00", host_msg::Displays{}, "82 04 83 80 00 80");
    expect_reads<HostMsg>("82 07 81 02", host_msg::Cursor{CursorVisibility(CursorVisibilityValue::Inside), std::nullopt});
    // An explicit null for the optional last field reads as absent, and an absent last field is
    // left out when written, so 82 becomes 81.
    expect_reads<HostMsg>("82 07 82 02 f6", host_msg::Cursor{CursorVisibility::from_wire(2), std::nullopt}, "82 07 81 02");
    expect_reads<HostMsg>("82 07 82 02 82 03 19 03e8", host_msg::Cursor{CursorVisibility::from_wire(2), CursorRef{3, 1000}});
    expect_reads<HostMsg>("82 07 81 05", host_msg::Cursor{CursorVisibility::from_wire(5), std::nullopt});
    expect_reads<HostMsg>("82 13 83 00 80 00", host_msg::Applications{});
    expect_reads<HostMsg>("82 15 82 61 61 61 62", host_msg::Chat{"a", "b"});
    expect_reads<HostMsg>("82 08 81 62 6869", host_msg::Clipboard{"hi"});
    expect_reads<HostMsg>("82 12 81 04", host_msg::Extension{ExtensionState(ExtensionStateValue::privacy)});
    // Payloads of indefinite length and surplus items read like the plain form.
    expect_reads<HostMsg>("82 10 9f 01 18 c8 00 ff", host_msg::Rumble{1, 200, 0}, "82 10 83 01 18 c8 00");
    // Both surplus items, an empty map and the text "abc", have to be passed over whole; stopping
    // inside one would misread what follows. Only the one known field is written back.
    expect_reads<HostMsg>("82 14 83 f5 a0 63 616263", host_msg::MediaPath{true}, "82 14 81 f5");
}

TEST(HostMsgGolden, SkippablePayloads) {
    // Has to live before the first read, because it collects the skips that the reads below trace.
    const trace::Capture capture;
    expect_reads<HostMsg>("82 05 81 82 03 80", host_msg::Notice{notice::CaptureRecovered{}});
    // A known variant with extra payload items is no skip: 01 02 are dropped without a trace and
    // the notice keeps its kind.
    expect_reads<HostMsg>("82 05 81 82 03 82 01 02", host_msg::Notice{notice::CaptureRecovered{}}, "82 05 81 82 03 80");
    expect_reads<HostMsg>("82 05 81 f6", host_msg::Notice{}, "82 05 80");
    // 18 2a is variant 42, unknown here. The whole inner item goes, its payload included, and the
    // notice reads as empty.
    expect_reads<HostMsg>("82 05 81 82 18 2a 81 61 78", host_msg::Notice{}, "82 05 80");
    expect_reads<HostMsg>("82 05 81 82 18 63 80", host_msg::Notice{}, "82 05 80");
    expect_reads<HostMsg>("82 0d 80", host_msg::Files{});
    expect_reads<HostMsg>("82 11 80", host_msg::Terminal{});
    expect_reads<HostMsg>("82 16 80", host_msg::Fs{});
    expect_reads<HostMsg>("82 16 81 82 03 81 07", host_msg::Fs{fs_response::Ok{7}});
    expect_reads<HostMsg>("82 11 81 82 18 63 80", host_msg::Terminal{}, "82 11 80");
    const auto skipped = capture.with_message("skipping an item from a newer version");
    // Three skips: 42 and 99 from the notices, then 99 from the terminal payload. The null and the
    // surplus items above leave no trace. ASSERT ends the test here on a wrong count, before the
    // indexing below could run past the end.
    ASSERT_EQ(skipped.size(), 3u);
    EXPECT_EQ(skipped[0].target, "tovrick_proto::cbor");
    EXPECT_EQ(*skipped[0].field("variant"), "42");
    EXPECT_EQ(*skipped[1].field("variant"), "99");
}

TEST(HostMsgGolden, HelloDisplayAndEncoderRecords) {
    // CBOR stores a negative value v as -1 - v: for -1920 that is 1919, or 0x077f, after the head
    // 39.
    const DisplayInfo left{0, "A", -1920, 0, 1920, 1080, true};
    expect_reads("87 00 61 41 39 077f 00 19 0780 19 0438 f5", left);
    // The last field is left out when it is 0 and written otherwise, so the record has five items
    // here and six in the next row.
    expect_reads("85 00 61 78 f5 19 0780 19 0438", EncoderInfo{Codec(CodecValue::H264), "x", true, 1920, 1080, 0});
    expect_reads("86 00 61 78 f5 19 0780 19 0438 01", EncoderInfo{Codec(CodecValue::H264), "x", true, 1920, 1080, 1});
    expect_reads("87 00 61 78 f5 19 0780 19 0438 00 a0", EncoderInfo{Codec(CodecValue::H264), "x", true, 1920, 1080, 0},
                 "85 00 61 78 f5 19 0780 19 0438");
    expect_reads("87 00 61 41 20 00 00 00 f4", DisplayInfo{0, "A", -1, 0, 0, 0, false});

    HostHello hello{"h", "w", "1", {left}, 0, {Codec(CodecValue::H264), Codec::from_wire(9)}, Platform::from_wire(7),
                    true, {SystemAction(SystemActionValue::volumeDown)}, {}, 0};
    // Nine items read with an empty `shown` and max_streams 0; eleven are written.
    const std::string head = "61 68 61 77 61 31 81 87 00 61 41 39 077f 00 19 0780 19 0438 f5 00 82 00 09 07 f5 81 09";
    expect_reads("89 " + head, hello, "8b " + head + " 80 00");
    hello.shown = {0, 1};
    hello.max_streams = 4;
    expect_reads("8b " + head + " 82 00 01 04", hello);
    expect_reads<HostMsg>("82 01 81 8b " + head + " 82 00 01 04", host_msg::Hello{hello});
}

TEST(HostMsgGolden, CursorAndWindowRecords) {
    expect_reads("82 03 19 03e8", CursorRef{3, 1000});
    expect_reads("85 01 01 00 00 44 ffffffff", CursorShape{1, 1, 0, 0, {0xff, 0xff, 0xff, 0xff}});
    expect_reads("84 07 61 41 19 0320 19 0258", AppWindow{7, "A", 800, 600});
    expect_reads("85 07 61 41 19 0320 19 0258 f6", AppWindow{7, "A", 800, 600}, "84 07 61 41 19 0320 19 0258");
}

TEST(CursorShape, ConsistencyIsCheckedInSixtyFourBits) {
    // 32768 x 32768 x 4 is 2^32: a 32-bit product wraps to 0 and would match no pixels.
    EXPECT_FALSE(cursor_shape_is_consistent(CursorShape{32768, 32768, 0, 0, {}}));
    EXPECT_TRUE(cursor_shape_is_consistent(CursorShape{2, 1, 0, 0, Bytes(8, 0)}));
    // 0 x 1 x 4 is 0 and equals the empty pixel data, so the product alone would accept this; a
    // zero side has to be refused by itself.
    EXPECT_FALSE(cursor_shape_is_consistent(CursorShape{0, 1, 0, 0, {}}));
    EXPECT_FALSE(cursor_shape_is_consistent(CursorShape{2, 1, 0, 0, Bytes(7, 0)}));
}

TEST(HostMsgGolden, NoticeRecords) {
    expect_reads<Notice>("82 07 81 f5", notice::Awdl{true});
    expect_reads<Notice>("82 07 82 f4 09", notice::Awdl{false}, "82 07 81 f4");
    expect_reads<Notice>("82 06 82 f5 f4", notice::MissingPermissions{true, false});
    expect_reads<Notice>("82 02 81 61 65", notice::CaptureFailed{"e"});
    EXPECT_EQ(json_kind(notice::NoDisplays{}), "noDisplays");
    EXPECT_EQ(json_kind(notice::MissingPermissions{}), "missingPermissions");
    EXPECT_EQ(json_kind(notice::WindowsToGo{}), "windowsToGo");
}

TEST(OpenEnums, WebInterfaceNames) {
    EXPECT_EQ(value_name(MicState(MicStateValue::steamMissing), kMicStateNames), "steamMissing");
    EXPECT_EQ(value_name(MicState::from_wire(9), kMicStateNames), std::nullopt);
    // The rows given by wire number also pin number to name: renumbering an enum breaks them even
    // if the names stay.
    EXPECT_EQ(value_name(PrivacyState::from_wire(1), kPrivacyStateNames), "notAllowed");
    EXPECT_EQ(value_name(Platform::from_wire(2), kPlatformNames), "linux");
    EXPECT_EQ(value_name(FileError::from_wire(9), kFileErrorNames), "closed");
    EXPECT_EQ(value_name(FsErrorCode::from_wire(8), kFsErrorCodeNames), "unsupported");
    EXPECT_EQ(value_name(ApplicationsState::from_wire(5), kApplicationsStateNames), "minimized");
}

TEST(HostMsgGolden, ClipboardFileMessages) {
    expect_reads<FileMsg>("82 06 81 05", file_msg::Cancel{5});
    expect_reads<FileMsg>("82 01 81 19 012c", file_msg::Ready{300});
    expect_reads<FileMsg>("82 01 83 19 012c 07 82 01 02", file_msg::Ready{300}, "82 01 81 19 012c");
    // Null keeps the place of the absent third item because the error follows it. In the next two
    // rows the absent items stand last, so they are left out and the array gets shorter.
    expect_reads<FileMsg>("82 03 84 07 80 f6 05",
                          file_msg::Listing{7, {}, std::nullopt, FileError(FileErrorValue::expired)});
    expect_reads<FileMsg>("82 03 83 07 80 0a", file_msg::Listing{7, {}, 10, std::nullopt});
    expect_reads<FileMsg>("82 03 82 07 80", file_msg::Listing{7, {}, std::nullopt, std::nullopt});
    expect_reads<FileMsg>("82 00 83 01 80 f5", file_msg::Offer{1, {}, true});
    expect_reads<FileMsg>("82 00 82 01 80", file_msg::Offer{1, {}, false});
    expect_reads<FileMsg>("82 07 82 05 18 2a", file_msg::Failed{5, FileError::from_wire(42)});
    expect_reads<FileMsg>("82 04 87 01 02 81 61 61 00 05 f6 0a", file_msg::Fetch{1, 2, {"a"}, 0, 5, std::nullopt, 10});
    expect_reads<FileMsg>("82 02 85 01 02 80 f5 00", file_msg::List{1, 2, {}, true, 0});
    expect_reads("83 81 61 61 07 00", FileEntry{{"a"}, FileKind::from_wire(7), 0, std::nullopt, std::nullopt});
    expect_reads("84 81 61 61 00 01 02", FileEntry{{"a"}, FileKind(FileKindValue::file), 1, 2, std::nullopt});
    expect_reads("85 81 61 61 02 01 f6 61 62", FileEntry{{"a"}, FileKind(FileKindValue::link), 1, std::nullopt, "b"});
    expect_reads("86 81 61 61 00 01 02 f6 00", FileEntry{{"a"}, FileKind(FileKindValue::file), 1, 2, std::nullopt},
                 "84 81 61 61 00 01 02");
}

TEST(HostMsgGolden, FileManagerResponses) {
    expect_reads("84 64 446f6373 67 433a5c446f6373 01 00", FsEntry{"Docs", "C:\\Docs", FsEntryKind(FsEntryKindValue::dir), 0, std::nullopt});
    // 18 07 is a longer spelling of 7. It is read all the same, but written in the short form 07,
    // and the trailing null is dropped.
    expect_reads("85 61 61 61 62 18 07 00 f6", FsEntry{"a", "b", FsEntryKind::from_wire(7), 0, std::nullopt}, "84 61 61 61 62 07 00");
    expect_reads<FsResponse>("82 01 82 01 80", fs_response::Roots{1, {}, std::nullopt});
    expect_reads<FsResponse>("82 01 83 01 80 61 68", fs_response::Roots{1, {}, "h"});
    // Unlike the bool of an offer, this one is written even when false. The next row reads the
    // four-item form without it as false and writes five items.
    expect_reads<FsResponse>("82 02 85 01 61 70 f6 80 f4", fs_response::Listed{1, "p", std::nullopt, {}, false});
    expect_reads<FsResponse>("82 02 84 01 61 70 f6 80", fs_response::Listed{1, "p", std::nullopt, {}, false},
                             "82 02 85 01 61 70 f6 80 f4");
    expect_reads<FsResponse>("82 04 84 f6 05 08 61 6d", fs_response::Error{std::nullopt, 5, FsErrorCode(FsErrorCodeValue::unsupported), "m"});
    expect_reads<FsResponse>("82 04 84 01 f6 18 2a 61 6d", fs_response::Error{1, std::nullopt, FsErrorCode::from_wire(42), "m"});
    expect_reads<FsResponse>("82 06 84 01 00 40 f5", fs_response::DownloadChunk{1, 0, {}, true});
    expect_reads<FsResponse>("82 07 83 01 02 f5", fs_response::UploadAck{1, 2, true});
    expect_reads<FsResponse>("82 05 83 01 61 6e 05", fs_response::DownloadMeta{1, "n", 5});
}

// Has the same shape as decode_error<T>, so both fit the table below. Decoding has three outcomes,
// and an unknown message number also yields "no error" here, not only a decoded message.
std::string host_msg_error(std::string_view hex) {
    const auto outcome = decode_host_msg(from_hex(hex));
    if (const auto* e = std::get_if<cbor::DecodeError>(&outcome)) return e->text();
    return "no error";
}

// Each missing(...) gives the index of the absent item, its path and the byte where its array
// starts. In the first row the payload array 82 is at byte 2 and holds items 0 and 1, so index 2
// is reported with position 2; for a bare record the array starts at byte 0.
TEST(HostMsgErrors, PathsAndPositions) {
    // Positions inside an optional notice count from the notice's own first byte, not from the
    // message: for 82 05 81 82 02 80 the empty array is byte 5 overall but is reported at 2. A
    // required record counts from the message start, so the unknown variant 5 is at byte 7. An
    // error names the first required item that is absent: an empty FsResponse::Error payload
    // reports index 2, since the two before it are optional.
    expect_errors({
        {host_msg_error, "82 10 82 01 18 c8", missing(2, "HostMsg::Rumble::small", 2)},
        {host_msg_error, "82 10 83 01 19 0100 00", "256 overflows target type at position 4: when converting u16 to u8"},
        {host_msg_error, "83 01 80 00", "decode error at position 0: expected enum (2-element array)"},
        {host_msg_error, "9f 01 80 ff", "decode error at position 0: expected enum (2-element array)"},
        {host_msg_error, "05", "unexpected type u8 at position 0: expected array"},
        {host_msg_error, "82 01 80", missing(0, "HostMsg::Hello::_0", 2)},
        {host_msg_error, "82 04 81 80", missing(1, "HostMsg::Displays::current", 2)},
        {host_msg_error, "82 0a 81 82 00 00", missing(1, "HostMsg::CursorImage::image", 2)},
        {host_msg_error, "82 13 82 00 80", missing(2, "HostMsg::Applications::first_seq", 2)},
        {host_msg_error, "82 15 81 61 61", missing(1, "HostMsg::Chat::text", 2)},
        {host_msg_error, "82 0c 82 02 f7", "unexpected type undefined at position 4: expected text (definite length)"},
        // An unknown variant inside a required record is no skip.
        {host_msg_error, "82 0b 81 83 01 81 82 05 82 44 01020304 00 58 20" + std::string(64, '0'),
         "decode error at position 7: unknown enum variant 5 at position 7" + std::string(kNoSkipping)},
        // A notice whose own variant is known but malformed fails the message.
        {host_msg_error, "82 05 81 82 02 80", missing(0, "Notice::CaptureFailed::detail", 2)},
        {host_msg_error, "82 05 81 83 00 80 00", "decode error at position 0: expected enum (2-element array)"},
        {host_msg_error, "82 05 81 82 03", "end of input bytes"},
        {decode_error<Notice>, "82 06 81 f5", missing(1, "Notice::MissingPermissions::input", 2)},
        {decode_error<HostHello>, "82 61 61 61 62", missing(2, "HostHello::version", 0)},
        {decode_error<DisplayInfo>, "87 00 61 41 20 00 20 00 f5",
         "-1 overflows target type at position 6: when converting i8 to u32"},
        {decode_error<DisplayInfo>, "87 00 61 41 3a 80000000 00 00 00 f5",
         "-2147483649 overflows target type at position 4: when converting i32 to i32"},
        {decode_error<DisplayInfo>, "86 00 61 41 00 00 01 01", missing(6, "DisplayInfo::primary", 0)},
        {decode_error<DisplayInfo>, "87 18 ff 61 41 00 00 01 01 01", "unexpected type u8 at position 9: expected bool"},
        {decode_error<EncoderInfo>, "84 00 61 78 f5 00", missing(4, "EncoderInfo::height", 0)},
        {decode_error<CursorRef>, "81 03", missing(1, "CursorRef::generation", 0)},
        {decode_error<CursorRef>, "82 19 0100 00", "256 overflows target type at position 1: when converting u16 to u8"},
        {decode_error<CursorShape>, "85 01 01 00 00 84 00 00 00 00",
         "unexpected type array at position 5: expected bytes (definite length)"},
        {decode_error<CursorShape>, "85 01 01 00 00 5f 41 ff ff",
         "unexpected type bytes (indefinite length) at position 5: expected bytes (definite length)"},
        {decode_error<CursorShape>, "85 1a 00010000 01 00 00 40",
         "65536 overflows target type at position 1: when converting u32 to u16"},
        {decode_error<AppWindow>, "83 07 61 41 00", missing(3, "AppWindow::height", 0)},
        {decode_error<FileMsg>, "82 00 81 01", missing(1, "FileMsg::Offer::items", 2)},
        {decode_error<FileMsg>, "82 04 80", missing(0, "FileMsg::Fetch::fetch", 2)},
        {decode_error<FileMsg>, "82 04 86 01 02 80 00 05 f6", missing(6, "FileMsg::Fetch::until", 2)},
        {decode_error<FileMsg>, "82 00 83 01 80 f6", "unexpected type null at position 5: expected bool"},
        {decode_error<FileMsg>, "82 01 81 1b 0000000100000000",
         "4294967296 overflows target type at position 3: when converting u64 to u32"},
        {decode_error<FileMsg>, "9f 01 81 01 ff", "decode error at position 0: expected enum (2-element array)"},
        {decode_error<FileMsg>, "61 61", "unexpected type string at position 0: expected array"},
        {decode_error<FileMsg>, "82 02 85 01 02 81 7f 61 61 ff f4 00",
         "unexpected type string (indefinite length) at position 6: expected text (definite length)"},
        {decode_error<FileEntry>, "82 80 00", missing(2, "FileEntry::size", 0)},
        {decode_error<FsResponse>, "82 04 80", missing(2, "FsResponse::Error::code", 2)},
        {decode_error<FsResponse>, "82 03 81 1b 0000000100000000",
         "4294967296 overflows target type at position 3: when converting u64 to u32"},
        {decode_error<FsEntry>, "83 61 61 61 62 00", missing(3, "FsEntry::size", 0)},
    });
}

TEST(HostMsgSet, VariantTable) {
    struct Row {
        HostMsg message;
        std::int64_t wire;
        SendClass send_class;
        std::uint8_t key;
        bool bulk;
    };
    // Messages whose content decides the outcome appear more than once. Rumble uses key 3 plus its
    // first field, so 0 gives 3 and 3 gives 6, while 4 has no slot and is sent in order. Files is
    // bulk with an offer or a listing, but not with a fetch or when empty; Fs is bulk even when
    // empty. Hello has the same key 1 as Displays.
    const Row rows[] = {
        {host_msg::Hello{}, 1, SendClass::OrderedClearSlot, 1, false},
        {host_msg::Displays{}, 4, SendClass::Slot, 1, false},
        {host_msg::Notice{}, 5, SendClass::Ordered, 0, false},
        {host_msg::Encoder{}, 6, SendClass::Ordered, 0, false},
        {host_msg::Cursor{}, 7, SendClass::Slot, 2, false},
        {host_msg::Clipboard{}, 8, SendClass::Ordered, 0, true},
        {host_msg::Bye{}, 9, SendClass::Ordered, 0, false},
        {host_msg::CursorImage{}, 10, SendClass::Ordered, 0, true},
        {host_msg::Direct{}, 11, SendClass::Ordered, 0, false},
        {host_msg::Mic{}, 12, SendClass::Ordered, 0, false},
        {host_msg::Files{}, 13, SendClass::Ordered, 0, false},
        {host_msg::Files{file_msg::Fetch{}}, 13, SendClass::Ordered, 0, false},
        {host_msg::Files{file_msg::Offer{}}, 13, SendClass::Ordered, 0, true},
        {host_msg::Files{file_msg::Listing{}}, 13, SendClass::Ordered, 0, true},
        {host_msg::Privacy{}, 14, SendClass::Ordered, 0, false},
        {host_msg::Gamepad{}, 15, SendClass::Ordered, 0, false},
        {host_msg::Rumble{0, 1, 2}, 16, SendClass::Slot, 3, false},
        {host_msg::Rumble{3, 1, 2}, 16, SendClass::Slot, 6, false},
        {host_msg::Rumble{4, 1, 2}, 16, SendClass::Ordered, 0, false},
        {host_msg::Terminal{}, 17, SendClass::Ordered, 0, false},
        {host_msg::Extension{}, 18, SendClass::Ordered, 0, false},
        {host_msg::Applications{}, 19, SendClass::Ordered, 0, false},
        {host_msg::MediaPath{}, 20, SendClass::Slot, 0, false},
        {host_msg::Chat{}, 21, SendClass::Ordered, 0, false},
        {host_msg::Fs{}, 22, SendClass::Ordered, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.wire);
        const HostFrame frame = encode_host_frame(row.message);
        EXPECT_EQ(frame.send_class, row.send_class);
        // The key has meaning only with a slot, so the 0 in ordered rows is not compared.
        if (row.send_class != SendClass::Ordered) {
            EXPECT_EQ(frame.key, row.key);
        }
        EXPECT_EQ(frame.bulk, row.bulk);
        // These ASSERTs guard the dereference and the reads of the four prefix bytes. Six is the
        // prefix plus at least an array head and a variant number.
        ASSERT_TRUE(frame.frame);
        const Bytes& bytes = *frame.frame;
        ASSERT_GE(bytes.size(), 6u);
        // The length prefix covers exactly the body, which starts [wire, ...].
        const std::uint32_t length = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
        // The prefix is little-endian and does not count itself: a body of 4 bytes gives 04 00 00
        // 00 and a frame of 8.
        EXPECT_EQ(length, bytes.size() - 4);
        // Peeking and decoding both take the bare body, so the four prefix bytes are cut off
        // first.
        EXPECT_EQ(cbor::peek_variant(std::span(bytes).subspan(4)), row.wire);
        const auto decoded = decode_host_msg(std::span(bytes).subspan(4));
        ASSERT_TRUE(std::holds_alternative<HostMsg>(decoded));
        EXPECT_TRUE(std::get<HostMsg>(decoded) == row.message);
    }
}

TEST(HostMsgSet, UnknownNumbersAreTheSkipOutcome) {
    // 17 is 23, one past the highest number in the table above, and 20 is CBOR for -1, so the
    // variant has to be kept as a signed value. The gaps 0, 2 and 3 count as unknown too, with or
    // without payload items.
    for (auto [hex, wire] : {std::pair{"82 02 80", 2}, std::pair{"82 03 81 01", 3}, std::pair{"82 00 80", 0},
                             std::pair{"82 17 80", 23}, std::pair{"82 20 80", -1}}) {
        const auto outcome = decode_host_msg(from_hex(hex));
        ASSERT_TRUE(std::holds_alternative<cbor::UnknownMessage>(outcome)) << hex;
        EXPECT_EQ(std::get<cbor::UnknownMessage>(outcome).variant, wire);
    }
    // Bytes after the first item are not looked at.
    EXPECT_TRUE(std::holds_alternative<HostMsg>(decode_host_msg(from_hex("82 14 81 f5 ff ff"))));
}

TEST(HostMsgSet, ReceiveSideChecksTheLaneAndTracesSkips) {
    // The second argument tells whether the message came on the bulk lane. It has to agree with
    // the bulk flag in the table above, in both directions: clipboard text is refused off the bulk
    // lane, a cursor is refused on it.
    EXPECT_EQ(check_host_msg_lane(host_msg::Clipboard{"x"}, false).error().text(), "a message on the wrong lane");
    EXPECT_EQ(check_host_msg_lane(host_msg::Cursor{}, true).error().text(), "a message on the wrong lane");
    EXPECT_TRUE(check_host_msg_lane(host_msg::Clipboard{"x"}, true).has_value());
    EXPECT_TRUE(check_host_msg_lane(host_msg::Files{}, false).has_value());

    const trace::Capture capture;
    trace_skipped_session_message(std::get<cbor::UnknownMessage>(decode_host_msg(from_hex("82 17 80"))));
    const auto lines = capture.with_message("skipping a message from a newer peer");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "tovrick_link::transport");
    EXPECT_EQ(*lines[0].field("variant"), "23");
}

}  // namespace
}  // namespace tovrick::proto
