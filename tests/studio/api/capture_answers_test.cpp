// The capture's large answers as one shared text: clients that ask while an answer of the same
// lines is held get that very text, the same bytes as an answer made alone; a change of the lines
// makes a new one, and nothing is kept once no answer holds it.

#include "studio/api/source_capture.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "json/write.hpp"
#include "studio/api/routes_session.hpp"
#include "support/studio_fixture.hpp"

namespace movra::studio::test {
namespace {

class CaptureAnswersTest : public StudioTest {
protected:
    void SetUp() override { make(); }
};

TEST_F(CaptureAnswersTest, AnswersMeanwhileShareOneTextAndAChangeMakesANewOne) {
    choose("AA:BB", false);
    start_recording();
    advance(1000);
    ASSERT_TRUE(api_note(*studio, TextReq{"power=150"}));
    CaptureAnswers answers;
    struct Form {
        const char* name;
        http::Reply (CaptureAnswers::*shared)(Studio&);
        std::string (*alone)(Studio&);
    };
    const Form forms[] = {
        {"file", &CaptureAnswers::file, [](Studio& s) { return api_capture_file(s).text(); }},
        {"capture", &CaptureAnswers::capture, [](Studio& s) { return json::to_text(*api_capture(s)); }},
    };
    for (const Form& form : forms) {
        http::Reply first = (answers.*form.shared)(*studio);
        http::Reply second = (answers.*form.shared)(*studio);
        ASSERT_FALSE(first.after.empty()) << form.name;
        EXPECT_EQ(first.after[0].get(), second.after[0].get()) << form.name;
        EXPECT_EQ(first.text(), form.alone(*studio)) << form.name;
        const std::string before = first.text();

        // A new line: a new text, the answers held keep theirs.
        advance(1000);
        ASSERT_TRUE(api_note(*studio, TextReq{"power=160"}));
        http::Reply third = (answers.*form.shared)(*studio);
        EXPECT_NE(third.after[0].get(), first.after[0].get()) << form.name;
        EXPECT_EQ(third.text(), form.alone(*studio)) << form.name;
        EXPECT_NE(third.text(), before) << form.name;
        EXPECT_EQ(first.text(), before) << form.name;

        std::weak_ptr<const std::string> kept = third.after[0];
        first = second = third = http::Reply{};
        EXPECT_TRUE(kept.expired()) << form.name;
    }
    // The file answer is the download it was.
    EXPECT_EQ(answers.file(*studio).headers, api_capture_file(*studio).headers);
}

TEST_F(CaptureAnswersTest, WithoutASourceTheAnswerIsTheMessage) {
    CaptureAnswers answers;
    EXPECT_EQ(answers.file(*studio).text(), R"({"error":"Choose a device or open a capture first."})");
    EXPECT_EQ(answers.capture(*studio).status, 400u);
}

}  // namespace
}  // namespace movra::studio::test
