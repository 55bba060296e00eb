// Message boxes: logged on the machine, answered by their default button or
// by an answer a test queued.
#include <gtest/gtest.h>

#include <string>

#include "platform/support/machine_log.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/machine/errors.h"
#include "platform/win/dialogs/message_box.h"

namespace plat {
namespace {

TEST(MessageBox, EachBoxIsLoggedAndAnswersItsDefaultOrTheQueuedAnswer) {
  testing::ScopedMachine machine;
  struct Case {
    std::uint32_t type;
    int queued;  // 0: none
    int answer;
    const char* logged;
  };
  const Case cases[] = {
      {kMbOk | kMbIconError, 0, kIdOk, "message box \"Keldon ERROR\" [OK]: first\nline -> OK"},
      {kMbYesNo, 0, kIdYes, "message box \"Keldon ERROR\" [Yes/No]: first\nline -> Yes"},
      {kMbYesNo | kMbDefButton2, 0, kIdNo, "message box \"Keldon ERROR\" [Yes/No]: first\nline -> No"},
      {kMbYesNo, kIdNo, kIdNo, "message box \"Keldon ERROR\" [Yes/No]: first\nline -> No (queued)"},
      {kMbYesNo | kMbDefButton2, kIdYes, kIdYes, "message box \"Keldon ERROR\" [Yes/No]: first\nline -> Yes (queued)"},
      // An answer that is no button of the box is used up; the default answers.
      {kMbOk, kIdNo, kIdOk, "message box \"Keldon ERROR\" [OK]: first\nline -> OK"},
  };
  for (const Case& c : cases) {
    if (c.queued != 0) {
      ASSERT_TRUE(queue_message_box_answer(c.queued));
    }
    EXPECT_EQ(message_box(nullptr, "first\nline", "Keldon ERROR", c.type), c.answer) << c.logged;
    const std::string log = support::read_machine_log();
    const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    // One line per box, its line break shown as a blank.
    std::string expected = c.logged;
    expected.replace(expected.find('\n'), 1, " ");
    EXPECT_EQ(last, support::format_log_line(2, "plat_win_tests", nullptr, 0, expected) + "\n");
  }
  EXPECT_EQ(message_box(nullptr, "x", "y", 0x3), 0);  // yes, no and cancel: none of ours
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
  EXPECT_EQ(message_box(nullptr, "x", "y", kMbOk | kMbDefButton2), 0);
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
}

}  // namespace
}  // namespace plat
