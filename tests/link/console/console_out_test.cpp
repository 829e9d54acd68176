#include "link/console/console_out.hpp"

#include <gtest/gtest.h>

namespace tovrick::link {
namespace {

using namespace console_out;

TEST(ConsoleOut, EveryKindWritesItsMembersInOrder) {
    const std::pair<ConsoleOut, const char*> cases[] = {
        {Reply{7, JsonText{}}, R"({"type":"reply","id":7,"ok":null})"},
        {Reply{9, JsonText{R"({"sid":1,"resume":[1,2]})"}}, R"({"type":"reply","id":9,"ok":{"sid":1,"resume":[1,2]}})"},
        {Reply{8, std::unexpected(Problem::of(ProblemKind::NoSession))},
         R"({"type":"reply","id":8,"err":{"kind":"noSession"}})"},
        {Event{3, proto::fs_response::Ok{5}}, R"({"type":"event","ch":3,"event":{"type":"fsOk","reqId":5}})"},
        {Server{ServerState::connecting()}, R"({"type":"server","state":{"state":"connecting"}})"},
        {Server{ServerState::disconnected(Problem::server_lost("the server closed the control stream"))},
         R"({"type":"server","state":{"state":"disconnected","reason":{"kind":"serverLost","detail":"the server closed the control stream"}}})"},
        {HostOnline{123456789}, R"({"type":"hostOnline","code":123456789})"},
        {FileList{4, {"docs"}}, R"({"type":"fileList","req":4,"path":["docs"]})"},
        {FileList{4, {}}, R"({"type":"fileList","req":4,"path":[]})"},
        {FileRead{5, {"docs"}, 0, 1048576}, R"({"type":"fileRead","req":5,"path":["docs"],"offset":0,"len":1048576})"},
        {FileRead{6, {"a\"b\x02", "r\xc3\xa9sum\xc3\xa9"}, 5000000000ull, 1},
         "{\"type\":\"fileRead\",\"req\":6,\"path\":[\"a\\\"b\\u0002\",\"r\xc3\xa9sum\xc3\xa9\"],\"offset\":5000000000,"
         "\"len\":1}"},
    };
    for (const auto& [message, json] : cases) EXPECT_EQ(serialize_console_out(message), json);
}

}  // namespace
}  // namespace tovrick::link
