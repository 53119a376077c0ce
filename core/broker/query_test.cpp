// The information query: module paths of exact names, the chosen add-on's
// broker string for "/def" names, and which of the two a name gets when a
// callback replaced it.
#include "core/broker/broker_testing.h"

namespace vx::test {
namespace {

const char *g_replacement = nullptr;

int32_t replace_name(const char *, uint32_t, char **replacement) {
  if (g_replacement == nullptr) return 0;
  *replacement = const_cast<char *>(g_replacement);
  return 1;
}

class Info : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    g_replacement = nullptr;
    dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
    dir_.header("e1/a/1.hdr", addon_tags("voice.a", "1", "", "a.so"));
    dir_.header("e1/a/2.hdr", addon_tags("voice.b", "2", "", "b.so"));
    open_class();
    object_ = open_object("eng", nullptr, replace_name);
  }
  vx_brk_object *object_ = nullptr;
};

// The form of the name the caller asked about decides the answer, also when
// a callback replaced it with a name of the other form.
TEST_F(Info, AnswerFollowsTheFormOfTheNameAsked) {
  struct Case {
    const char *asked;
    const char *replacement;  // what the callback names instead, or null
    std::string answer;
  } cases[] = {
      {"voice/def", nullptr, "voice.b"},     {"voice.a", nullptr, dir_.path("e1/a/a.so")},
      {"alias/def", "voice.a", "voice.a"},   {"alias", "voice/def", dir_.path("e1/a/b.so")},
      {"alias/def", "voice/def", "voice.b"}, {"alias", "VOICE.A", dir_.path("e1/a/a.so")},
  };
  for (const Case &c : cases) {
    g_replacement = c.replacement;
    EXPECT_EQ(info(object_, c.asked), c.answer) << c.asked << " -> " << c.replacement;
  }
}

}  // namespace
}  // namespace vx::test
