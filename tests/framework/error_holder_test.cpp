// The error holder owns one copy of the current message.
#include "zavKit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ErrorHolder : public ::testing::Test {
protected:
    void SetUp() override { clearError(); }
    void TearDown() override { clearError(); }
};

TEST_F(ErrorHolder, EmptyUntilSetAndAfterClear)
{
    EXPECT_EQ(zavErrorMessage(), nullptr);
    clearError();  // clearing an empty holder does nothing
    EXPECT_EQ(zavErrorMessage(), nullptr);
    zavError("first");
    EXPECT_STREQ(zavErrorMessage(), "first");
    clearError();
    EXPECT_EQ(zavErrorMessage(), nullptr);
}

TEST_F(ErrorHolder, KeepsItsOwnCopyOfTheCallersText)
{
    std::string err = "board not answering";
    zavError(err.c_str());
    const char *held = zavErrorMessage();
    EXPECT_NE(held, err.c_str());
    err.assign("changed by the caller");
    err.shrink_to_fit();
    EXPECT_STREQ(zavErrorMessage(), "board not answering");
}

TEST_F(ErrorHolder, SecondMessageReplacesFirst)
{
    zavError("first");
    zavError("second");  // the first copy is released (the sanitizer build checks it)
    EXPECT_STREQ(zavErrorMessage(), "second");
}

TEST_F(ErrorHolder, SettingItsOwnTextKeepsIt)
{
    zavError("held text");
    zavError(zavErrorMessage());
    EXPECT_STREQ(zavErrorMessage(), "held text");
}

}  // namespace
