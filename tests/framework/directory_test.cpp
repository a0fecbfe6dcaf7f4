// The minimal directory: ZavSample then memory, closed by null.
#include "zav/zav.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Walks the directory to its closing null and checks that every entry has a zero board flag at the
// same index and an empty parameter name at index nParams.
TEST(Directory, MinimalWalkYieldsTheTwoTestsInOrder)
{
    std::vector<std::string> names;
    size_t i = 0;
    for (; zavDirectory[i] != nullptr; i++) {
        names.push_back(zavDirectory[i]->name);
        EXPECT_EQ(zavDirectoryDrivesBoard[i], 0) << zavDirectory[i]->name;
        EXPECT_EQ(zavDirectory[i]->params[zavDirectory[i]->nParams].name[0], '\0');
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ZavSample", "memory"}));
}
