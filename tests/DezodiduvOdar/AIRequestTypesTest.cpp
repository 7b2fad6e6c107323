#include "DezodiduvOdar/AIRequestTypes.h"

#include "DezodiduvOdar/AILogger.h"
#include "DezodiduvOdar/Uuid.h"

#include <gtest/gtest.h>

using namespace DezodiduvOdar;

namespace {

TEST(AIUsageTest, MergeTakesEachReportedCountAndOrsTheReasoningFlag) {
    AIUsage first{10, std::nullopt, std::nullopt, false};
    AIUsage second{std::nullopt, 5, 0, false};
    EXPECT_EQ(first.merging(second), (AIUsage{10, 5, 0, false}));
    EXPECT_EQ(second.merging(first), (AIUsage{10, 5, 0, false}));
    EXPECT_EQ((AIUsage{1, 2, 3, false}).merging(AIUsage{4, std::nullopt, std::nullopt, false}),
              (AIUsage{4, 2, 3, false}))
        << "a later count replaces an earlier one";
    EXPECT_TRUE(first.merging(AIUsage{std::nullopt, std::nullopt, std::nullopt, true}).reasoningUsed);
    EXPECT_TRUE((AIUsage{std::nullopt, std::nullopt, std::nullopt, true}).merging(first).reasoningUsed);
}

TEST(ThinkingLevelTest, TextFormsAreExactAndOrdered) {
    EXPECT_EQ(thinkingLevelFromString("high"), ThinkingLevel::high);
    EXPECT_EQ(thinkingLevelFromString("High"), std::nullopt);
    EXPECT_EQ(thinkingLevelFromString("none"), std::nullopt);
    std::vector<std::string_view> order;
    for (auto level : allThinkingLevels) {
        order.push_back(toString(level));
    }
    EXPECT_EQ(order, (std::vector<std::string_view>{"off", "low", "medium", "high"}));
}

TEST(UuidTest, GeneratesDistinctVersion4IdsAndParsesEitherCase) {
    Uuid a = Uuid::generate(), b = Uuid::generate();
    EXPECT_NE(a, b);
    std::string text = a.uppercaseString();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(text, [&] {
        std::string t = a.lowercaseString();
        for (auto& c : t)
            c = std::toupper(c);
        return t;
    }());
    EXPECT_EQ(Uuid::parse(a.lowercaseString()), a);
    EXPECT_EQ(Uuid::parse("not-a-uuid"), std::nullopt);
    EXPECT_EQ(Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5Z"), std::nullopt);
}

TEST(LoggerTest, ErrorWithUnderlyingErrorIsOneLineOnStandardError) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ConsoleLogger::shared().error("Request failed", Error("Timed out"));
    NoOpLogger::shared().error("ignored", Error("ignored"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Request failed (Timed out)\n");
}

} // namespace
