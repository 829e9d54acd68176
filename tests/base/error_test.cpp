#include "base/error.hpp"

#include <gtest/gtest.h>

namespace tovrick {
namespace {

TEST(Error, WrapsCauseChainOutermostFirst) {
    const Error cause{"early eof"};
    const Error mid = Error::wrap("io", cause);
    const Error top = Error::wrap("can't start the host", mid);
    EXPECT_EQ(top.text(), "can't start the host: io: early eof");
    EXPECT_EQ(top.sentence(), "can't start the host");
    EXPECT_TRUE(top.has_cause());
    EXPECT_FALSE(cause.has_cause());
    EXPECT_EQ(Error::bug("no such video stream").text(), "Bug: no such video stream");
}

TEST(Error, ResultCarriesFailure) {
    auto parse = [](int v) -> Result<int> {
        if (v < 0) return fail("lost the connection to the host", Error{"reset"});
        return v * 2;
    };
    EXPECT_EQ(parse(2).value(), 4);
    ASSERT_FALSE(parse(-1).has_value());
    EXPECT_EQ(parse(-1).error().text(), "lost the connection to the host: reset");
}

}  // namespace
}  // namespace tovrick
